#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedCandidate.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "ThumbnailKit/NameRegistry.hpp"

#include <cstdint>
#include <string>

namespace tarnwick {

class StripFeeder;

/// What the scan does with each find as it is made: read its date and camera from its leading bytes, give it
/// a name unique within the scan, and offer it to the just-found strip.
namespace ScanTimeWork {

struct Named {
    std::string name;
    MediaMetadata metadata;
};

/// `bytes` run from the find's offset to the end of the scan's read buffer; `index` is the find's 1-based
/// number, used for the fallback name of an undated find. The strip is offered the unique name.
Named process(const CarvedCandidate& candidate, ByteSpan bytes, std::int64_t index, NameRegistry& registry,
              StripFeeder* feeder);

}

}
