/*
 * Gathers capture date, camera model and duration for carved media, and judges how intact an image
 * is. Metadata from a prefix goes through JPEGExif, CR3Boxes or TIFFLite, chosen by type. Metadata
 * from whole image bytes comes from the decoder's EXIF block, read by tiffwalk. Video metadata
 * comes from the mvhd header. readCandidate reads a capped part of a candidate in pieces, and
 * validate maps the decoder's outcome to a Confidence.
 */
#include "MediaMeta/MediaMetadata.hpp"

#include "MediaMeta/CR3Boxes.hpp"
#include "MediaMeta/FastExifDate.hpp"
#include "MediaMeta/JPEGExif.hpp"
#include "MediaMeta/QuickTimeDate.hpp"
#include "MediaMeta/TIFFFields.hpp"
#include "TIFFWalk.hpp"
#include "Text.hpp"

#include "ImageIO/ImageSource.hpp"

#include <algorithm>
#include <exception>

namespace tarnwick {

namespace {

bool isVideo(CarvedType type)
{
    // Only mp4 and mov are read as QuickTime movies here.
    return type == CarvedType::mp4 || type == CarvedType::mov;
}

MediaMetadata fromHeader(ByteReader& reader, const CarvedCandidate& candidate)
{
    auto header = QuickTimeDate::header(reader, candidate);
    if (!header)
        return {};
    return {header->creation, std::nullopt, header->duration};
}

}

MediaMetadata ExifDetails::mediaMetadata() const
{
    return {captureDate, cameraModel, std::nullopt};
}

namespace ExifDate {

std::optional<UtcTime> parse(std::string_view text)
{
    // Unlike FastExifDate::parse, trailing characters are not allowed: the text must be exactly 19
    // characters.
    if (text.size() != 19)
        return std::nullopt;
    return FastExifDate::parse(text);
}

}

namespace PrefixMetadata {

ExifDetails details(CarvedType type, ByteSpan prefix)
{
    switch (type) {
    case CarvedType::jpeg:
        return JPEGExif::details(prefix);
    case CarvedType::cr3:
        return CR3Boxes::details(prefix);
    case CarvedType::tiff:
    case CarvedType::cr2:
    case CarvedType::nef:
    case CarvedType::arw:
    case CarvedType::dng:
    case CarvedType::orf:
    case CarvedType::rw2:
        return TIFFLite::parse(prefix);
    case CarvedType::png:
    case CarvedType::mp4:
    case CarvedType::mov:
    case CarvedType::heic:
    case CarvedType::raf:
        // These types give empty details from a prefix.
        break;
    }
    return {};
}

MediaMetadata extract(CarvedType type, ByteSpan prefix)
{
    // Only the capture date and camera model carry over; duration stays absent.
    return details(type, prefix).mediaMetadata();
}

}

namespace MetadataExtractor {

MediaMetadata extract(ByteSpan imageData)
{
    DecodeJob job;
    job.exif = true;
    return extract(runDecodeJob(job, imageData), imageData);
}

MediaMetadata extract(const DecodeOutcome& decoded, ByteSpan imageData)
{
    if (!decoded.opened || !decoded.properties)
        return {};
    // The decoder hands over the EXIF block; its fields are read here as an image-properties reader would:
    // a blank model stays an empty text, a value of the wrong kind counts as absent.
    auto fields = tiffwalk::parse(ByteView(decoded.exif(imageData)), {.keepBlankStrings = true});
    if (!fields)
        return {};
    MediaMetadata metadata;
    // DateTimeOriginal comes first, then, for raw containers, the CR3 boxes, and DateTime only as
    // a last resort.
    if (fields->dateTimeOriginal)
        metadata.captureDate = ExifDate::parse(*fields->dateTimeOriginal);
    // A CR3 keeps IFD0 and the Exif IFD, which holds the capture date, in two boxes; the decoder gives IFD0.
    if (!metadata.captureDate && decoded.container == ImageContainer::raw) {
        // CR3Boxes::details answers empty details for anything without a CR3 ftyp box, so other
        // raw formats add nothing here.
        if (auto date = CR3Boxes::details(imageData).captureDate)
            metadata.captureDate = date;
    }
    if (!metadata.captureDate && fields->dateTime)
        metadata.captureDate = ExifDate::parse(*fields->dateTime);
    if (fields->model)
        metadata.cameraModel = text::trimmedWhitespace(*fields->model);
    return metadata;
}

MediaMetadata extract(ByteReader& reader, const CarvedCandidate& candidate)
{
    if (isVideo(candidate.type))
        return fromHeader(reader, candidate);
    if (candidate.length < 1)
        return {};
    // Only the first kImageReadCap bytes are decoded.
    auto bytes = MediaValidator::readCandidate(reader, candidate, kImageReadCap);
    if (!bytes)
        return {};
    return extract(*bytes);
}

}

namespace MediaValidator {

std::optional<Bytes> readCandidate(ByteReader& reader, const CarvedCandidate& candidate, std::int64_t cap)
{
    // A zero or negative length gives empty bytes, not nothing.
    std::int64_t wanted = std::min(candidate.length, cap);
    if (wanted < 1)
        return Bytes{};
    Bytes bytes;
    try {
        while (static_cast<std::int64_t>(bytes.size()) < wanted) {
            std::int64_t done = static_cast<std::int64_t>(bytes.size());
            // Each read asks for at most kMaxReadLength bytes.
            std::int64_t length = std::min(wanted - done, kMaxReadLength);
            Bytes piece = reader.read(candidate.offset + done, length);
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            // A short piece marks the end of the source, and the bytes read so far are returned.
            if (static_cast<std::int64_t>(piece.size()) < length)
                break;
        }
    } catch (const std::exception&) {
        // Any exception from the reader discards the partial read.
        return std::nullopt;
    }
    return bytes;
}

Confidence verdictOnCutBytes(Confidence decoded, Confidence carved)
{
    // Cases run from intact to unreadable; the decoder cannot see the missing part, so it may only confirm.
    return static_cast<int>(decoded) <= static_cast<int>(carved) ? decoded : carved;
}

Confidence validate(ByteSpan imageData)
{
    DecodeJob job;
    job.validate = true;
    return validate(runDecodeJob(job, imageData));
}

Confidence validate(const DecodeOutcome& decoded)
{
    if (!decoded.opened || decoded.imageCount == 0)
        return Confidence::unreadable;
    const ImageStatus status = decoded.validationStatus;
    // With a picture, only a complete status counts as intact. Without one, an incomplete or
    // header-only status still counts as partial.
    if (decoded.validationPicture)
        return status == ImageStatus::complete ? Confidence::intact : Confidence::partial;
    if (status == ImageStatus::incomplete || status == ImageStatus::readingHeader)
        return Confidence::partial;
    return Confidence::unreadable;
}

Confidence validate(ByteReader& reader, const CarvedCandidate& candidate)
{
    // Videos are not decoded; the carved confidence stands.
    if (isVideo(candidate.type))
        return candidate.confidence;
    if (candidate.length < 1)
        return Confidence::unreadable;
    // Only the first kImageProbeCap bytes are decoded.
    auto bytes = readCandidate(reader, candidate, kImageProbeCap);
    if (!bytes)
        return Confidence::unreadable;
    Confidence verdict = validate(*bytes);
    if (static_cast<std::int64_t>(bytes->size()) < candidate.length)
        return verdictOnCutBytes(verdict, candidate.confidence);
    return verdict;
}

}

}
