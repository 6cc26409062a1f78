#include "Decoders.hpp"
#include "TiffStructure.hpp"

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

constexpr std::size_t kMaxChunksBeforeImage = 4096;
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

bool setUpTransformsGuarded(Reader& r, volatile int& passes)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_expand(r.png);
    png_set_scale_16(r.png);
    png_set_gray_to_rgb(r.png);
    png_set_add_alpha(r.png, 0xFF, PNG_FILLER_AFTER);
    passes = png_set_interlace_handling(r.png);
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

/// The eXIf chunk's data, walking chunks up to the first IDAT.
std::span<const std::uint8_t> findExif(std::span<const std::uint8_t> bytes)
{
    std::size_t at = 8;
    for (std::size_t chunk = 0; chunk < kMaxChunksBeforeImage && bytes.size() - at >= 12; ++chunk) {
        const std::uint32_t length = (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16)
            | (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if (length > bytes.size() - at - 12)
            return {};
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
            return {};
        if (std::memcmp(type, "eXIf", 4) == 0)
            return bytes.subspan(at + 8, length);
        at += 12 + std::size_t(length);
    }
    return {};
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
    result.exif = findExif(bytes);
    if (auto summary = readTiffSummary(result.exif))
        properties.orientation = summary->orientation;
    result.images.push_back(properties);
    result.status = ImageStatus::complete;
    return result;
}

DecodeResult decodePng(std::span<const std::uint8_t> bytes)
{
    DecodeResult result;
    Reader r(bytes);
    if (auto failure = readInfo(r)) {
        result.status = *failure;
        return result;
    }
    auto raster = Raster::allocate(png_get_image_width(r.png, r.info), png_get_image_height(r.png, r.info));
    volatile int passes = 1;
    if (!raster || !setUpTransformsGuarded(r, passes)) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    volatile std::int64_t rowsRead = 0;
    if (!readRowsGuarded(r, *raster, passes, rowsRead)) {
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

} // namespace tarnwick::imageio
