#include "Decoders.hpp"
#include "TiffStructure.hpp"

#include <cstring>
#include <memory>

#include <libraw/libraw.h>

// LibRaw outcome → ImageStatus:
//   open_buffer: LIBRAW_FILE_UNSUPPORTED                    → unknownType (a TIFF may still be read by libtiff)
//   open_buffer: LIBRAW_IO_ERROR (ran past the end)         → readingHeader
//   open_buffer: any other error                            → invalidData
//   raw size over the pixel cap                             → invalidData
//   unpack / dcraw_process: LIBRAW_IO_ERROR                 → unexpectedEndOfFile
//   unpack / dcraw_process: any other error                 → invalidData
//   data-error callback (end of file or corrupt data near an offset) while developing
//                                                           → incomplete; LibRaw goes on and fills in
// An embedded JPEG preview is decoded by the JPEG decoder and carries that decoder's status.
namespace tarnwick::imageio {
namespace {

constexpr unsigned kMaxRawMemoryMegabytes = 1024;

struct DataErrors {
    bool seen = false;
};

void onDataError(void* data, const char*, const int)
{
    static_cast<DataErrors*>(data)->seen = true;
}

int orientationFromFlip(int flip)
{
    // LibRaw's flip bits: 1 mirror left-right, 2 mirror top-bottom, 4 swap axes.
    static const int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return (flip >= 0 && flip < 8) ? kOrientation[flip] : 1;
}

struct Processor {
    std::unique_ptr<LibRaw> raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK);
    DataErrors dataErrors;
    int openResult = LIBRAW_UNSPECIFIED_ERROR;

    explicit Processor(std::span<const std::uint8_t> bytes)
    {
        raw->set_dataerror_handler(onDataError, &dataErrors);
        raw->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMegabytes;
        // LibRaw only reads the buffer; its interface is simply not const.
        openResult = raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    }
};

ImageStatus openFailureStatus(int code)
{
    if (code == LIBRAW_FILE_UNSUPPORTED)
        return ImageStatus::unknownType;
    if (code == LIBRAW_IO_ERROR)
        return ImageStatus::readingHeader;
    return ImageStatus::invalidData;
}

ImageStatus processFailureStatus(int code)
{
    return code == LIBRAW_IO_ERROR ? ImageStatus::unexpectedEndOfFile : ImageStatus::invalidData;
}

DecodeResult previewOf(Processor& p, int maxPixelSize)
{
    DecodeResult result;
    if (p.raw->unpack_thumb() != LIBRAW_SUCCESS)
        return result;
    const libraw_thumbnail_t& thumbnail = p.raw->imgdata.thumbnail;
    if (!thumbnail.thumb || thumbnail.tlength == 0)
        return result;
    const auto* data = reinterpret_cast<const std::uint8_t*>(thumbnail.thumb);
    if (thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG)
        return decodeJpeg(std::span(data, thumbnail.tlength), maxPixelSize);
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_BITMAP || thumbnail.tcolors != 3)
        return result;
    const std::uint64_t needed = std::uint64_t(thumbnail.twidth) * thumbnail.theight * 3;
    auto raster = Raster::allocate(thumbnail.twidth, thumbnail.theight);
    if (!raster || needed > thumbnail.tlength)
        return result;
    for (int y = 0; y < raster->height; ++y) {
        const std::uint8_t* in = data + static_cast<std::size_t>(y) * raster->width * 3;
        std::uint8_t* out = raster->row(y);
        for (int x = 0; x < raster->width; ++x) {
            std::memcpy(out + x * 4, in + x * 3, 3);
            out[x * 4 + 3] = 255;
        }
    }
    result.raster = std::move(raster);
    result.status = ImageStatus::complete;
    return result;
}

DecodeResult develop(Processor& p)
{
    DecodeResult result;
    result.oriented = true; // dcraw_make_mem_image applies the flip itself
    p.raw->imgdata.params.half_size = 1;
    p.raw->imgdata.params.use_camera_wb = 1;
    p.raw->imgdata.params.output_bps = 8;
    if (int code = p.raw->unpack(); code != LIBRAW_SUCCESS) {
        result.status = processFailureStatus(code);
        return result;
    }
    if (int code = p.raw->dcraw_process(); code != LIBRAW_SUCCESS) {
        result.status = processFailureStatus(code);
        return result;
    }
    int code = LIBRAW_SUCCESS;
    libraw_processed_image_t* image = p.raw->dcraw_make_mem_image(&code);
    if (!image) {
        result.status = processFailureStatus(code);
        return result;
    }
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owner(image, LibRaw::dcraw_clear_mem);
    const int colours = image->colors;
    auto raster = Raster::allocate(image->width, image->height);
    if (!raster || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 || (colours != 1 && colours != 3)
        || std::uint64_t(image->width) * image->height * colours > image->data_size)
        return result;
    for (int y = 0; y < raster->height; ++y) {
        const std::uint8_t* in = image->data + static_cast<std::size_t>(y) * raster->width * colours;
        std::uint8_t* out = raster->row(y);
        for (int x = 0; x < raster->width; ++x) {
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = in[x * colours + (colours == 3 ? c : 0)];
            out[x * 4 + 3] = 255;
        }
    }
    result.raster = std::move(raster);
    result.status = p.dataErrors.seen ? ImageStatus::incomplete : ImageStatus::complete;
    return result;
}

} // namespace

HeaderResult readRawHeader(std::span<const std::uint8_t> bytes)
{
    HeaderResult result;
    Processor p(bytes);
    if (p.openResult != LIBRAW_SUCCESS) {
        result.status = openFailureStatus(p.openResult);
        return result;
    }
    ImageProperties properties;
    const auto& sizes = p.raw->imgdata.sizes;
    properties.width = sizes.width;
    properties.height = sizes.height;
    // The camera's own crop, where the file gives one, is the size the camera reports for its pictures.
    const auto& crop = sizes.raw_inset_crop;
    if (crop.cwidth > 0 && crop.cheight > 0 && crop.cwidth <= sizes.width && crop.cheight <= sizes.height) {
        properties.width = crop.cwidth;
        properties.height = crop.cheight;
    }
    properties.orientation = orientationFromFlip(p.raw->imgdata.sizes.flip);
    result.images.push_back(properties);
    result.status = ImageStatus::complete;
    return result;
}

DecodeResult decodeRaw(std::span<const std::uint8_t> bytes, RawDecode how, int maxPixelSize)
{
    DecodeResult result;
    Processor p(bytes);
    if (p.openResult != LIBRAW_SUCCESS) {
        result.status = openFailureStatus(p.openResult);
        return result;
    }
    const auto& sizes = p.raw->imgdata.sizes;
    if (!fitsPixelCap(sizes.raw_width, sizes.raw_height)) {
        result.status = ImageStatus::invalidData;
        return result;
    }
    if (how == RawDecode::halfSizeDevelop)
        return develop(p);
    return previewOf(p, maxPixelSize);
}

} // namespace tarnwick::imageio
