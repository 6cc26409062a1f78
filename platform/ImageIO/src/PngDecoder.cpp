#include "ContainerWalks.hpp"
#include "Decoders.hpp"
#include "TiffStructure.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <png.h>

// libpng outcome → ImageStatus:
//   error in png_read_info after the bytes ran out, before IHDR  → readingHeader
//   error in png_read_info after the bytes ran out, IHDR read    → unexpectedEndOfFile
//   error in png_read_info otherwise (bad signature, CRC, IHDR)  → invalidData
//   size over the pixel cap                                       → invalidData
//   error while reading rows (bytes ran out, CRC, zlib data) after some rows → incomplete, rows kept
//   the same before any row: bytes ran out → unexpectedEndOfFile, otherwise → invalidData
//   warnings (bad ancillary chunks, which libpng drops)           → ignored
//   anything after the last row (IEND, trailing chunks)           → not read: the pixels are all there
namespace tarnwick::imageio {
namespace {

constexpr png_alloc_size_t kMaxAncillaryChunkBytes = 8 * 1024 * 1024;

struct PngInput {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool ranOut = false;
};

void readBytes(png_structp png, png_bytep out, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (input->bytes.size() - input->at < length) {
        input->ranOut = true;
        png_error(png, "unexpected end of data");
    }
    std::memcpy(out, input->bytes.data() + input->at, length);
    input->at += length;
}

void onError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngInput input;

    explicit Reader(std::span<const std::uint8_t> bytes)
    {
        input.bytes = bytes;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (!png)
            return;
        info = png_create_info_struct(png);
        png_set_read_fn(png, &input, readBytes);
        png_set_user_limits(png, 1'000'000, 1'000'000);
        png_set_chunk_malloc_max(png, kMaxAncillaryChunkBytes);
    }
    ~Reader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    bool valid() const { return png && info; }
};

bool readInfoGuarded(Reader& r)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_read_info(r.png, r.info);
    return true;
}

/// Reads up to the first IDAT; the status of a failure, or nothing when the header is whole.
std::optional<ImageStatus> readInfo(Reader& r)
{
    if (!r.valid())
        return ImageStatus::invalidData;
    if (readInfoGuarded(r))
        return std::nullopt;
    if (!r.input.ranOut)
        return ImageStatus::invalidData;
    return png_get_image_width(r.png, r.info) > 0 ? ImageStatus::unexpectedEndOfFile : ImageStatus::readingHeader;
}

/// 8-bit RGBA rows whatever the colour type. With `combinePasses`, libpng merges interlaced passes into whole
/// rows (the caller keeps every row); without, each pass comes as its own reduced picture.
bool setUpTransformsGuarded(Reader& r, volatile int& passes, bool combinePasses)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_expand(r.png);
    png_set_scale_16(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    if (combinePasses)
        passes = png_set_interlace_handling(r.png);
    else
        passes = png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_ADAM7 ? 7 : 1;
    png_read_update_info(r.png, r.info);
    return png_get_rowbytes(r.png, r.info) == static_cast<png_size_t>(png_get_image_width(r.png, r.info)) * 4;
}

bool readRowsGuarded(Reader& r, Raster& raster, int passes, volatile std::int64_t& rowsRead)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < raster.height; ++y) {
            png_read_row(r.png, raster.row(y), nullptr);
            rowsRead = rowsRead + 1;
        }
    }
    return true;
}

int passRows(int height, int pass, bool interlaced)
{
    return interlaced ? static_cast<int>(PNG_PASS_ROWS(png_uint_32(height), pass)) : height;
}

int passColumns(int width, int pass, bool interlaced)
{
    return interlaced ? static_cast<int>(PNG_PASS_COLS(png_uint_32(width), pass)) : width;
}

