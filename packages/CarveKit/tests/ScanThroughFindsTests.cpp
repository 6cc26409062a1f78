#include "CarveKit/ContentHash.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/RecoveryScorer.hpp"
#include "CarveKit/Scanner.hpp"

#include "TestSupport/FixtureCard.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/HostileRegions.hpp"

#include <gtest/gtest.h>

namespace scan_through_finds_tests {

using namespace tarnwick;

namespace {

// What the carvers make at `offset` on their own, with no memory of earlier probes.
std::optional<CarvedCandidate> freshCarve(const CarverList& carvers, ByteReader& reader, std::int64_t offset)
{
    Bytes header = reader.read(offset, 16);
    for (const auto& carver : carvers) {
        if (!carver->matches(header))
            continue;
        if (auto find = carver->carve(reader, offset))
            return find;
    }
    return std::nullopt;
}

std::vector<CarvedCandidate> scanAll(ByteReader& reader, ScanConfig config = ScanConfig::defaultConfig())
{
    Scanner scanner(DefaultCarvers::make(), config);
    return scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });
}

std::int64_t claimedBytes(const std::vector<CarvedCandidate>& finds)
{
    std::int64_t bytes = 0;
    for (const CarvedCandidate& find : finds)
        bytes += find.length;
    return bytes;
}

// A scan's find is what a fresh carve makes there, except that a partial one may end early, where the
// next file begins.
void expectFreshCarves(const std::vector<CarvedCandidate>& finds, ByteReader& reader, const std::string& what)
{
    CarverList carvers = DefaultCarvers::make();
    for (const CarvedCandidate& find : finds) {
        auto fresh = freshCarve(carvers, reader, find.offset);
        ASSERT_TRUE(fresh) << what << " at " << find.offset;
        EXPECT_EQ(find.type, fresh->type) << what << " at " << find.offset;
        EXPECT_EQ(find.confidence, fresh->confidence) << what << " at " << find.offset;
        if (find.confidence == Confidence::intact)
            EXPECT_EQ(find.length, fresh->length) << what << " at " << find.offset;
        else
            EXPECT_LE(find.length, fresh->length) << what << " at " << find.offset;
    }
}

using CardBuilder = std::optional<test::FixtureCard> (*)();

struct CardCase {
    const char* name;
    CardBuilder build;
};

// The fixture card: files inside a stripped raw file's claimed length, a fragmented movie, a CR2 with its
// thumbnail, a raw file with its embedded preview, a multi-picture JPEG. Twenty interrupted recordings,
// each claiming the rest of the card. A hundred DNGs, each claiming 29 MB.
const CardCase kCards[] = {
    {"FixtureCard", test::buildFixtureCard},
    {"InterruptedRecordings", test::buildInterruptedRecordingsCard},
    {"CutRawFiles", test::buildCutRawCard},
};

class CardScanTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardScanTest, EveryFileOnceAndNothingElse)
{
    auto card = GetParam().build();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    auto reader = card->image.reader();
    RecoveryScorer scorer(RecoveryScorer::defaultCarvers(), ScanConfig::defaultConfig());
    RecoveryReport report = scorer.scoreFiles(*reader, card->expectedFiles, nullptr, [] { return false; });

    EXPECT_EQ(report.matchedCount, static_cast<std::ptrdiff_t>(card->expectedHashes.size()));
    EXPECT_EQ(report.candidateCount, static_cast<std::ptrdiff_t>(card->expectedFiles.size()));
    for (const CarvedCandidate& find : report.unmatchedCandidates)
        ADD_FAILURE() << "a find of no file: " << rawValue(find.type) << " at " << find.offset;
    for (const ExpectedFile& file : report.filesWithoutFind)
        ADD_FAILURE() << "no find at " << file.offset.value_or(-1);
    EXPECT_LE(claimedBytes(report.candidates), 2 * reader->size());
    expectFreshCarves(report.candidates, *reader, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardScanTest, ::testing::ValuesIn(kCards),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingsCardScanTest, AChanceJpegHeaderInARecordingDoesNotCutIt)
{
    auto card = test::buildInterruptedRecordingsCard();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    // Video data holds any byte sequence; here a start of image and one marker segment, then nothing more.
    const std::int64_t chance = 3 * 32'768 + 4096;
    const std::uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0x12};
    card->image.place(chance, header);
    std::vector<ExpectedFile> files = card->expectedFiles;
    files[3].sha256 = ContentHash::sha256Hex(ByteSpan(card->image.bytes()).subspan(3 * 32'768, 32'768));
    auto reader = card->image.reader();
    RecoveryScorer scorer(RecoveryScorer::defaultCarvers(), ScanConfig::defaultConfig());
    RecoveryReport report = scorer.scoreFiles(*reader, files, nullptr, [] { return false; });

