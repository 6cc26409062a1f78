#pragma once

#include "CarveKit/ByteReader.hpp"
#include "MediaMeta/ExifDetails.hpp"
#include "MediaMeta/PrefixScan.hpp"

namespace tarnwick::CR3Boxes {

/// Details from the CMT2 and CMT1 boxes (CMT2 wins); all fields absent when the prefix is not a CR3
/// or holds neither box.
ExifDetails details(ByteSpan prefix);

/// The THMB JPEG of the Canon box, else the PRVW JPEG of the preview box.
PrefixScan thumbnail(ByteSpan prefix);

}