// libpng leaves by longjmp on an error, past any destructor here: the row and the reducer belong to the caller.
bool readReducedGuarded(Reader& r, std::vector<std::uint8_t>& row, RowReducer& reducer, int passes,
                        volatile std::int64_t& rowsRead)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    const int width = static_cast<int>(png_get_image_width(r.png, r.info));
    const int height = static_cast<int>(png_get_image_height(r.png, r.info));
    const bool interlaced = passes > 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int rows = passRows(height, pass, interlaced);
        const int columns = passColumns(width, pass, interlaced);
        if (columns == 0)
            continue;
        for (int y = 0; y < rows; ++y) {
            png_read_row(r.png, row.data(), nullptr);
            rowsRead = rowsRead + 1;
            if (pass == 0)
                reducer.add(row.data(), columns, y);
        }
        if (pass == 0)
            reducer.finish(rows);
    }
    return true;
}

DecodeResult finishRows(Reader& r, std::optional<Raster>&& raster, bool readAll, std::int64_t rowsRead)
{
    DecodeResult result;
    if (!readAll) {
        if (rowsRead == 0) {
            result.status = r.input.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
            return result;
        }
        result.status = ImageStatus::incomplete;
    } else {
        result.status = ImageStatus::complete;
    }
    premultiply(*raster);
    result.raster = std::move(raster);
    return result;
}

} // namespace

HeaderResult readPngHeader(std::span<const std::uint8_t> bytes)
{
    HeaderResult result;
    Reader r(bytes);
    if (auto failure = readInfo(r)) {
        result.status = *failure;
        return result;
    }
    ImageProperties properties;
    properties.width = static_cast<int>(png_get_image_width(r.png, r.info));
    properties.height = static_cast<int>(png_get_image_height(r.png, r.info));
    result.exif = findPngExif(bytes);
    if (auto summary = readTiffSummary(result.exif))
        properties.orientation = summary->orientation;
    result.images.push_back(properties);
    result.status = ImageStatus::complete;
    return result;
}

DecodeResult decodePng(std::span<const std::uint8_t> bytes, int maxPixelSize)
{
    DecodeResult result;
    Reader r(bytes);
    if (auto failure = readInfo(r)) {
        result.status = *failure;
        return result;
    }
    const std::int64_t width = png_get_image_width(r.png, r.info);
    const std::int64_t height = png_get_image_height(r.png, r.info);
    if (!fitsPixelCap(width, height)) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    const bool interlaced = png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_ADAM7;
    // A small picture is wanted: reduce while reading, keeping the longer edge at or above the size asked.
    int factor = maxPixelSize > 0 ? static_cast<int>(std::max(width, height) / maxPixelSize) : 1;
    // An interlaced picture is reduced from its first pass, which only serves when an eighth is enough.
    if ((!interlaced && factor > 1) || (interlaced && factor >= 8)) {
        std::int64_t sourceWidth = width;
        std::int64_t sourceHeight = height;
        if (interlaced) {
            sourceWidth = PNG_PASS_COLS(png_uint_32(width), 0);
            sourceHeight = PNG_PASS_ROWS(png_uint_32(height), 0);
            factor = std::max(1, factor / 8);
        }
        auto raster = Raster::allocate((sourceWidth + factor - 1) / factor, (sourceHeight + factor - 1) / factor);
        volatile int passes = 1;
        if (!raster || !setUpTransformsGuarded(r, passes, false)) {
            result.status = ImageStatus::invalidData;
            return result;
        }
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
        RowReducer reducer(*raster, factor);
        volatile std::int64_t rowsRead = 0;
        const bool readAll = readReducedGuarded(r, row, reducer, passes, rowsRead);
        return finishRows(r, std::move(raster), readAll, rowsRead);
    }

    auto raster = Raster::allocate(width, height);
    volatile int passes = 1;
    if (!raster || !setUpTransformsGuarded(r, passes, true)) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    volatile std::int64_t rowsRead = 0;
    const bool readAll = readRowsGuarded(r, *raster, passes, rowsRead);
    return finishRows(r, std::move(raster), readAll, rowsRead);
}

} // namespace tarnwick::imageio
