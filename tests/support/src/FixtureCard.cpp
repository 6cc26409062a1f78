#include "TestSupport/FixtureCard.hpp"

#include "CarveKit/ContentHash.hpp"
#include "TestSupport/Fixtures.hpp"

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

}

std::optional<FixtureCard> buildFixtureCard()
{
    auto rw2 = readMediaFixture("exiftool_Panasonic.rw2");
    if (!rw2)
        return std::nullopt;
    FixtureCard card;
    auto add = [&](const std::string& name, ByteSpan bytes, std::int64_t gap, bool expected) {
        card.files.emplace_back(name, card.image.append(bytes, 512, gap));
        if (expected)
            card.expectedHashes.insert(ContentHash::sha256Hex(bytes));
    };
    add("exiftool_Panasonic.rw2", *rw2, 0, false);
    for (const char* name : kContiguousSamples) {
        if (auto bytes = readMediaFixture(name))
            add(name, *bytes, 4'096, true);
    }
    // A movie written in two fragments with a photo between them: the movie's boxes claim the photo's bytes.
    auto movie = readMediaFixture("nomexif_meta.mov");
    auto photo = readMediaFixture("exiftool_Canon1DmkIII.jpg");
    if (movie && photo && movie->size() > 262'144) {
        Bytes first(movie->begin(), movie->begin() + 262'144);
        Bytes second(movie->begin() + 262'144, movie->end());
        add("nomexif_meta.mov (first half)", first, 32'768, false);
        // A different photo than the one placed above, or its digest would already be expected.
        Bytes edited = *photo;
        edited[100] ^= 0x01;
        add("exiftool_Canon1DmkIII.jpg (edited)", edited, 0, true);
        add("nomexif_meta.mov (second half)", second, 0, false);
    }
    card.image.resize(card.image.size() + 65'536);
    return card;
}

}
