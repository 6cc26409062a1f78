/*
 * Tests the strip feeder with fake clocks, stub decoders and recording finders, and then with the
 * real and fake thumbnail services. Clocks tick in nanoseconds, and kMs turns table milliseconds
 * into ticks. Deliveries collects what reaches the sink from either thread. RecordingFinder stands
 * in for the preview search and records how many bytes it was shown. The cases cover rate
 * limiting, in-flight dropping, each source kind and decoder outcome, prefix clamping and real
 * decoding. They also cover the single "no strip" notice after the service fails and the tile's
 * equality and strip order.
 */
#include "ThumbnailKit/StripFeeder.hpp"

#include "ServiceOverride.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

namespace strip_feeder_tests {

using namespace tarnwick;
using Kind = ThumbnailClient::OutcomeKind;
using tarnwick::test::kBin;
using tarnwick::test::ProgramOverride;

namespace {

constexpr std::uint64_t kMs = 1'000'000;

/// What a feeder delivered, in order; nullopt entries are "no strip" notices.
class Deliveries {
public:
    // Guarded, because tiles arrive both on the test thread and on the feeder's queue.
    StripFeeder::Deliver sink()
    {
        return [this](std::optional<JustFoundTile> tile) {
            std::lock_guard guard(m_lock);
            m_items.push_back(std::move(tile));
        };
    }
    std::vector<std::optional<JustFoundTile>> items()
    {
        std::lock_guard guard(m_lock);
        return m_items;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> names;
        for (const auto& item : items())
            names.push_back(item ? item->name : "<none>");
        return names;
    }

private:
    std::mutex m_lock;
    std::vector<std::optional<JustFoundTile>> m_items;
};

/// The whole prefix stands for the embedded preview, and the length looked at is recorded.
struct RecordingFinder {
    // Shared, so the function still reports after a temporary finder is gone, as with
    // RecordingFinder().function().
    std::shared_ptr<std::atomic<std::size_t>> lastLength = std::make_shared<std::atomic<std::size_t>>(0);
    // The bytes are no real image; the stub decoders never read them.
    StripSource answer = StripSource::thumbnail(Bytes(16, 0xFF));

