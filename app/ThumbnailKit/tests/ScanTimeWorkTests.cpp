/*
 * Runs ScanTimeWork::process over three finds with one registry. Two copies of a dated Nikon JPEG
 * get the same metadata name, so the second is numbered. An undated synthetic JPEG falls back to a
 * name built from its scan index. Only the finds given a feeder reach the strip, and they reach it
 * under their unique names.
 */
#include "ThumbnailKit/ScanTimeWork.hpp"

#include "ThumbnailKit/StripFeeder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace scan_time_work_tests {

using namespace tarnwick;

namespace {

// An intact JPEG candidate at offset with the given length.
CarvedCandidate jpegAt(std::int64_t offset, std::int64_t length)
{
    return CarvedCandidate{offset, length, CarvedType::jpeg, Confidence::intact, false};
}

TEST(ScanTimeWorkTest, NamesFindsUniquelyWithinTheScanAndOffersTheUniqueName)
{
    Bytes dated;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(dated, "mei_Nikon_D90.jpg");
    const Bytes undated = test::encodeJpeg(64, 48);

    std::mutex lock;
    std::vector<std::string> offered;
    // Every offer lands past the rate limit, so each find reaches the strip.
    std::uint64_t now = 0;
    StripFeeder feeder(
        std::optional<StripFeeder::Decoder>{},
        [&](std::optional<JustFoundTile> tile) {
            std::lock_guard guard(lock);
            offered.push_back(tile ? tile->name : "<none>");
        },
        {}, [&] { return now += StripFeeder::minInterval * 2; });

    NameRegistry registry;
    auto first = ScanTimeWork::process(jpegAt(0, 1000), dated, 1, registry, &feeder);
    // Waiting lets the queued task clear inFlight; otherwise the second offer would be dropped.
    feeder.waitUntilIdle();
    auto second = ScanTimeWork::process(jpegAt(4096, 1000), dated, 2, registry, &feeder);
    feeder.waitUntilIdle();
    // No feeder, so this find is named but never offered.
    auto third = ScanTimeWork::process(jpegAt(8192, 1000), undated, 3, registry, nullptr);

    EXPECT_EQ(first.name, "2011-04-25_015530_NIKON_D90.jpeg");
    EXPECT_EQ(second.name, "2011-04-25_015530_NIKON_D90_2.jpeg");
    ASSERT_TRUE(first.metadata.captureDate);
    EXPECT_EQ(first.metadata.cameraModel, std::optional<std::string>("NIKON D90"));
    EXPECT_FALSE(first.metadata.durationSeconds);
    // An undated find takes its number in the scan, whatever finds came before it.
    EXPECT_EQ(third.name, "Recovered_000003.jpeg");
    EXPECT_TRUE(third.metadata.isEmpty());
    // One registry entry per find: the clash took a numbered name instead of adding a duplicate.
    EXPECT_EQ(registry.used().size(), 3u);

    std::lock_guard guard(lock);
    EXPECT_EQ(offered, (std::vector<std::string>{first.name, second.name}));
}

}

}  // namespace scan_time_work_tests
