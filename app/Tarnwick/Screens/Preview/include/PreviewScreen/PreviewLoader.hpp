#pragma once

#include "AppModel/PreviewContent.hpp"
#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedType.hpp"
#include "MediaMeta/ExifDetails.hpp"

#include <optional>
#include <string_view>

namespace tarnwick {

struct TIFFFields;

/// Turns the leading bytes of a still find into what the preview shows: the picture at full resolution, its
/// photographic details and its full pixel size. Stateless; safe on any thread; never fails.
namespace PreviewLoader {

/// Bytes of a CR3 handed to its box parser, and of other types to the prefix parser.
inline constexpr std::size_t kCR3BoxPrefix = 1'048'576;
inline constexpr std::size_t kMetadataPrefix = 524'288;
/// Long edge used when the bytes give no pixel size, so that such a picture still shows at a useful size.
inline constexpr int kUnknownSizeMaxPixel = 2560;

/// A content without image when the bytes do not decode. `unknownSizeMaxPixel` bounds the decode of a
/// picture whose size the bytes do not give (the screen's long edge is a good choice).
PreviewContent load(ByteSpan data, CarvedType type, int unknownSizeMaxPixel = kUnknownSizeMaxPixel);

/// Details from an image's own EXIF fields; pixel sizes are never taken from them.
ExifDetails details(const TIFFFields& properties);

/// Field by field: `a`'s value when present, else `b`'s.
ExifDetails merge(const ExifDetails& a, const ExifDetails& b);

}

namespace ExifDateString {

/// "yyyy:MM:dd HH:mm:ss" with surrounding white space as a UTC instant; nothing when it does not match.
std::optional<UtcTime> parse(std::string_view text);

}

}
