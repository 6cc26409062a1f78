#include "Decoders.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include <tiffio.h>

// libtiff outcome → ImageStatus:
//   TIFFClientOpen fails after a read ran past the end      → readingHeader
//   TIFFClientOpen fails otherwise                          → invalidData
//   TIFFRGBAImageOK refuses (unsupported layout), size over the pixel cap → invalidData
//   errors while reading strips or tiles (short read, codec error); libtiff goes on → incomplete
//   TIFFRGBAImageGet fails outright: a read ran past the end → unexpectedEndOfFile, otherwise → invalidData
//   warnings (unknown tags, wrong tag types)                → ignored; they do not touch the pixels
namespace tarnwick::imageio {
namespace {

static_assert(std::endian::native == std::endian::little, "TIFFRGBAImage rasters are read as R, G, B, A bytes");

constexpr tmsize_t kMaxSingleAllocation = 256 * 1024 * 1024;
constexpr std::size_t kMaxDirectories = 256;
// The most a reduced decode holds of the full picture at once.
constexpr std::int64_t kMaxBandBytes = 64 * 1024 * 1024;

struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t at = 0;
    bool ranOut = false;
    int errors = 0;
};

tmsize_t readProc(thandle_t handle, void* out, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0)
        return 0;
    const std::uint64_t left = file->at < file->bytes.size() ? file->bytes.size() - file->at : 0;
    std::uint64_t count = static_cast<std::uint64_t>(size);
    if (count > left) {
        file->ranOut = true;
        count = left;
    }
    if (count > 0)
        std::memcpy(out, file->bytes.data() + file->at, count);
    file->at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->at;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    else if (whence != SEEK_SET)
        return static_cast<toff_t>(-1);
    if (offset > UINT64_MAX / 2 || base > UINT64_MAX / 2)
        return static_cast<toff_t>(-1);
    file->at = base + offset;
    return file->at;
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

int mapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char*, va_list)
{
    static_cast<MemoryFile*>(user)->errors++;
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OpenTiff {
    MemoryFile file;
    TIFF* tiff = nullptr;

    explicit OpenTiff(std::span<const std::uint8_t> bytes)
    {
        file.bytes = bytes;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &file);
        TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &file);
        // "m": never map; "r": read only. libtiff never gets a way to write.
        tiff = TIFFClientOpenExt("memory", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                 unmapProc, options);
        TIFFOpenOptionsFree(options);
    }
    ~OpenTiff()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

ImageProperties currentProperties(TIFF* tiff)
{
    ImageProperties properties;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    properties.width = width > INT32_MAX ? 0 : static_cast<int>(width);
    properties.height = height > INT32_MAX ? 0 : static_cast<int>(height);
    properties.orientation = (orientation >= 1 && orientation <= 8) ? orientation : 1;
    return properties;
}

/// Starts reading the pixels; from here on a short read means the data, not the header, ran out.
bool beginImage(OpenTiff& open, const ImageProperties& properties, TIFFRGBAImage& image)
{
    char message[1024] = {};
    if (!TIFFRGBAImageBegin(&image, open.tiff, 0, message))
        return false;
    // Ask for the stored orientation, so libtiff flips nothing and ours is the only turn applied.
    image.req_orientation = static_cast<std::uint16_t>(properties.orientation);
    open.file.ranOut = false;
    return true;
}

