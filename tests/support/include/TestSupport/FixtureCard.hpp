#pragma once

#include "TestSupport/DiskImageBuilder.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::test {

/// A card laid out as real ones go wrong: a stripped RW2 first, whose directories claim 20 MB that its
/// file never had, with real photos and videos written after it inside that claim; a fragmented movie with
/// a photo between its two halves; a few more files past the claim. Every file but the RW2 and the movie
/// lies in one contiguous run, so a scan should bring each back byte-exact.
struct FixtureCard {
    DiskImageBuilder image;
    /// SHA-256 of every file the layout leaves contiguous.
    std::set<std::string> expectedHashes;
    /// The samples placed, in order, with their offsets.
    std::vector<std::pair<std::string, std::int64_t>> files;
};

/// Nothing when the shared samples are absent (the RW2 at least must be there).
std::optional<FixtureCard> buildFixtureCard();

}
