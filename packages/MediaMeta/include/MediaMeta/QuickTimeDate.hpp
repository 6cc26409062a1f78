#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedCandidate.hpp"
#include "MediaMeta/UtcTime.hpp"

#include <optional>

namespace tarnwick {

/// Creation date and duration from a movie's mvhd box.
struct QuickTimeHeader {
    std::optional<UtcTime> creation;
    std::optional<double> duration;

    bool operator==(const QuickTimeHeader&) const = default;
};

namespace QuickTimeDate {

/// Walks the candidate's boxes through `reader`, reading headers only. Nothing when no mvhd is reached or
/// its creation time cannot be read; never throws (a failed read counts as missing data).
std::optional<QuickTimeHeader> header(ByteReader& reader, const CarvedCandidate& candidate);

}

}
