#include "TestSupport/FixtureCard.hpp"

#include "CarveKit/ContentHash.hpp"
#include "TestSupport/Fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnwick::test {

namespace {

// Samples whose carved length is exactly their file's length: no trailing bytes past their end marker.
constexpr const char* kContiguousSamples[] = {
    "exiftool_Canon1DmkIII.jpg", "exiv2_exiv2-bug876.jpg",  "exiftool_Nikon.nef",      "exiftool_DNG.dng",
    "exiv2_Reagan.tiff",         "exiv2_ReaganSmallPng.png", "exiftool_QuickTime.mov", "exiv2_IMG_3578.heic",
    "mei_Olympus_S760.jpg",      "mei_with-gps.mov",         "mei_IMG_2927.HEIC",      "mei_Sony_DSC-G1.jpg",
    "exiv2_sample_640x360.mov",  "mei_Issue_515__java_.mp4", "mei_Nikon_D90.jpg",      "exiv2_Canon.HIF",
    "nomexif_meta.mp4",          "rawtran_IMG_5952.CR2",
};

void addFile(FixtureCard& card, const std::string& name, ByteSpan bytes, std::int64_t gap, bool byteExact)
{
    std::int64_t offset = card.image.append(bytes, 512, gap);
    card.files.emplace_back(name, offset);
    std::optional<std::string> digest;
    if (byteExact) {
        digest = ContentHash::sha256Hex(bytes);
        card.expectedHashes.insert(*digest);
    }
    card.expectedFiles.push_back({digest, offset});
}

}

std::optional<FixtureCard> buildFixtureCard()
{
    auto rw2 = readMediaFixture("exiftool_Panasonic.rw2");
    if (!rw2)
        return std::nullopt;
    FixtureCard card;
    addFile(card, "exiftool_Panasonic.rw2", *rw2, 0, false);
    for (const char* name : kContiguousSamples) {
        if (auto bytes = readMediaFixture(name))
            addFile(card, name, *bytes, 4'096, true);
    }
    // A movie written in two fragments with a photo between them: the movie's boxes claim the photo's bytes.
    auto movie = readMediaFixture("nomexif_meta.mov");
    auto photo = readMediaFixture("exiftool_Canon1DmkIII.jpg");
    if (movie && photo && movie->size() > 262'144) {
        Bytes first(movie->begin(), movie->begin() + 262'144);
        Bytes second(movie->begin() + 262'144, movie->end());
        addFile(card, "nomexif_meta.mov (first half)", first, 32'768, false);
        // A different photo than the one placed above, or its digest would already be expected.
        Bytes edited = *photo;
        edited[100] ^= 0x01;
        addFile(card, "exiftool_Canon1DmkIII.jpg (edited)", edited, 0, true);
        // No file starts here: the second half is the movie's and holds no header of its own.
        card.files.emplace_back("nomexif_meta.mov (second half)", card.image.append(second, 512, 0));
    }
    card.image.resize(card.image.size() + 65'536);
    return card;
}

std::optional<FixtureCard> buildInterruptedRecordingsCard()
{
    constexpr int kRecordings = 20;
    constexpr std::size_t kSpacing = 32'768;
    // The file type box, then the media data.
    constexpr std::size_t kHeader = 28;
    constexpr std::size_t kMediaHeader = 8;
    auto movie = readMediaFixture("nomexif_meta.mp4");
    if (!movie || movie->size() < kHeader + kMediaHeader + kRecordings * kSpacing)
        return std::nullopt;
    FixtureCard card;
    for (int i = 0; i < kRecordings; ++i) {
        Bytes recording(movie->begin(), movie->begin() + kHeader);
        // A size of 0 is what the camera leaves until it writes the real size on stopping.
        const std::uint8_t mediaHeader[kMediaHeader] = {0, 0, 0, 0, 'm', 'd', 'a', 't'};
        recording.insert(recording.end(), mediaHeader, mediaHeader + kMediaHeader);
        // Each recording's frames are a different stretch of the sample's, so no two are alike.
        auto frames = movie->begin() + static_cast<std::ptrdiff_t>(kHeader + kMediaHeader + i * kSpacing);
        recording.insert(recording.end(), frames, frames + static_cast<std::ptrdiff_t>(kSpacing - recording.size()));
        addFile(card, "recording " + std::to_string(i + 1), recording, 0, true);
    }
    return card;
}

std::optional<FixtureCard> buildCutRawCard()
{
    constexpr int kFiles = 100;
    constexpr std::int64_t kSpacing = 65'536;
    auto dng = readMediaFixture("exiv2_IMG_1361.dng");
    if (!dng)
        return std::nullopt;
    const std::string stamp = "2020:12:29 14:24:45";
    auto at = std::search(dng->begin(), dng->end(), stamp.begin(), stamp.end());
    if (at == dng->end() || dng->size() > static_cast<std::size_t>(kSpacing))
        return std::nullopt;
    FixtureCard card;
    for (int i = 0; i < kFiles; ++i) {
        Bytes copy = *dng;
        char minutes[6];
        std::snprintf(minutes, sizeof minutes, "%02d:%02d", i / 60, i % 60);
        std::memcpy(&copy[static_cast<std::size_t>(at - dng->begin()) + 14], minutes, 5);
        std::int64_t gap = i == 0 ? 0 : kSpacing - (card.image.size() % kSpacing);
        // Its bytes up to the next file are unknown to the scan, so none is expected byte-exact.
        addFile(card, "cut DNG " + std::to_string(i + 1), copy, gap % kSpacing, false);
    }
    card.image.resize(kFiles * kSpacing);
    return card;
}

}
