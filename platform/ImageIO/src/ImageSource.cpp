#include "ImageIO/ImageSource.hpp"

#include "Cr3Parts.hpp"
#include "Decoders.hpp"
#include "Raster.hpp"
#include "TiffStructure.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarnwick {

using namespace imageio;

namespace {

// Brands of ISO base media files that libheif reads (HEVC and its image-sequence variants).
constexpr const char* kHeifBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1"};
constexpr std::size_t kMaxBrandBytes = 256;

enum class Signature { unknown, jpeg, png, tiff, tiffRaw, rawOnly, cr3, heif };

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* text)
{
    const std::size_t length = std::strlen(text);
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

Signature isoSignature(std::span<const std::uint8_t> bytes)
{
    if (!startsWith(bytes, 4, "ftyp") || bytes.size() < 12)
        return Signature::unknown;
    if (startsWith(bytes, 8, "crx "))
        return Signature::cr3;
    const std::size_t boxSize = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) | (std::size_t(bytes[2]) << 8) | bytes[3];
    const std::size_t end = std::min({boxSize, bytes.size(), kMaxBrandBytes});
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12)
            continue; // minor version, not a brand
        for (const char* brand : kHeifBrands) {
            if (std::memcmp(bytes.data() + at, brand, 4) == 0)
                return Signature::heif;
        }
    }
    return Signature::unknown;
}

Signature signatureOf(std::span<const std::uint8_t> bytes)
{
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return Signature::jpeg;
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0)
        return Signature::png;
    if (startsWith(bytes, 0, "FUJIFILMCCD-RAW"))
        return Signature::rawOnly;
    // Olympus and Panasonic raw files change TIFF's magic number; libtiff refuses them.
    if (startsWith(bytes, 0, "IIRO") || startsWith(bytes, 0, "IIRS") || startsWith(bytes, 0, "MMOR")
        || (startsWith(bytes, 0, "IIU") && bytes.size() > 3 && bytes[3] == 0))
        return Signature::rawOnly;
    const bool tiffMagic = bytes.size() >= 8
        && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42 && bytes[3] == 0)
            || (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && bytes[3] == 42));
    if (tiffMagic) {
        if (startsWith(bytes, 8, "CR"))
            return Signature::tiffRaw;
        // Camera raw files put a reduced preview or a DNG version in IFD0 and the sensor data in sub-IFDs.
        auto summary = readTiffSummary(bytes);
        if (summary && (summary->hasDngVersion || summary->hasSubIfds || summary->firstImageIsReduced))
            return Signature::tiffRaw;
        return Signature::tiff;
    }
    return isoSignature(bytes);
}

/// The JPEG preview a RAF header points to (big-endian offset and length at 84 and 88), cut to the bytes held.
std::span<const std::uint8_t> rafPreview(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 92)
        return {};
    auto field = [&](std::size_t at) {
        return (std::uint64_t(bytes[at]) << 24) | (std::uint64_t(bytes[at + 1]) << 16) | (std::uint64_t(bytes[at + 2]) << 8)
            | std::uint64_t(bytes[at + 3]);
    };
    const std::uint64_t offset = field(84);
    const std::uint64_t length = field(88);
    if (offset >= bytes.size() || length == 0)
        return {};
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size() - offset)));
}

} // namespace

struct ImageSource::State {
    std::span<const std::uint8_t> bytes;
    ImageContainer container = ImageContainer::unknown;
    HeaderResult header;
    ImageStatus status = ImageStatus::unknownType;
    // A raw file's own JPEG preview: its picture when LibRaw cannot open or decode the raw data.
    std::span<const std::uint8_t> fallbackPreview;
    HeaderResult previewHeader;
    // LibRaw opened the file, so its decodes are worth trying first.
    bool rawOpens = false;

    bool exifFromPreview() const { return !previewHeader.exif.empty(); }

    bool hasImage() const { return !header.images.empty() || !fallbackPreview.empty(); }

    int orientation() const { return header.images.empty() ? 1 : header.images.front().orientation; }

    DecodeResult decodeRawOrPreview(RawDecode how, int maxPixelSize)
    {
        DecodeResult decoded;
        if (rawOpens)
            decoded = decodeRaw(bytes, how, maxPixelSize);
        if (!decoded.raster && !fallbackPreview.empty())
            return decodeJpeg(fallbackPreview, maxPixelSize);
        return decoded;
    }

    DecodeResult decodeEmbedded(int maxPixelSize)
    {
        switch (container) {
        case ImageContainer::jpeg:
            if (header.embeddedJpeg.empty())
                return {};
            return decodeJpeg(header.embeddedJpeg, maxPixelSize);
        case ImageContainer::heif:
            return decodeHeif(bytes, true);
        case ImageContainer::raw:
            return decodeRawOrPreview(RawDecode::embeddedPreview, maxPixelSize);
        default:
            return {};
        }
    }

    DecodeResult decodeImage(int maxPixelSize, RawDecode raw)
    {
        switch (container) {
        case ImageContainer::jpeg:
            return decodeJpeg(bytes, maxPixelSize);
        case ImageContainer::png:
            return decodePng(bytes, maxPixelSize);
        case ImageContainer::tiff:
            return decodeTiff(bytes, maxPixelSize);
        case ImageContainer::heif:
            return decodeHeif(bytes, false);
        case ImageContainer::raw:
            return decodeRawOrPreview(raw, maxPixelSize);
        case ImageContainer::unknown:
            break;
        }
        return {};
    }

