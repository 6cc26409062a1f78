#pragma once

#include "CarveKit/RecoveryScorer.hpp"
#include "TestSupport/DiskImageBuilder.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick::test {

/// A card image made of real samples, with what a scan of it should bring back.
struct FixtureCard {
    DiskImageBuilder image;
    /// SHA-256 of every file the layout leaves whole and contiguous.
    std::set<std::string> expectedHashes;
    /// The samples placed, in order, with their offsets.
    std::vector<std::pair<std::string, std::int64_t>> files;
    /// Every file that starts on the card, by offset, with its digest when it lies there whole.
    std::vector<ExpectedFile> expectedFiles;
};

/// A card laid out as real ones go wrong: a stripped RW2 first, whose directories claim 20 MB that its
/// file never had, with real photos and videos written after it inside that claim; a fragmented movie with
/// a photo between its two halves; a few more files past the claim. Every file but the RW2 and the movie
/// lies in one contiguous run, so a scan should bring each back byte-exact.
/// Nothing when the shared samples are absent (the RW2 at least must be there).
std::optional<FixtureCard> buildFixtureCard();

/// Twenty movie recordings that a camera never finished, 32 KiB apart: a file type box, a media data box
/// whose size was never written (0, "to the end") and no movie box. Each runs until the next begins, the
/// last to the card's end, and each is expected byte-exact.
std::optional<FixtureCard> buildInterruptedRecordingsCard();

/// A hundred DNG files, 64 KiB apart, whose directories claim 29 MB that none of them holds: a stripped
/// phone DNG, each copy with a capture time of its own. Each is expected at its offset.
std::optional<FixtureCard> buildCutRawCard();

}
