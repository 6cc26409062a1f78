/*
 * Tests PNGCarver's chunk walk on sparse sources that hold only the signature and chunk headers.
 * Each case carves at an offset and compares the find's length and confidence. ChunkLayout
 * advances its write position by each chunk's full size, so unstored data and CRCs still count
 * toward lengths. Other tests check that only the full 8-byte signature matches, and that a real
 * image is found whole inside a card image and kept up to a cut.
 */
#include "CarveKit/PNGCarver.hpp"

#include "CarverTestHelpers.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace png_carver_tests {

using namespace tarnwick;
using namespace tarnwick::testing_helpers;

namespace {

const Bytes kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Chunks laid out one after another in a sparse source; only the signature and chunk headers are stored.
class ChunkLayout : public SparseLayout {
public:
    // Every layout opens with the signature at start, so a carve there sees a PNG.
    explicit ChunkLayout(std::int64_t start = 0) : SparseLayout(start) { raw(kSignature); }

    /// A chunk whose length field says `dataLength`; the layout moves on by 12 plus that length.
    ChunkLayout& chunk(std::string_view type, std::uint32_t dataLength)
    {
        Bytes bytes;
        appendU32(bytes, dataLength);
        appendText(bytes, type);
        // Only the 8 header bytes are stored, but the position moves on by 12 plus dataLength to
        // cover the data and the CRC.
        put(bytes, 12 + static_cast<std::int64_t>(dataLength));
        return *this;
    }
    ChunkLayout& raw(const Bytes& bytes)
    {
        put(bytes, static_cast<std::int64_t>(bytes.size()));
        return *this;
    }
};

struct Expected {
    std::int64_t length;
    Confidence confidence;
};

struct CarveCase {
    const char* name;
    std::function<std::unique_ptr<SparseByteReader>()> source;
    std::int64_t offset;
    std::optional<Expected> expected;
    // Cases override this to test the walk's bound.
    std::int64_t maxLength = PNGCarver::kDefaultMaxLength;
};

const Bytes kGarbage(16, 0xFF);

// Lengths sum the signature and whole chunks: 8 + (12 + 13) + (12 + 100) + 12 = 157 for IHDR,
// IDAT, IEND, and garbage after IEND is not counted. A walk that breaks after IHDR keeps what it
// has, e.g. 8 + 25 = 33, partial. A walk with no IHDR first, or with only the signature, gives no
// find, and one at an offset past the source end is cut there as partial.
const CarveCase kCarveCases[] = {
    {"HeaderDataEnd", [] { return ChunkLayout().chunk("IHDR", 13).chunk("IDAT", 100).chunk("IEND", 0).raw(kGarbage).source(); },
        0, Expected{157, Confidence::intact}},
    {"AtAnOffset", [] { return ChunkLayout(700).chunk("IHDR", 13).chunk("IDAT", 100).chunk("IEND", 0).source(); },
        700, Expected{157, Confidence::intact}},
    {"EndRightAfterSignature", [] { return ChunkLayout().chunk("IEND", 0).raw(kGarbage).source(); }, 0,
        Expected{20, Confidence::intact}},
    {"EndDataPastSource", [] { return ChunkLayout().chunk("IHDR", 13).chunk("IEND", 50).source(60); }, 0,
        Expected{60, Confidence::partial}},
    {"DataPastSource", [] { return ChunkLayout().chunk("IHDR", 13).chunk("IDAT", 100).source(80); }, 0,
        Expected{80, Confidence::partial}},
    {"DataPastSourceWithoutHeader", [] { return ChunkLayout().chunk("IDAT", 100).source(80); }, 0, std::nullopt},
    {"UnprintableTypeFirst", [] { return ChunkLayout().chunk("ID\x1F" "T", 10).chunk("IEND", 0).source(); }, 0,
        std::nullopt},
    {"UnprintableTypeAfterHeader",
        [] { return ChunkLayout().chunk("IHDR", 13).chunk("IDAT", 10).chunk("ID\x1F" "T", 10).chunk("IEND", 0).source(); },
        0, Expected{55, Confidence::partial}},
    {"LengthAboveMaxLengthAfterHeader",
        [] { return ChunkLayout().chunk("IHDR", 13).raw({0xFF, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T'}).raw(kGarbage).source(); },
        0, Expected{33, Confidence::partial}},
    {"ChunkHeaderCutBySourceEnd", [] { return ChunkLayout().chunk("IHDR", 13).raw({0, 0, 0}).source(); }, 0,
        Expected{33, Confidence::partial}},
    {"SignatureAlone", [] { return ChunkLayout().source(); }, 0, std::nullopt},
    // The walk stops once the next chunk header would pass offset + maxLength.
    {"WalkBoundedByMaxLength",
        [] { return ChunkLayout().chunk("IHDR", 13).chunk("IDAT", 100).chunk("IDAT", 100).chunk("IEND", 0).source(); },
        0, Expected{145, Confidence::partial}, 150},
    {"MaximumMaxLengthDoesNotOverflow",
        [] { return ChunkLayout(512).chunk("IHDR", 13).chunk("IEND", 0).source(); }, 512,
        Expected{45, Confidence::intact}, INT64_MAX},
};

class PNGCarveTest : public ::testing::TestWithParam<CarveCase> {};

TEST_P(PNGCarveTest, WalksChunks)
{
    const CarveCase& c = GetParam();
    auto source = c.source();
    // maxLength goes to the constructor; the carve starts at the case's offset, 700 or 512 where
    // the layout was shifted.
    auto candidate = PNGCarver(c.maxLength).carve(*source, c.offset);
    // A find must exist exactly when one is expected.
    ASSERT_EQ(candidate.has_value(), c.expected.has_value());
    if (!c.expected)
        return;
    EXPECT_EQ(*candidate, (CarvedCandidate{c.offset, c.expected->length, CarvedType::png, c.expected->confidence, false}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, PNGCarveTest, ::testing::ValuesIn(kCarveCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PNGCarverTest, MatchesTheWholeSignatureOnly)
{
    PNGCarver carver;
    EXPECT_EQ(carver.headerLength(), 8);
    EXPECT_TRUE(carver.matches(kSignature));
    // Seven of the eight bytes are not enough, and a wrong last byte fails too.
    Bytes seven(kSignature.begin(), kSignature.end() - 1);
    EXPECT_FALSE(carver.matches(seven));
    Bytes wrongLast = kSignature;
    wrongLast.back() = 0x0D;
    EXPECT_FALSE(carver.matches(wrongLast));
}

TEST(PNGCarverTest, RealImageWholeAndCut)
{
    Bytes file;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(file, "exiv2_ReaganSmallPng.png");
    const std::int64_t fileSize = static_cast<std::int64_t>(file.size());

    // Random filler surrounds the file, and 512 more bytes follow it, so the find must stop at
    // IEND rather than at the image's end.
    test::DiskImageBuilder image(0, test::Filler::random);
    image.place(2048, file);
    image.resize(image.size() + 512);
    EXPECT_EQ(PNGCarver().carve(*image.reader(), 2048), (CarvedCandidate{2048, fileSize, CarvedType::png, Confidence::intact, false}));

    // Cut inside the image data: everything up to the cut is kept.
    DataByteReader cut(test::truncated(file, 30'000));
    // A cut at 30'000 bytes keeps all 30'000 as a partial find.
    EXPECT_EQ(PNGCarver().carve(cut, 0), (CarvedCandidate{0, 30'000, CarvedType::png, Confidence::partial, false}));
}

}

}  // namespace png_carver_tests