    EXPECT_EQ(report.matchedCount, 20);
    ASSERT_EQ(report.unmatchedCandidates.size(), 1u);
    EXPECT_EQ(report.unmatchedCandidates[0].offset, chance);
    EXPECT_EQ(report.unmatchedCandidates[0].type, CarvedType::jpeg);
}

TEST(FixtureCardScanTest, AClaimedLengthKeepsItsFilesAndARawFileItsClaim)
{
    auto card = test::buildFixtureCard();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    auto reader = card->image.reader();
    std::vector<CarvedCandidate> finds = scanAll(*reader);
    ASSERT_FALSE(finds.empty());
    // The RW2 claims far more than its file had and fits on the card, so it is kept whole as a find of its
    // own, and the files inside that claim come back too.
    EXPECT_EQ(finds[0].offset, 0);
    EXPECT_EQ(finds[0].type, CarvedType::rw2);
    EXPECT_GT(finds[0].length, 20'000'000);
    EXPECT_GT(finds.size(), 15u);
}

// Each sample alone, probed at every byte: the pieces its structure places (Exif structures and thumbnails
// in marker segments, later pictures of an index, a CR3's metadata, thumbnail and preview, an image file's
// Exif item, a raw file's preview and maker notes) are not finds of their own.
class SamplePiecesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SamplePiecesTest, OneFindPerFile)
{
    auto bytes = test::readMediaFixture(GetParam());
    if (!bytes)
        GTEST_SKIP() << "the shared samples are absent";
    DataByteReader reader(*bytes);
    std::vector<CarvedCandidate> finds = scanAll(reader, ScanConfig(65'536, 1));
    ASSERT_EQ(finds.size(), 1u) << finds[1].offset;
    EXPECT_EQ(finds[0].offset, 0);
}

INSTANTIATE_TEST_SUITE_P(Samples, SamplePiecesTest,
    ::testing::Values("mei_Nikon_D90.jpg", "mei_Olympus_S760.jpg", "nomexif_broken.jpg", "exiv2_Canon-R6-pruned.CR3",
                      "nomexif_canon-r6.cr3", "exiftool_Panasonic.rw2", "rawtran_IMG_5952.CR2", "exiv2_IMG_3578.heic",
                      "mei_IMG_2927.HEIC", "exiv2_Canon.HIF"),
    [](const auto& info) {
        std::string name = info.param;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

class HostileRegionScanTest : public ::testing::TestWithParam<int> {};

TEST_P(HostileRegionScanTest, OneStructureProbedAgainIsNotMoreFinds)
{
    constexpr std::int64_t kRegion = 1'048'576;
    test::HostileRegion region = test::hostileRegions(kRegion)[static_cast<std::size_t>(GetParam())];
    DataByteReader reader(region.bytes);
    std::vector<CarvedCandidate> finds = scanAll(reader);

    // Thousands of probes walk into one structure; each probe that rejoins it is that structure again.
    EXPECT_LE(finds.size(), 4u) << region.name;
    EXPECT_LE(claimedBytes(finds), 2 * kRegion) << region.name;
    CarverList carvers = DefaultCarvers::make();
    for (const CarvedCandidate& find : finds) {
        if (find.type == CarvedType::tiff)
            continue; // the scan's work allowance cuts these walks, so a fresh carve reaches further
        auto fresh = freshCarve(carvers, reader, find.offset);
        ASSERT_TRUE(fresh) << region.name;
        EXPECT_EQ(find.type, fresh->type) << region.name;
        EXPECT_LE(find.length, fresh->length) << region.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, HostileRegionScanTest, ::testing::Range(0, 4));

}

}  // namespace scan_through_finds_tests
