/*
 * Names one carved find at scan time from its prefix metadata and offers the resulting unique name
 * to the strip feeder when one is given.
 */
#include "ThumbnailKit/ScanTimeWork.hpp"

#include "MediaMeta/Namer.hpp"
#include "ThumbnailKit/StripFeeder.hpp"

namespace tarnwick {

ScanTimeWork::Named ScanTimeWork::process(const CarvedCandidate& candidate, ByteSpan bytes, std::int64_t index,
                                          NameRegistry& registry, StripFeeder* feeder)
{
    ExifDetails details = PrefixMetadata::details(candidate.type, bytes);
    MediaMetadata metadata{details.captureDate, details.cameraModel, std::nullopt};
    // The registry numbers the name after it is built, so the feeder and the caller both get the
    // numbered form.
    std::string name = registry.unique(Namer::name(candidate, metadata, index));
    if (feeder)
        feeder->offer(candidate, bytes, name);
    return {std::move(name), std::move(metadata)};
}

}