/// A picture `factor` times smaller, read in bands of whole strips or tiles that are averaged as they come,
/// so that no full-size raster is ever allocated.
DecodeResult decodeReduced(OpenTiff& open, const ImageProperties& properties, int factor)
{
    DecodeResult result;
    const std::int64_t width = properties.width;
    const std::int64_t height = properties.height;
    auto raster = Raster::allocate((width + factor - 1) / factor, (height + factor - 1) / factor);
    if (!fitsPixelCap(width, height) || !raster) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    std::uint32_t rowsPerPiece = 0;
    if (TIFFIsTiled(open.tiff))
        TIFFGetField(open.tiff, TIFFTAG_TILELENGTH, &rowsPerPiece);
    else
        TIFFGetFieldDefaulted(open.tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerPiece);
    const std::int64_t bandLimit = std::max<std::int64_t>(1, kMaxBandBytes / (width * 4));
    const std::int64_t band = std::clamp<std::int64_t>(rowsPerPiece, 1, std::min(bandLimit, height));
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * band));

    TIFFRGBAImage image{};
    if (!beginImage(open, properties, image)) {
        result.status = open.file.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
        return result;
    }
    const int errorsBefore = open.file.errors;
    RowReducer reducer(*raster, factor);
    std::int64_t rowsRead = 0;
    bool ok = true;
    for (std::int64_t top = 0; top < height && ok; top += band) {
        const std::int64_t rows = std::min(band, height - top);
        image.row_offset = static_cast<int>(top);
        image.col_offset = 0;
        ok = TIFFRGBAImageGet(&image, pixels.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)) != 0;
        if (!ok)
            break;
        for (std::int64_t y = 0; y < rows; ++y)
            reducer.add(reinterpret_cast<const std::uint8_t*>(pixels.data() + y * width), static_cast<int>(width),
                        static_cast<int>(top + y));
        rowsRead += rows;
    }
    TIFFRGBAImageEnd(&image);
    reducer.finish(static_cast<int>(rowsRead));
    if (rowsRead == 0) {
        result.status = open.file.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
        return result;
    }
    const bool damaged = !ok || open.file.errors > errorsBefore || open.file.ranOut;
    result.status = damaged ? ImageStatus::incomplete : ImageStatus::complete;
    result.raster = std::move(raster);
    return result;
}

} // namespace

HeaderResult readTiffHeader(std::span<const std::uint8_t> bytes)
{
    HeaderResult result;
    OpenTiff open(bytes);
    if (!open.tiff) {
        result.status = open.file.ranOut ? ImageStatus::readingHeader : ImageStatus::invalidData;
        return result;
    }
    result.images.push_back(currentProperties(open.tiff));
    while (result.images.size() < kMaxDirectories && TIFFReadDirectory(open.tiff))
        result.images.push_back(currentProperties(open.tiff));
    result.exif = bytes;
    result.status = ImageStatus::complete;
    return result;
}

DecodeResult decodeTiff(std::span<const std::uint8_t> bytes, int maxPixelSize)
{
    DecodeResult result;
    OpenTiff open(bytes);
    if (!open.tiff) {
        result.status = open.file.ranOut ? ImageStatus::readingHeader : ImageStatus::invalidData;
        return result;
    }
    char message[1024] = {};
    if (!TIFFRGBAImageOK(open.tiff, message)) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    const ImageProperties properties = currentProperties(open.tiff);
    const int factor = maxPixelSize > 0 ? std::max(properties.width, properties.height) / maxPixelSize : 1;
    if (factor > 1)
        return decodeReduced(open, properties, factor);
    auto raster = Raster::allocate(properties.width, properties.height);
    if (!raster) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    TIFFRGBAImage image{};
    if (!beginImage(open, properties, image)) {
        result.status = open.file.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
        return result;
    }
    const int errorsBefore = open.file.errors;
    const int ok = TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(raster->rgba.data()),
                                    static_cast<std::uint32_t>(raster->width), static_cast<std::uint32_t>(raster->height));
    TIFFRGBAImageEnd(&image);
    if (!ok) {
        result.status = open.file.ranOut ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
        return result;
    }
    // TIFFRGBAImage packs R in the low byte, so on little-endian the raster already reads R, G, B, A, with
    // alpha associated (libtiff premultiplies unassociated alpha itself).
    result.status = (open.file.errors > errorsBefore || open.file.ranOut) ? ImageStatus::incomplete : ImageStatus::complete;
    result.raster = std::move(raster);
    return result;
}

} // namespace tarnwick::imageio