    StripLocator::PreviewFinder function() const
    {
        return [length = lastLength, answer = answer](CarvedType, std::span<const std::uint8_t> prefix) {
            *length = prefix.size();
            return answer;
        };
    }
};

// A decoder stub that always answers kind; an image answer carries a 180×120 image, so hasImage is
// true.
StripFeeder::Decoder answering(Kind kind)
{
    return [kind](std::span<const std::uint8_t>) {
        ThumbnailClient::Outcome outcome{kind, {}};
        if (kind == Kind::image)
            outcome.image = QImage(180, 120, QImage::Format_ARGB32_Premultiplied);
        return outcome;
    };
}

CarvedCandidate find(CarvedType type) { return CarvedCandidate{0, 1000, type, Confidence::intact, false}; }

// Each offer waits for the previous decode, so only the 125 ms limit decides.
struct RateCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, CarvedType>> offers; // milliseconds, type
    std::vector<std::string> delivered;                       // offer index as name
};

// The limit counts from the last accepted offer. In HundredThirtyMsAccepted, 1130 − 1000 = 130 ≥
// 125 passes even though 1100 was dropped. In UndecodedTypesCountToo, png at 1000 passes and jpeg
// at 1050 is dropped. mp4 at 1130 passes (130 after 1000), tiff at 1200 is dropped (70 after 1130)
// and jpeg at 1260 passes (130 after 1130).
const RateCase kRateCases[] = {
    {"HundredMsApartDropped", {{1000, CarvedType::jpeg}, {1100, CarvedType::jpeg}}, {"0"}},
    {"HundredThirtyMsAccepted", {{1000, CarvedType::jpeg}, {1100, CarvedType::jpeg}, {1130, CarvedType::jpeg}},
     {"0", "2"}},
    {"ExactlyTheIntervalAccepted", {{1000, CarvedType::jpeg}, {1125, CarvedType::jpeg}}, {"0", "1"}},
    {"DroppedOfferDoesNotMoveTheLimit",
     {{1000, CarvedType::jpeg}, {1100, CarvedType::jpeg}, {1200, CarvedType::jpeg}},
     {"0", "2"}},
    {"UndecodedTypesCountToo",
     {{1000, CarvedType::png}, {1050, CarvedType::jpeg}, {1130, CarvedType::mp4}, {1200, CarvedType::tiff},
      {1260, CarvedType::jpeg}},
     {"0", "2", "4"}},
};

class StripFeederRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(StripFeederRateTest, AcceptsOneFindPerInterval)
{
    const RateCase& c = GetParam();
    std::atomic<std::uint64_t> now{0};
    Deliveries deliveries;
    RecordingFinder finder;
    StripFeeder feeder(answering(Kind::image), deliveries.sink(), finder.function(), [&now] { return now.load(); });
    const Bytes bytes(100, 0);
    for (std::size_t i = 0; i < c.offers.size(); ++i) {
        // Set before the offer, which reads the clock itself.
        now = c.offers[i].first * kMs;
        feeder.offer(find(c.offers[i].second), bytes, std::to_string(i));
        feeder.waitUntilIdle();
    }
    EXPECT_EQ(deliveries.names(), c.delivered);
}

INSTANTIATE_TEST_SUITE_P(Offers, StripFeederRateTest, ::testing::ValuesIn(kRateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StripFeederTest, UndecodedTypesGiveAPlaceholderTileOnTheCallingThread)
{
    // These types have no prefix length, so the tile is delivered before offer returns, with no
    // wait.
    for (CarvedType type : {CarvedType::png, CarvedType::mp4, CarvedType::tiff, CarvedType::cr2}) {
        std::thread::id deliveredOn;
        bool hasImage = true;
        StripFeeder feeder(
            answering(Kind::image),
            [&](std::optional<JustFoundTile> tile) {
                deliveredOn = std::this_thread::get_id();
                hasImage = tile && tile->hasImage();
            },
            RecordingFinder().function(), [] { return 1000 * kMs; });
        feeder.offer(find(type), Bytes(10, 0), "a");
        EXPECT_EQ(deliveredOn, std::this_thread::get_id()) << rawValue(type);
        EXPECT_FALSE(hasImage) << rawValue(type);
    }
}

TEST(StripFeederTest, OffersWhileADecodeIsInFlightAreDropped)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::uint64_t> now{1000 * kMs};
    Deliveries deliveries;
    StripFeeder feeder(
        [released](std::span<const std::uint8_t>) {
            released.wait();
            return ThumbnailClient::Outcome{Kind::undecodable, {}};
        },
        deliveries.sink(), RecordingFinder().function(), [&now] { return now.load(); });

    // The decode blocks on released, keeping inFlight set for the next two offers.
    feeder.offer(find(CarvedType::jpeg), Bytes(10, 0), "slow");
    now = 2000 * kMs;
    // A png needs no decode, yet it is dropped while the jpeg decode is pending.
    feeder.offer(find(CarvedType::png), Bytes(10, 0), "dropped png");
    now = 3000 * kMs;
    feeder.offer(find(CarvedType::jpeg), Bytes(10, 0), "dropped jpeg");
    // Letting the decode finish delivers "slow" as a placeholder (undecodable) and clears
    // inFlight.
    release.set_value();
    feeder.waitUntilIdle();
    now = 4000 * kMs;
    // The png tile is delivered synchronously, so it can be checked without waiting.
    feeder.offer(find(CarvedType::png), Bytes(10, 0), "after");
    EXPECT_EQ(deliveries.names(), (std::vector<std::string>{"slow", "after"}));
}

// What becomes of a JPEG find for each locator answer and decoder outcome.
struct SourceCase {
    const char* name;
    StripSource source;
    std::optional<Kind> decoder; // none: the feeder has no decoder
    bool tile;
    bool image;
};

// skip is the only source that delivers nothing. Every other row gives a tile, with an image only
// when a decoder answers image.
const SourceCase kSourceCases[] = {
    {"PreviewDecoded", StripSource::thumbnail(Bytes(8, 1)), Kind::image, true, true},
    {"PreviewUndecodable", StripSource::thumbnail(Bytes(8, 1)), Kind::undecodable, true, false},
    {"PreviewWithoutDecoder", StripSource::thumbnail(Bytes(8, 1)), std::nullopt, true, false},
    {"NoPreview", StripSource::placeholder(), Kind::image, true, false},
    {"PreviewBeyondPrefix", StripSource::skip(), Kind::image, false, false},
};

class StripFeederSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(StripFeederSourceTest, MakesTheTileTheSourceCallsFor)
{
    const SourceCase& c = GetParam();
    Deliveries deliveries;
    RecordingFinder finder;
    finder.answer = c.source;
    std::optional<StripFeeder::Decoder> decoder;
    if (c.decoder)
        decoder = answering(*c.decoder);
    // A constant 1000 ms is 1000 ms past the initial lastAccepted of 0, so the single offer passes
    // the limit.
    StripFeeder feeder(decoder, deliveries.sink(), finder.function(), [] { return 1000 * kMs; });
    feeder.offer(find(CarvedType::jpeg), Bytes(10, 0), "find.jpeg");
    feeder.waitUntilIdle();
    const auto items = deliveries.items();
    ASSERT_EQ(items.size(), c.tile ? 1u : 0u);
    if (c.tile) {
        ASSERT_TRUE(items[0]);
        EXPECT_EQ(items[0]->name, "find.jpeg");
        EXPECT_EQ(items[0]->hasImage(), c.image);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StripFeederSourceTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StripFeederTest, SearchesOnlyTheTypesPrefix)
{
    struct Row {
        CarvedType type;
        std::size_t handed;
        std::size_t searched;
    };
    // Each row's searched length is the smaller of the handed length and prefixLength.
    for (const Row& row : {Row{CarvedType::jpeg, 100'000, 65'536}, Row{CarvedType::jpeg, 1'000, 1'000},
                           Row{CarvedType::cr3, 1'000'000, 737'280}}) {
        RecordingFinder finder;
        // The finder runs inside offer on this thread, so lastLength can be read without waiting.
        StripFeeder feeder(std::nullopt, [](auto) {}, finder.function(), [] { return 1000 * kMs; });
        feeder.offer(find(row.type), Bytes(row.handed, 0), "a");
        EXPECT_EQ(finder.lastLength->load(), row.searched) << rawValue(row.type) << " " << row.handed;
    }
    // Every other carved type has a prefix length of zero, so no other type is searched.
    for (CarvedType type : kAllCarvedTypes) {
        if (type != CarvedType::jpeg && type != CarvedType::cr3) {
            EXPECT_EQ(StripLocator::prefixLength(type), 0) << rawValue(type);
        }
    }
}

TEST(StripFeederTest, RealServiceDecodesAPreviewIntoASmallTile)
{
    ProgramOverride real(kBin / "tarnwick-thumbnail-service");
    // The long answer timeout keeps a loaded machine from marking the real service down.
    auto client = std::make_shared<ThumbnailClient>(ThumbnailKit::serviceName, std::chrono::milliseconds(60'000));
    Deliveries deliveries;
    StripFeeder feeder(client, deliveries.sink(),
                       [](CarvedType, std::span<const std::uint8_t> prefix) {
                           return StripSource::thumbnail(Bytes(prefix.begin(), prefix.end()));
                       });
    const Bytes preview = test::encodeJpeg(320, 240);
    // The JPEG must fit in jpeg's 65,536-byte prefix, or the finder would see only part of it.
    ASSERT_LE(preview.size(), 65'536u);
    feeder.offer(find(CarvedType::jpeg), preview, "photo.jpeg");
    feeder.waitUntilIdle();
    const auto items = deliveries.items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0] && items[0]->hasImage());
    EXPECT_EQ(items[0]->image.width(), 180);
    // The 320×240 preview keeps its 4:3 shape at 180 wide: 240 × 180 / 320 = 135.
    EXPECT_EQ(items[0]->image.height(), 135);
}

// The real finder on camera files: an embedded preview, none, or one that lies past the bytes handed over.
struct LocateCase {
    const char* name;
    const char* file;
    CarvedType type;
    std::size_t handed;
    StripSource::Kind kind;
};

const LocateCase kLocateCases[] = {
    {"JpegExifThumbnail", "nomexif_exif.jpg", CarvedType::jpeg, 65'536, StripSource::Kind::thumbnail},
    {"JpegWithoutThumbnail", "nomexif_broken.jpg", CarvedType::jpeg, 65'536, StripSource::Kind::placeholder},
    {"JpegThumbnailPastPrefix", "mei_HTC_One_M8.jpg", CarvedType::jpeg, 20'000, StripSource::Kind::skip},
    {"Cr3Thumbnail", "nomexif_canon-r6.cr3", CarvedType::cr3, 737'280, StripSource::Kind::thumbnail},
    {"StrippedCr3", "exiftool_CanonRaw.cr3", CarvedType::cr3, 737'280, StripSource::Kind::placeholder},
    {"Cr3ThumbnailPastPrefix", "nomexif_canon-r6.cr3", CarvedType::cr3, 4'096, StripSource::Kind::skip},
    // Only jpeg and cr3 are searched, whatever the bytes hold.
    {"TiffNotSearched", "nomexif_exif.jpg", CarvedType::tiff, 65'536, StripSource::Kind::placeholder},
};

class StripLocatorTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(StripLocatorTest, MapsThePrefixScan)
{
    const LocateCase& c = GetParam();
    Bytes file;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(file, c.file);
    // With no finder argument, locate uses its default finder on at most handed bytes.
    const StripSource source =
        StripLocator::locate(c.type, std::span(file).first(std::min(file.size(), c.handed)));
    ASSERT_EQ(source.kind, c.kind);
    if (c.kind == StripSource::Kind::thumbnail) {
        // A found preview begins with the JPEG start-of-image marker, FF D8.
        ASSERT_GE(source.bytes.size(), 4u);
        EXPECT_EQ(source.bytes[0], 0xFF);
        EXPECT_EQ(source.bytes[1], 0xD8);
    } else {
        // Placeholder and skip sources carry no bytes.
        EXPECT_TRUE(source.bytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StripLocatorTest, ::testing::ValuesIn(kLocateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The default feeder, the real service and a whole camera file as the scan hands it over.
struct CameraFileCase {
    const char* name;
    const char* file;
    CarvedType type;
};

const CameraFileCase kCameraFileCases[] = {
    {"SamsungJpeg", "exiv2_exiv2-bug2565.jpg", CarvedType::jpeg},
    {"VivoJpeg", "nomexif_exif.jpg", CarvedType::jpeg},
    {"CanonR6Cr3", "nomexif_canon-r6.cr3", CarvedType::cr3},
    {"CanonR6PrunedCr3", "exiv2_Canon-R6-pruned.CR3", CarvedType::cr3},
};

class StripFeederCameraFileTest : public ::testing::TestWithParam<CameraFileCase> {};

TEST_P(StripFeederCameraFileTest, EmbeddedPreviewArrivesAsASmallTile)
{
    const CameraFileCase& c = GetParam();
    Bytes file;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(file, c.file);
    ProgramOverride real(kBin / "tarnwick-thumbnail-service");
    auto client = std::make_shared<ThumbnailClient>(ThumbnailKit::serviceName, std::chrono::milliseconds(60'000));
    Deliveries deliveries;
    // The default finder and clock, as the application builds the feeder.
    StripFeeder feeder(client, deliveries.sink());
    feeder.offer(find(c.type), file, "find");
    feeder.waitUntilIdle();
    const auto items = deliveries.items();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0] && items[0]->hasImage());
    const QImage& image = items[0]->image;
    EXPECT_GT(std::min(image.width(), image.height()), 0);
    // Whatever the camera's preview size, the tile's longer side stays within maxPixel.
    EXPECT_LE(std::max(image.width(), image.height()), ThumbnailKit::maxPixel);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StripFeederCameraFileTest, ::testing::ValuesIn(kCameraFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A service that is down ends the strip once; later finds, decoded or not, make no tile.
class StripFeederServiceDownTest : public ::testing::TestWithParam<const char*> {};

TEST_P(StripFeederServiceDownTest, DeliversOneNoStripNoticeThenNothing)
{
    // ProgramOverride also sets a 3000 ms fake delay, well past the client's default 500 ms
    // timeout.
    ProgramOverride fake(kBin / "tarnwick-thumbnail-service-fake", GetParam());
    auto client = std::make_shared<ThumbnailClient>(ThumbnailKit::serviceName);
    std::atomic<std::uint64_t> now{1000 * kMs};
    Deliveries deliveries;
    StripFeeder feeder(client, deliveries.sink(), RecordingFinder().function(), [&now] { return now.load(); });
    // Each offer is waited on and then spaced a second apart, so only disabled can stop the later
    // finds; even the png, which needs no decode, gives no tile.
    for (CarvedType type : {CarvedType::jpeg, CarvedType::cr3, CarvedType::png, CarvedType::jpeg}) {
        feeder.offer(find(type), Bytes(100, 0), "x");
        feeder.waitUntilIdle();
        now += 1000 * kMs;
    }
    const auto items = deliveries.items();
    ASSERT_EQ(items.size(), 1u);
    // The first jpeg's serviceDown produces the single nullopt notice.
    EXPECT_FALSE(items[0].has_value());
}

INSTANTIATE_TEST_SUITE_P(Fakes, StripFeederServiceDownTest,
                         ::testing::Values("crash", "exit-at-start", "silent"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Hyphens are removed because test names must not contain them.
                             std::erase(name, '-');
                             return name;
                         });

TEST(JustFoundTileTest, EqualityFollowsIdAndImagePresence)
{
    // Each tile gets a fresh id, so equal names still make unequal tiles.
    const JustFoundTile first("a.jpeg", CarvedType::jpeg);
    const JustFoundTile second("a.jpeg", CarvedType::jpeg);
    EXPECT_NE(first, second);
    JustFoundTile copy = first;
    EXPECT_EQ(copy, first);
    copy.image = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(copy, first);
    // Equality looks at whether an image is present, not at its pixels: swapping one image for
    // another keeps copies equal.
    JustFoundTile repainted = copy;
    repainted.image = QImage(8, 8, QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(repainted, copy);
}

TEST(JustFoundTileTest, StripKeepsTheTwelveNewestFirst)
{
    std::vector<JustFoundTile> strip;
    // With keep at 12, the two oldest of 14 inserts, "0" and "1", are trimmed off the end.
    for (int i = 0; i < 14; ++i)
        insertNewest(strip, JustFoundTile(std::to_string(i), CarvedType::jpeg));
    ASSERT_EQ(strip.size(), StripFeeder::keep);
    EXPECT_EQ(strip.front().name, "13");
    EXPECT_EQ(strip.back().name, "2");
}

} // namespace

}  // namespace strip_feeder_tests
