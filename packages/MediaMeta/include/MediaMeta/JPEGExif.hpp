#pragma once

#include "CarveKit/ByteReader.hpp"
#include "MediaMeta/ExifDetails.hpp"
#include "MediaMeta/PrefixScan.hpp"

namespace tarnwick::JPEGExif {

/// EXIF details from the APP1 block of a JPEG's first bytes; all fields absent without one.
ExifDetails details(ByteSpan prefix);

/// The IFD1 JPEG preview; needsMoreBytes when the prefix ends before the EXIF block or the preview does.
PrefixScan embeddedThumbnail(ByteSpan prefix);

}
