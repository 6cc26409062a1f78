/*
 * Reads and decodes HEIF files through libheif. Context reads the caller's buffer without copying,
 * so the bytes must outlive it; it caps the image size, looks up the primary image and releases
 * both handles in its destructor. The header read records the primary image's size first, then the
 * sizes of the other top-level images, and takes the primary's Exif item. A decode turns either
 * the primary image or its first thumbnail into a premultiplied RGBA raster that libheif has
 * already rotated and mirrored.
 */
#include "Decoders.hpp"
#include "TiffStructure.hpp"

#include <cstring>
#include <mutex>

#include <libheif/heif.h>

// libheif outcome → ImageStatus:
//   reading the container fails with End_of_data            → readingHeader
//   reading the container fails otherwise                   → invalidData
//   no primary image, size over the pixel cap               → invalidData
//   decoding fails with End_of_data (item data past the end) → unexpectedEndOfFile
//   decoding fails otherwise (codec error, bad properties)  → invalidData
// libheif yields whole pictures or none, so a HEIF image is never incomplete.
// Sizes are those after the container's rotation and mirroring, which the decode applies.
namespace tarnwick::imageio {
namespace {

// Passed to libheif as its maximum image size limit.
constexpr int kMaxHeifSide = 32768;
// At most this many top-level image IDs are asked for, however many the file declares.
constexpr int kMaxTopLevelImages = 256;

void initialiseOnce()
{
    // std::call_once runs heif_init exactly once, even when several threads open files at once.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct Context {
    heif_context* context = nullptr;
    heif_image_handle* primary = nullptr;
    heif_error error{};

    // On any failure context or primary is left null, and error holds libheif's reason when
    // reading or the primary lookup failed; callers check both pointers.
    explicit Context(std::span<const std::uint8_t> bytes)
    {
        initialiseOnce();
        context = heif_context_alloc();
        if (!context)
            return;
        heif_context_set_maximum_image_size_limit(context, kMaxHeifSide);
        // libheif reads straight from the caller's memory, so the bytes must stay alive as long as
        // this Context.
        error = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
        if (error.code != heif_error_Ok)
            return;
        error = heif_context_get_primary_image_handle(context, &primary);
    }
    ~Context()
    {
        if (primary)
            heif_image_handle_release(primary);
        if (context)
            heif_context_free(context);
    }
};

ImageStatus openFailureStatus(const heif_error& error)
{
    return error.subcode == heif_suberror_End_of_data ? ImageStatus::readingHeader : ImageStatus::invalidData;
}

ImageProperties propertiesOf(const heif_image_handle* handle)
{
    ImageProperties properties;
    properties.width = heif_image_handle_get_width(handle);
    properties.height = heif_image_handle_get_height(handle);
    return properties;
}

// oriented is set first, so every result from here reports upright pixels. Each early return keeps
// the default status invalidData, and the pixel-cap check runs before any decode work.
DecodeResult decodeHandle(heif_image_handle* handle)
{
    DecodeResult result;
    result.oriented = true;
    if (!fitsPixelCap(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)))
        return result;
    heif_image* image = nullptr;
    // Interleaved RGBA gives 4 bytes per pixel in a single plane.
    const heif_error error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (error.code != heif_error_Ok || !image) {
        if (image)
            heif_image_release(image);
        result.status = error.subcode == heif_suberror_End_of_data ? ImageStatus::unexpectedEndOfFile
                                                                   : ImageStatus::invalidData;
        return result;
    }
    const int width = heif_image_get_width(image, heif_channel_interleaved);
    const int height = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    auto raster = Raster::allocate(width, height);
    // Rows are copied one at a time because libheif's stride may be wider than a row; for a width
    // of 100, 400 bytes are copied per row whatever the stride is.
    if (!plane || !raster || stride < width * 4) {
        heif_image_release(image);
        return result;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(raster->row(y), plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4);
    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle) != 0;
    heif_image_release(image);
    // Only straight alpha is converted, since a premultiplied image is already in the raster's
    // form.
    if (!premultiplied)
        premultiply(*raster);
    result.raster = std::move(raster);
    result.status = ImageStatus::complete;
    return result;
}

/// The Exif item's TIFF structure: the item starts with a 4-byte offset to the TIFF header.
std::vector<std::uint8_t> exifOf(heif_image_handle* handle)
{
    // Only the first Exif block of the handle is read.
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1)
        return {};
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > 16 * 1024 * 1024)
        return {};
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok)
        return {};
    // The big-endian skip counts the bytes between the 4-byte field and the TIFF header. With size
    // 100 and skip 6, bytes 10 through 99 are returned, 90 bytes in all.
    const std::uint32_t skip = (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16)
        | (std::uint32_t(data[2]) << 8) | data[3];
    if (skip > size - 4)
        return {};
    return std::vector<std::uint8_t>(data.begin() + 4 + skip, data.end());
}

} // namespace

// The primary image always comes first in images; the other top-level images follow, and any whose
// handle cannot be fetched are left out.
HeaderResult readHeifHeader(std::span<const std::uint8_t> bytes)
{
    HeaderResult result;
    Context c(bytes);
    if (!c.context || !c.primary) {
        result.status = c.context ? openFailureStatus(c.error) : ImageStatus::invalidData;
        return result;
    }
    result.images.push_back(propertiesOf(c.primary));
    const int count = std::min(heif_context_get_number_of_top_level_images(c.context), kMaxTopLevelImages);
    // A negative count from libheif becomes an empty list, so no IDs are read.
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    const int listed = heif_context_get_list_of_top_level_image_IDs(c.context, ids.data(), count);
    heif_item_id primaryId = 0;
    heif_context_get_primary_image_ID(c.context, &primaryId);
    for (int i = 0; i < listed; ++i) {
        if (ids[i] == primaryId)
            continue;
        heif_image_handle* handle = nullptr;
        if (heif_context_get_image_handle(c.context, ids[i], &handle).code != heif_error_Ok)
            continue;
        result.images.push_back(propertiesOf(handle));
        heif_image_handle_release(handle);
    }
    result.ownedExif = exifOf(c.primary);
    // The span points into ownedExif, which the result itself holds.
    result.exif = result.ownedExif;
    result.status = ImageStatus::complete;
    return result;
}

// With thumbnail set, only the primary image's first thumbnail is decoded. A file without one
// gives no raster and the status invalidData.
DecodeResult decodeHeif(std::span<const std::uint8_t> bytes, bool thumbnail)
{
    DecodeResult result;
    Context c(bytes);
    if (!c.context || !c.primary) {
        result.status = c.context ? openFailureStatus(c.error) : ImageStatus::invalidData;
        return result;
    }
    if (!thumbnail)
        return decodeHandle(c.primary);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(c.primary, &id, 1) < 1)
        return result;
    heif_image_handle* handle = nullptr;
    if (heif_image_handle_get_thumbnail(c.primary, id, &handle).code != heif_error_Ok)
        return result;
    result = decodeHandle(handle);
    heif_image_handle_release(handle);
    return result;
}

} // namespace tarnwick::imageio
