#pragma once

#include "ImageIO/DecodedImage.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick {

/// How far the bytes of image 0 could be read. Before any decode it tells how the header read went; after a
/// decode it tells how that decode went.
enum class ImageStatus {
    /// Header (and, after a decode, every pixel) read without a sign of truncation or damage.
    complete,
    /// The bytes end, or are damaged, inside the pixel data; a picture came back with the rest filled.
    incomplete,
    /// The format was recognised but the bytes end before the header gives the pixel size.
    readingHeader,
    /// The header is whole but the bytes end before any pixel could be decoded.
    unexpectedEndOfFile,
    /// The bytes contradict the format, nothing could be decoded, or the image is over the pixel cap.
    invalidData,
    /// No decoder recognises the bytes.
    unknownType,
};

enum class ImageContainer { unknown, jpeg, png, tiff, heif, raw };

/// Where a thumbnail may come from.
enum class ThumbnailSource {
    /// Only a thumbnail or preview embedded in the file; none when it has none.
    embeddedOnly,
    /// The embedded thumbnail when there is one that decodes, else the image itself.
    embeddedElseImage,
    /// Always the image itself.
    imageAlways,
};

/// What "the image itself" means for a camera raw file.
enum class RawDecode {
    /// Its largest embedded preview (fast; what the camera rendered).
    embeddedPreview,
    /// A half-size develop of the sensor data (slow; checks the raw data itself).
    halfSizeDevelop,
};

struct ThumbnailOptions {
    /// Longest edge in pixels of the result; 0 or less means the image's own size. Never enlarges.
    int maxPixelSize = 0;
    ThumbnailSource source = ThumbnailSource::embeddedElseImage;
    /// Turn and mirror the pixels as the orientation says, so that the result is upright.
    bool applyOrientation = true;
    RawDecode raw = RawDecode::embeddedPreview;
    PixelLayout layout = PixelLayout::bgraPremultiplied;
};

/// Pixel size of an image as stored, before its orientation is applied.
struct ImageProperties {
    int width = 0;
    int height = 0;
    /// EXIF orientation 1…8; 1 when the file says nothing. HEIF images are reported already turned
    /// (their container transforms are applied when decoding), so theirs is always 1.
    int orientation = 1;
};

/// The most pixels any decode allocates for one intermediate picture (about 400 MB as RGBA); larger images
/// are refused as invalidData, so hostile headers cannot make us allocate without bound.
inline constexpr std::int64_t kMaxDecodedPixels = 100'000'000;

/// Decodes JPEG, PNG, TIFF, HEIF and camera raw files from bytes in memory. Never throws; hostile bytes give
/// a status, never a crash. Not thread-safe per object; separate objects may be used on separate threads.
/// The bytes are not copied: they must outlive the source.
class ImageSource {
public:
    /// Nothing for empty bytes; otherwise a source, whose status() is unknownType when no decoder knows them.
    static std::optional<ImageSource> create(std::span<const std::uint8_t> bytes);

    ImageSource(ImageSource&&) noexcept;
    ImageSource& operator=(ImageSource&&) noexcept;
    ~ImageSource();

    ImageContainer container() const;
    /// 0 when the type is unknown or the header could not be read. A CR3 or RAF that LibRaw cannot open
    /// counts its embedded JPEG preview as its image, with the preview's pixel size.
    std::size_t imageCount() const;
    /// Properties of image index; nothing when it does not exist or its header could not be read.
    std::optional<ImageProperties> properties(std::size_t index = 0) const;
    /// The status of image 0: of the last decode of the image itself, else of its header.
    ImageStatus status() const;

    /// The EXIF data as a TIFF structure (starting at the byte-order mark): a JPEG's APP1 payload, a PNG's
    /// eXIf chunk, a HEIF's Exif item, a CR3's IFD0 box, a RAF's preview's APP1 payload, or the whole file
    /// for TIFF-based files. Empty when there is none.
    /// Valid while this source lives.
    std::span<const std::uint8_t> exifTiffBytes() const;

    /// A picture of image 0 whose longer edge is at most options.maxPixelSize; nothing when none could be
    /// made. Decoding the image itself updates status(); an embedded thumbnail does not.
    std::optional<DecodedImage> thumbnail(const ThumbnailOptions& options);

    /// Image 0 at full size (raw files: as options.raw says, or their embedded preview when the raw data
    /// does not decode), turned upright when asked.
    std::optional<DecodedImage> decode(bool applyOrientation = true, RawDecode raw = RawDecode::embeddedPreview,
                                       PixelLayout layout = PixelLayout::bgraPremultiplied);

    struct State;

private:
    explicit ImageSource(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tarnwick
