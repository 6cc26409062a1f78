#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedCandidate.hpp"
#include "MediaMeta/ExifDetails.hpp"
#include "MediaMeta/UtcTime.hpp"

#include "ImageIO/DecodeJob.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// The small record that naming, the app model and the recovery report carry for a find.
struct MediaMetadata {
    std::optional<UtcTime> captureDate;
    std::optional<std::string> cameraModel;
    std::optional<double> durationSeconds;

    bool operator==(const MediaMetadata&) const = default;

    /// A duration alone does not count.
    bool isEmpty() const { return !captureDate && !cameraModel; }
};

namespace ExifDate {

/// A whole "yyyy:MM:dd HH:mm:ss" text as a UTC instant; nothing for anything else, trailing text included.
std::optional<UtcTime> parse(std::string_view text);

}

namespace PrefixMetadata {

/// Details from a find's first bytes by its type; every field absent for types without a prefix parser.
ExifDetails details(CarvedType type, ByteSpan prefix);
MediaMetadata extract(CarvedType type, ByteSpan prefix);

}

namespace MetadataExtractor {

/// Most bytes of an image that extract(reader:candidate:) reads.
inline constexpr std::int64_t kImageReadCap = 8'388'608;

/// Capture date (DateTimeOriginal, else DateTime) and camera model of an image file or its first part.
MediaMetadata extract(ByteSpan imageData);

/// The same from a decode job that ran on imageData and handed back the EXIF block.
MediaMetadata extract(const DecodeOutcome& decoded, ByteSpan imageData);

/// Videos from their movie header, images from their first 8 MiB; empty when a read fails. Never throws.
MediaMetadata extract(ByteReader& reader, const CarvedCandidate& candidate);

}

namespace MediaValidator {

/// Most bytes of a photo that validate(reader:candidate:) reads.
inline constexpr std::int64_t kImageProbeCap = 134'217'728;
/// Largest single read; device sources refuse more in one request.
inline constexpr std::int64_t kMaxReadLength = 67'108'864;

/// How intact an image is, judged by decoding a 256-pixel thumbnail of it.
Confidence validate(ByteSpan imageData);

/// The same from a decode job that validated; a job that did not finish counts as bytes that do not decode.
Confidence validate(const DecodeOutcome& decoded);

/// Videos keep the carver's verdict. A photo's bytes are read in pieces of at most 64 MiB; when fewer than the
/// whole file could be judged, the verdict never falls below the carver's. Never throws.
Confidence validate(ByteReader& reader, const CarvedCandidate& candidate);

/// The verdict on bytes that stop short of the find's end: the decoder's, but never below the carver's.
Confidence verdictOnCutBytes(Confidence decoded, Confidence carved);

/// Up to `cap` bytes of the candidate, read in pieces of at most kMaxReadLength; nothing when a read throws.
/// Stops early when the source ends.
std::optional<Bytes> readCandidate(ByteReader& reader, const CarvedCandidate& candidate, std::int64_t cap);

}

}