    /// Keeps `preview` as the raw file's fallback picture; when LibRaw could not open the file, the preview
    /// stands in for its header too, turned as the raw file's EXIF says (else as the preview's own).
    void usePreview(std::span<const std::uint8_t> preview, std::optional<int> orientation)
    {
        if (preview.empty())
            return;
        previewHeader = readJpegHeader(preview);
        if (previewHeader.images.empty())
            return;
        fallbackPreview = preview;
        if (rawOpens)
            return;
        ImageProperties properties = previewHeader.images.front();
        properties.orientation = orientation.value_or(properties.orientation);
        header.images = {properties};
        header.status = ImageStatus::complete;
    }

    DecodedImage finish(DecodeResult&& decoded, const ThumbnailOptions& options) const
    {
        Raster raster = scaleToFit(std::move(*decoded.raster), options.maxPixelSize);
        if (options.applyOrientation && !decoded.oriented)
            raster = applyOrientation(std::move(raster), orientation());
        return toDecodedImage(std::move(raster), options.layout);
    }
};

ImageSource::ImageSource(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ImageSource::ImageSource(ImageSource&&) noexcept = default;
ImageSource& ImageSource::operator=(ImageSource&&) noexcept = default;
ImageSource::~ImageSource() = default;

std::optional<ImageSource> ImageSource::create(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return std::nullopt;
    auto state = std::make_unique<State>();
    state->bytes = bytes;
    switch (signatureOf(bytes)) {
    case Signature::jpeg:
        state->container = ImageContainer::jpeg;
        state->header = readJpegHeader(bytes);
        break;
    case Signature::png:
        state->container = ImageContainer::png;
        state->header = readPngHeader(bytes);
        break;
    case Signature::tiff:
        state->container = ImageContainer::tiff;
        state->header = readTiffHeader(bytes);
        break;
    case Signature::heif:
        state->container = ImageContainer::heif;
        state->header = readHeifHeader(bytes);
        break;
    case Signature::tiffRaw:
        state->container = ImageContainer::raw;
        state->header = readRawHeader(bytes);
        if (state->header.status == ImageStatus::unknownType) {
            // A TIFF-shaped file that LibRaw does not take is still a TIFF picture for libtiff.
            state->container = ImageContainer::tiff;
            state->header = readTiffHeader(bytes);
            break;
        }
        state->rawOpens = state->header.status == ImageStatus::complete;
        if (state->rawOpens)
            state->header.exif = bytes;
        break;
    case Signature::cr3: {
        state->container = ImageContainer::raw;
        state->header = readRawHeader(bytes);
        state->rawOpens = state->header.status == ImageStatus::complete;
        const Cr3Parts parts = findCr3Parts(bytes);
        state->header.exif = parts.exif;
        auto summary = readTiffSummary(parts.exif);
        state->usePreview(parts.previewJpeg, summary ? std::optional<int>(summary->orientation) : std::nullopt);
        break;
    }
    case Signature::rawOnly:
        state->container = ImageContainer::raw;
        state->header = readRawHeader(bytes);
        state->rawOpens = state->header.status == ImageStatus::complete;
        if (state->rawOpens && (startsWith(bytes, 0, "II") || startsWith(bytes, 0, "MM")))
            state->header.exif = bytes;
        if (startsWith(bytes, 0, "FUJIFILMCCD-RAW")) {
            // A RAF keeps its EXIF in the JPEG preview that its header points to.
            state->usePreview(rafPreview(bytes), std::nullopt);
            if (state->exifFromPreview())
                state->header.exif = state->previewHeader.exif;
        }
        break;
    case Signature::unknown:
        state->header.status = ImageStatus::unknownType;
        break;
    }
    state->status = state->header.status;
    return ImageSource(std::move(state));
}

ImageContainer ImageSource::container() const
{
    return m_state->container;
}

std::size_t ImageSource::imageCount() const
{
    return m_state->header.images.size();
}

std::optional<ImageProperties> ImageSource::properties(std::size_t index) const
{
    if (index >= m_state->header.images.size())
        return std::nullopt;
    return m_state->header.images[index];
}

ImageStatus ImageSource::status() const
{
    return m_state->status;
}

std::span<const std::uint8_t> ImageSource::exifTiffBytes() const
{
    return m_state->header.exif;
}

std::optional<DecodedImage> ImageSource::thumbnail(const ThumbnailOptions& options)
{
    State& state = *m_state;
    if (!state.hasImage())
        return std::nullopt;
    if (options.source != ThumbnailSource::imageAlways) {
        DecodeResult embedded = state.decodeEmbedded(options.maxPixelSize);
        if (embedded.raster)
            return state.finish(std::move(embedded), options);
        if (options.source == ThumbnailSource::embeddedOnly)
            return std::nullopt;
    }
    DecodeResult decoded = state.decodeImage(options.maxPixelSize, options.raw);
    state.status = decoded.status;
    if (!decoded.raster)
        return std::nullopt;
    return state.finish(std::move(decoded), options);
}

std::optional<DecodedImage> ImageSource::decode(bool applyOrientation, RawDecode raw, PixelLayout layout)
{
    ThumbnailOptions options;
    options.source = ThumbnailSource::imageAlways;
    options.applyOrientation = applyOrientation;
    options.raw = raw;
    options.layout = layout;
    return thumbnail(options);
}

} // namespace tarnwick
