/*
 * Opens an image from the caller's bytes. create chooses a reader with signatureOf and fills State
 * with the header: the image properties, the EXIF span and the status. thumbnail and decode later
 * decode through that state. Raw files go to LibRaw first; CR3 and RAF files also keep their own
 * JPEG preview as a fallback picture, which stands in for the header too when LibRaw cannot open
 * the file. The state keeps spans into the caller's bytes, so those bytes must outlive the source.
 */
#include "ImageIO/ImageSource.hpp"

#include "ContainerWalks.hpp"
#include "Cr3Parts.hpp"
#include "Decoders.hpp"
#include "Raster.hpp"
#include "TiffStructure.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace tarnwick {

using namespace imageio;

struct ImageSource::State {
    std::span<const std::uint8_t> bytes;
    ImageContainer container = ImageContainer::unknown;
    HeaderResult header;
    ImageStatus status = ImageStatus::unknownType;
    // A raw file's own JPEG preview: its picture when LibRaw cannot open or decode the raw data.
    std::span<const std::uint8_t> fallbackPreview;
    // The header of the fallback preview, kept for its EXIF.
    HeaderResult previewHeader;
    // LibRaw opened the file, so its decodes are worth trying first.
    bool rawOpens = false;

    bool exifFromPreview() const { return !previewHeader.exif.empty(); }

    bool hasImage() const { return !header.images.empty() || !fallbackPreview.empty(); }

    // With no images the orientation is 1, which means no turn.
    int orientation() const { return header.images.empty() ? 1 : header.images.front().orientation; }

    // LibRaw is tried only when it opened the file. When it gives no raster, the preview is
    // decoded instead, and the preview's status is the one returned.
    DecodeResult decodeRawOrPreview(RawDecode how, int maxPixelSize)
    {
        DecodeResult decoded;
        if (rawOpens)
            decoded = decodeRaw(bytes, how, maxPixelSize);
        if (!decoded.raster && !fallbackPreview.empty())
            return decodeJpeg(fallbackPreview, maxPixelSize);
        return decoded;
    }

    // Embedded pictures are the JPEG's EXIF thumbnail, the HEIF thumbnail item and the raw
    // preview; PNG and TIFF have none.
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
        // The preview is kept only when it reads as a JPEG with at least one image.
        previewHeader = readJpegHeader(preview);
        if (previewHeader.images.empty())
            return;
        fallbackPreview = preview;
        // When LibRaw opened the file, its header stays, and the preview serves only as a fallback
        // picture.
        if (rawOpens)
            return;
        ImageProperties properties = previewHeader.images.front();
        properties.orientation = orientation.value_or(properties.orientation);
        header.images = {properties};
        header.status = ImageStatus::complete;
    }

    DecodedImage finish(DecodeResult&& decoded, const ThumbnailOptions& options) const
    {
        // Needs a raster; both callers check for one first. The picture is scaled before it is
        // turned, and it is turned only when the decoder has not already done so.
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
    // An empty buffer gives no source. Any other buffer gives a source, even an unknown one, which
    // then has no images and the status unknownType.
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
        // This case falls back to libtiff, and rawOpens stays false.
        if (state->header.status == ImageStatus::unknownType) {
            // A TIFF-shaped file that LibRaw does not take is still a TIFF picture for libtiff.
            state->container = ImageContainer::tiff;
            state->header = readTiffHeader(bytes);
            break;
        }
        state->rawOpens = state->header.status == ImageStatus::complete;
        // When LibRaw takes a TIFF-shaped raw, the whole file serves as its EXIF structure.
        if (state->rawOpens)
            state->header.exif = bytes;
        break;
    case Signature::cr3: {
        state->container = ImageContainer::raw;
        state->header = readRawHeader(bytes);
        state->rawOpens = state->header.status == ImageStatus::complete;
        const Cr3Parts parts = findCr3Parts(bytes);
        // The CMT1 EXIF is used whether or not LibRaw opened the file.
        state->header.exif = parts.exif;
        auto summary = readTiffSummary(parts.exif);
        // The orientation from CMT1 is passed on so that a preview standing in for the header is
        // turned as the raw file says.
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
            // Even when LibRaw opened the RAF, the EXIF is taken from the preview whenever the
            // preview has any.
            if (state->exifFromPreview())
                state->header.exif = state->previewHeader.exif;
        }
        break;
    case Signature::unknown:
        state->header.status = ImageStatus::unknownType;
        break;
    }
    // This status stands until a full-image decode replaces it.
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

// Unless imageAlways is asked for, an embedded picture is tried first, and embeddedOnly stops
// there. Only a full-image decode updates status, so a successful embedded decode leaves it
// unchanged.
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

// Always decodes the full image, never an embedded picture.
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
