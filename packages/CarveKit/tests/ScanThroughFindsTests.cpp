#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/RecoveryScorer.hpp"
#include "CarveKit/Scanner.hpp"

#include "TestSupport/FixtureCard.hpp"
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

std::vector<CarvedCandidate> scanAll(ByteReader& reader)
{
    Scanner scanner(DefaultCarvers::make());
    return scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });
}

TEST(FixtureCardScanTest, FilesInsideAClaimedLengthComeBackByteExact)
{
    auto card = test::buildFixtureCard();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    auto reader = card->image.reader();
    RecoveryScorer scorer(RecoveryScorer::defaultCarvers(), ScanConfig::defaultConfig());
    RecoveryReport report = scorer.score(*reader, card->expectedHashes, nullptr, [] { return false; });

    EXPECT_EQ(report.matchedCount, report.expectedCount);
    for (std::size_t i = 0; i < report.candidates.size(); ++i)
        EXPECT_FALSE(report.missedHashes.contains(report.candidateHashes[i]));
    ASSERT_FALSE(report.candidates.empty());
    // The RW2 claims far more than its file had, and is kept as a find of its own.
    EXPECT_EQ(report.candidates[0].offset, 0);
    EXPECT_EQ(report.candidates[0].type, CarvedType::rw2);
    EXPECT_GT(report.candidates[0].length, 20'000'000);
}

TEST(FixtureCardScanTest, EveryProbeFindsWhatAFreshCarveFinds)
{
    auto card = test::buildFixtureCard();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    auto reader = card->image.reader();
    std::vector<CarvedCandidate> finds = scanAll(*reader);

    CarverList carvers = DefaultCarvers::make();
    std::vector<CarvedCandidate> fresh;
    for (std::int64_t offset = 0; offset < reader->size(); offset += 512) {
        if (auto find = freshCarve(carvers, *reader, offset))
            fresh.push_back(*find);
    }
    EXPECT_EQ(finds, fresh);
}

class HostileRegionScanTest : public ::testing::TestWithParam<int> {};

TEST_P(HostileRegionScanTest, FindsStayFewAndMatchAFreshCarve)
{
    constexpr std::int64_t kRegion = 1'048'576;
    test::HostileRegion region = test::hostileRegions(kRegion)[static_cast<std::size_t>(GetParam())];
    DataByteReader reader(region.bytes);
    std::vector<CarvedCandidate> finds = scanAll(reader);

    ASSERT_FALSE(finds.empty()) << region.name;
    // Thousands of probes walk into one structure; only the first few finds that run to its end are kept.
    std::int64_t toTheEnd = 0;
    std::int64_t bytes = 0;
    for (const CarvedCandidate& find : finds) {
        toTheEnd += find.endOffset() == kRegion ? 1 : 0;
        bytes += find.length;
    }
    EXPECT_LE(toTheEnd, Scanner::kMaxRepeatedFinds + 1) << region.name;
    EXPECT_LE(bytes, (Scanner::kMaxRepeatedFinds + 2) * kRegion) << region.name;
    CarverList carvers = DefaultCarvers::make();
    for (const CarvedCandidate& find : finds) {
        if (find.type == CarvedType::tiff)
            continue; // the scan's work allowance cuts these walks, so a fresh carve reaches further
        EXPECT_EQ(freshCarve(carvers, reader, find.offset), find) << region.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, HostileRegionScanTest, ::testing::Range(0, 4));

}

}  // namespace scan_through_finds_tests
