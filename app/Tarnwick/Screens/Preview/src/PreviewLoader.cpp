/*
 * Turns a carved file's bytes into what the preview shows: a picture fitted to the screen, the
 * file's full pixel size and its capture details. load() hands the bytes to a decode job and wraps
 * the returned pixels in a QImage. It reads the EXIF block through TIFFFields into ExifDetails,
 * then, by file type, fills any gaps from CR3 boxes and from metadata in the file's leading bytes.
 * merge() keeps its first argument's value wherever one is present, so the order of its arguments
 * decides which source wins.
 */
#include "PreviewScreen/PreviewLoader.hpp"

#include "ImageIO/DecodeJob.hpp"
#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/CR3Boxes.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "MediaMeta/TIFFFields.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

bool isRaw(CarvedType type)
{
    return group(type) == CarvedTypeGroup::raw;
}

// Strips the characters in blanks from both ends; an empty or all-blank text returns an empty view
// before any position arithmetic. For example "  Canon \t" with " \t" has first 2 and last 6,
// giving a length of 5: "Canon".
std::string_view trimmed(std::string_view text, std::string_view blanks)
{
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// A value that is present but all blank stays present as an empty string; only a missing value
// gives nullopt.
std::optional<std::string> trimmedText(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    return std::string(trimmed(*text, " \t"));
}

// Clamps to the span's size, so a file shorter than count yields the whole span instead of
// reaching past its end.
ByteSpan prefix(ByteSpan data, std::size_t count)
{
    return data.first(std::min(count, data.size()));
}

// A zero or negative size counts as no picture. The rgba layout maps to straight RGBA8888, and any
// other layout is read as premultiplied ARGB32.
std::optional<QImage> toImage(std::optional<DecodedImage> decoded)
{
    if (!decoded || decoded->width <= 0 || decoded->height <= 0)
        return std::nullopt;
    auto format = decoded->layout == PixelLayout::rgba ? QImage::Format_RGBA8888 : QImage::Format_ARGB32_Premultiplied;
    // The image takes the decoder's buffer over instead of copying a full-resolution picture once more.
    auto* pixels = new std::vector<std::uint8_t>(std::move(decoded->pixels));
    // The cleanup function deletes the heap vector once the last QImage sharing these pixels goes
    // away.
    return QImage(pixels->data(), decoded->width, decoded->height, decoded->bytesPerRow, format,
                  [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, pixels);
}

}

namespace PreviewLoader {

// Make, model and lens are trimmed of spaces and tabs, exposure and f-number pass through
// unchanged, and an iso8827 below 1 leaves the ISO empty.
ExifDetails details(const TIFFFields& properties)
{
    ExifDetails details;
    // An unreadable DateTimeOriginal does not fall back to DateTime: the camera's own field is trusted.
    if (properties.dateTimeOriginal)
        details.captureDate = ExifDateString::parse(*properties.dateTimeOriginal);
    else if (properties.dateTime)
        details.captureDate = ExifDateString::parse(*properties.dateTime);
    details.cameraMake = trimmedText(properties.make);
    details.cameraModel = trimmedText(properties.model);
    details.lensModel = trimmedText(properties.lensModel);
    details.exposureTime = properties.exposureTime;
    details.fNumber = properties.fNumber;
    if (properties.iso8827 && *properties.iso8827 >= 1)
        details.iso = properties.iso8827;
    return details;
}

ExifDetails merge(const ExifDetails& a, const ExifDetails& b)
{
    ExifDetails merged;
    merged.captureDate = a.captureDate ? a.captureDate : b.captureDate;
    merged.cameraMake = a.cameraMake ? a.cameraMake : b.cameraMake;
    merged.cameraModel = a.cameraModel ? a.cameraModel : b.cameraModel;
    merged.lensModel = a.lensModel ? a.lensModel : b.lensModel;
    merged.exposureTime = a.exposureTime ? a.exposureTime : b.exposureTime;
    merged.fNumber = a.fNumber ? a.fNumber : b.fNumber;
    merged.iso = a.iso ? a.iso : b.iso;
    merged.pixelWidth = a.pixelWidth ? a.pixelWidth : b.pixelWidth;
    merged.pixelHeight = a.pixelHeight ? a.pixelHeight : b.pixelHeight;
    return merged;
}

PreviewContent load(ByteSpan data, CarvedType type, int maxPixel)
{
    PreviewContent content;
    ExifDetails details;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;

    // The decoders run in a worker process; a decode that does not finish in time shows as undecodable. The
    // worker fits the picture to the screen, so that a camera's full-size picture never crosses to us whole.
    DecodeJob job;
    job.picture = JobPicture::preview;
    // A maxPixel of zero or below still requests at least one pixel.
    job.maxPixelSize = std::max(1, maxPixel);
    job.unknownSizeMaxPixel = job.maxPixelSize;
    job.raw = isRaw(type);
    job.exif = true;
    DecodeOutcome decoded = runDecodeJob(job, data);
    if (decoded.opened) {
        auto exif = decoded.exif(data);
        if (!exif.empty()) {
            if (auto fields = TIFFFields::parse(ByteView(exif)))
                details = PreviewLoader::details(*fields);
        }
        // Non-positive sizes are ignored, so the metadata's sizes can stand in for them at the
        // end.
        if (auto properties = decoded.properties) {
            if (properties->width > 0)
                width = properties->width;
            if (properties->height > 0)
                height = properties->height;
            // A quarter turn shows the picture with its sides swapped.
            if (properties->orientation >= 5 && properties->orientation <= 8)
                std::swap(width, height);
        }
        content.image = toImage(std::move(decoded.picture));
        if (content.image)
            content.shownLongEdge = std::max(content.image->width(), content.image->height());
    }

    switch (type) {
    case CarvedType::cr3:
        // The CR3 box details are the first argument, so they win over the decoder's EXIF; after
        // falling through, the prefix metadata fills only what both lack.
        details = merge(CR3Boxes::details(prefix(data, kCR3BoxPrefix)), details);
        [[fallthrough]];
    case CarvedType::jpeg:
    case CarvedType::cr2:
    case CarvedType::nef:
    case CarvedType::arw:
    case CarvedType::dng:
    case CarvedType::raf:
    case CarvedType::orf:
    case CarvedType::rw2:
        // Here the details gathered so far win, and the prefix metadata only fills fields that are
        // still empty.
        details = merge(details, PrefixMetadata::details(type, prefix(data, kMetadataPrefix)));
        break;
    case CarvedType::png:
    case CarvedType::tiff:
    case CarvedType::mp4:
    case CarvedType::mov:
    case CarvedType::heic:
        break;
    }

    // The decoder's size, already swapped for a quarter turn, wins over the metadata's.
    content.fullWidth = width ? width : details.pixelWidth;
    content.fullHeight = height ? height : details.pixelHeight;
    content.details = std::move(details);
    return content;
}

}

namespace ExifDateString {

std::optional<UtcTime> parse(std::string_view text)
{
    // Every kind of whitespace around the text, newlines included, is stripped before ExifDate
    // parses it.
    return ExifDate::parse(trimmed(text, " \t\r\n\v\f"));
}

}

}
