#pragma once

#include "AppModel/PreviewContent.hpp"
#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedType.hpp"
#include "MediaMeta/ExifDetails.hpp"

#include <optional>
#include <string_view>

namespace tarnwick {

struct TIFFFields;

/// Turns the leading bytes of a still find into what the preview shows: the picture at the size it is shown at,
/// its photographic details and its full pixel size. Stateless; safe on any thread; never fails.
namespace PreviewLoader {

/// Bytes of a CR3 handed to its box parser, and of other types to the prefix parser.
inline constexpr std::size_t kCR3BoxPrefix = 1'048'576;
inline constexpr std::size_t kMetadataPrefix = 524'288;
/// Long edge of the picture when the screen's is not known.
inline constexpr int kDefaultMaxPixel = 2560;

/// A content without image when the bytes do not decode. The picture comes back no larger than `maxPixel` on
/// its long edge (the screen's: the stage never shows more pixels than that), and a picture whose size the
/// bytes do not give is decoded at that size.
PreviewContent load(ByteSpan data, CarvedType type, int maxPixel = kDefaultMaxPixel);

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
