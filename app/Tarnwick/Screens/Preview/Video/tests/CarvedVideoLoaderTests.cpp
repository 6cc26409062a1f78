/*
 * Tests for the loader that feeds a carved video to the player, and for the device that reads a
 * find as a random-access stream. Each test backs the loader with a `RecordingReader` of known
 * bytes and a `FakeRequest` that only counts what it is given. A test calls
 * `shouldWaitForLoading`, or the device's `seek` and `read`, and then checks three things: the
 * exact reads the source saw, the bytes handed over, and whether the request finished, failed or
 * was left alone. Reads are kept in absolute source offsets, so the range cases shift their
 * expected reads by the find's offset.
 */
#include "VideoPlayback/CarvedVideoDevice.hpp"
#include "VideoPlayback/CarvedVideoLoader.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick::carved_video_loader_tests {
namespace {

// One read the source saw, compared whole so a test can assert the exact sequence of reads.
struct Read {
    std::int64_t at;
    std::int64_t length;
    bool operator==(const Read&) const = default;
};

/// A source of `size` bytes whose byte at i is i mod 251; records every read and can fail from a given read on.
class RecordingReader final : public ByteReader {
public:
    // A `failFromRead` of -1 never fails; n lets the first n reads succeed and makes every later
    // read throw.
    explicit RecordingReader(std::int64_t size, int failFromRead = -1) : m_size(size), m_failFromRead(failFromRead) { }

    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // The lock lets reads be recorded and listed from different threads.
        std::lock_guard lock(m_mutex);
        // The read is recorded before any failure or empty result, so failed and past-the-end
        // reads still show up in `reads()`.
        m_reads.push_back({at, length});
        // With `failFromRead` 2, the third read makes the size 3, which is greater than 2, so it
        // throws.
        if (m_failFromRead >= 0 && static_cast<int>(m_reads.size()) > m_failFromRead)
            throw ByteReaderError::readFailed(at, 5);
        // A read at or past the end gives no bytes; this is the empty read that
        // `EmptyReadFailsAndCancelledRequestIsAbandoned` relies on.
        if (at >= m_size || length <= 0)
            return {};
        // A read that runs past the end is cut short: at 90 with length 20 on a 100-byte source
        // gives 10 bytes.
        Bytes bytes(static_cast<std::size_t>(std::min(length, m_size - at)));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>((at + static_cast<std::int64_t>(i)) % 251);
        return bytes;
    }
    std::vector<Read> reads()
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    std::int64_t m_size;
    int m_failFromRead;
    std::mutex m_mutex;
    std::vector<Read> m_reads;
};

// Inputs are the public fields above `information`. What the loader did is recorded in the fields
// from `information` on.
class FakeRequest final : public VideoLoadingRequest {
public:
    bool contentInformation = false;
    bool dataRequest = true;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t current = 0;
    bool toEnd = false;
    // When not -1, the request reports itself cancelled once this many responses have arrived.
    int cancelAfterResponses = -1;

    std::optional<VideoContentInformation> information;
    std::int64_t received = 0;
    int responses = 0;
    bool finished = false;
    std::optional<int> error;

    bool wantsContentInformation() const override { return contentInformation; }
    void setContentInformation(const VideoContentInformation& value) override { information = value; }
    bool hasDataRequest() const override { return dataRequest; }
    std::int64_t requestedOffset() const override { return offset; }
    std::int64_t requestedLength() const override { return length; }
    std::int64_t currentOffset() const override { return current; }
    bool requestsAllDataToEndOfResource() const override { return toEnd; }
    void respond(Bytes bytes) override
    {
        // Only the byte count is kept; content is checked through the device test instead.
        received += static_cast<std::int64_t>(bytes.size());
        ++responses;
    }
    // With `cancelAfterResponses` 1, the first response makes the request cancelled, so the loader
    // sees it before asking for a second piece.
    bool isCancelled() const override { return cancelAfterResponses >= 0 && responses >= cancelAfterResponses; }
    void finishLoading() override { finished = true; }
    void finishLoadingWithError(int code) override { error = code; }
};

constexpr std::int64_t kMiB = CarvedVideoLoader::kReadPiece;

struct RangeCase {
    const char* name;
    std::int64_t findLength;
    std::int64_t offset;
    std::int64_t length;
    std::int64_t current;
    bool toEnd;
    // The expected reads are given relative to the find's start, and `length` is the count asked
    // of the source.
    std::vector<Read> reads; // relative to the find's start
    std::int64_t received;
};

// `ToEndInPieces` asks from 10,000,000 to the end, which is 2 pieces plus 5 bytes, so the reads
// are kMiB, kMiB, then 5. `ResumesAtCurrentOffset` skips the 500 bytes already delivered (100 to
// 600) and reads 600 to 1100. `CutAtFindLength` clips 900+500 to the find's 1000 bytes.
const RangeCase kRangeCases[] = {
    {"FirstTwoBytesOfLargeVideo", 500'000'000, 0, 2, 0, false, {{0, 2}}, 2},
    {"ToEndInPieces", 10'000'000 + 2 * kMiB + 5, 10'000'000, 0, 0, true,
     {{10'000'000, kMiB}, {10'000'000 + kMiB, kMiB}, {10'000'000 + 2 * kMiB, 5}}, 2 * kMiB + 5},
    {"ResumesAtCurrentOffset", 1'000'000, 100, 1000, 600, false, {{600, 500}}, 500},
    {"CutAtFindLength", 1000, 900, 500, 0, false, {{900, 100}}, 100},
    {"StartAtLengthReadsNothing", 1000, 1000, 10, 0, false, {}, 0},
    {"StartPastLengthReadsNothing", 1000, 5000, 10, 0, false, {}, 0},
};

class CarvedVideoLoaderRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CarvedVideoLoaderRangeTest, ReadsTheRequestedRangeOfTheFind)
{
    const RangeCase& c = GetParam();
    // A non-zero find offset proves reads are shifted into the source rather than taken from zero.
    constexpr std::int64_t kFindOffset = 4096;
    auto reader = std::make_shared<RecordingReader>(kFindOffset + c.findLength);
    CarvedVideoLoader loader(reader, CarvedCandidate{kFindOffset, c.findLength, CarvedType::mp4});
    FakeRequest request;
    request.offset = c.offset;
    request.length = c.length;
    request.current = c.current;
    request.toEnd = c.toEnd;

    EXPECT_TRUE(loader.shouldWaitForLoading(request));

    std::vector<Read> expected;
    for (auto read : c.reads)
        expected.push_back({kFindOffset + read.at, read.length});
    EXPECT_EQ(reader->reads(), expected);
    EXPECT_EQ(request.received, c.received);
    EXPECT_TRUE(request.finished);
    EXPECT_FALSE(request.error);
}

INSTANTIATE_TEST_SUITE_P(Ranges, CarvedVideoLoaderRangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CarvedVideoLoaderTest, AnnouncesTypeLengthAndRangeAccess)
{
    // One reader serves both loaders; the final check proves that announcing content information
    // alone reads nothing.
    auto reader = std::make_shared<RecordingReader>(1 << 20);
    for (auto [type, expected] : {std::pair{CarvedType::mov, "video/quicktime"}, std::pair{CarvedType::mp4, "video/mp4"}}) {
        CarvedVideoLoader loader(reader, CarvedCandidate{0, 777, type});
        FakeRequest request;
        request.contentInformation = true;
        // No data is asked, so only the type, the find's length and range support can be
        // delivered.
        request.dataRequest = false;
        loader.shouldWaitForLoading(request);
        ASSERT_TRUE(request.information);
        EXPECT_EQ(request.information->contentType, expected);
        EXPECT_EQ(request.information->contentLength, 777);
        EXPECT_TRUE(request.information->byteRangeAccessSupported);
        EXPECT_TRUE(request.finished);
    }
    EXPECT_TRUE(reader->reads().empty());
}

TEST(CarvedVideoLoaderTest, FailedReadEndsTheRequestAfterTheBytesHandedOver)
{
    // The first two pieces succeed and the third throws. The request keeps the 2 pieces already
    // handed over, gets the decode error and is never marked finished.
    auto reader = std::make_shared<RecordingReader>(10 * kMiB, 2);
    CarvedVideoLoader loader(reader, CarvedCandidate{0, 10 * kMiB, CarvedType::mp4});
    FakeRequest request;
    request.toEnd = true;
    loader.shouldWaitForLoading(request);
    EXPECT_EQ(request.received, 2 * kMiB);
    EXPECT_EQ(request.error, CarvedVideoLoader::kCannotDecodeRawData);
    EXPECT_FALSE(request.finished);
}

TEST(CarvedVideoLoaderTest, EmptyReadFailsAndCancelledRequestIsAbandoned)
{
    // The source ends before the find does: the read past its end comes back empty.
    auto shortReader = std::make_shared<RecordingReader>(kMiB);
    // The find claims 3 pieces but the source holds 1. The second read comes back empty and is
    // treated as a failure, not as the end.
    CarvedVideoLoader cut(shortReader, CarvedCandidate{0, 3 * kMiB, CarvedType::mp4});
    FakeRequest toEnd;
    toEnd.toEnd = true;
    cut.shouldWaitForLoading(toEnd);
    EXPECT_EQ(toEnd.received, kMiB);
    EXPECT_EQ(toEnd.error, CarvedVideoLoader::kCannotDecodeRawData);

    auto reader = std::make_shared<RecordingReader>(10 * kMiB);
    CarvedVideoLoader loader(reader, CarvedCandidate{0, 10 * kMiB, CarvedType::mp4});
    FakeRequest cancelled;
    cancelled.toEnd = true;
    // A cancelled request gets neither finish nor error, and only one read is made.
    cancelled.cancelAfterResponses = 1;
    loader.shouldWaitForLoading(cancelled);
    EXPECT_EQ(reader->reads().size(), 1u);
    EXPECT_FALSE(cancelled.finished);
    EXPECT_FALSE(cancelled.error);
}

TEST(CarvedVideoLoaderTest, AssetUrlIsPrivateSchemeWithUpperCaseIdAndExtension)
{
    // The id is used as given, followed by a dot and the extension.
    EXPECT_EQ(CarvedVideoLoader::assetUrl("0A1B-C2", "mov"), "tarnwick-carved://item/0A1B-C2.mov");
}

TEST(CarvedVideoDeviceTest, ServesAnyRangeOfTheFindAndFetchesAhead)
{
    constexpr std::int64_t kFindOffset = 512;
    const std::int64_t length = 3 * kMiB + 100;
    auto reader = std::make_shared<RecordingReader>(kFindOffset + length);
    auto loader = std::make_shared<CarvedVideoLoader>(reader, CarvedCandidate{kFindOffset, length, CarvedType::mov});
    CarvedVideoDevice device(loader);
    // The device's size is the find's length, not the source's.
    EXPECT_EQ(device.size(), length);
    EXPECT_FALSE(device.isSequential());

    // A read across a piece boundary is filled whole, byte for byte from the find's offset on.
    ASSERT_TRUE(device.seek(kMiB - 10));
    // The range starts 10 bytes before one piece boundary, so the 20 bytes span two pieces.
    QByteArray across = device.read(20);
    ASSERT_EQ(across.size(), 20);
    for (int i = 0; i < across.size(); ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(across[i]), (kFindOffset + kMiB - 10 + i) % 251) << i;

    // The end of the find: a short read, then nothing.
    ASSERT_TRUE(device.seek(length - 4));
    // 4 bytes remain before the end of the find, so a 100-byte read gives 4 and the next gives
    // none.
    EXPECT_EQ(device.read(100).size(), 4);
    EXPECT_EQ(device.read(100).size(), 0);
    EXPECT_TRUE(device.atEnd());
    EXPECT_FALSE(device.readFailed());

    // Every source read stays within one piece and inside the find, whatever the device fetched.
    for (auto read : reader->reads()) {
        EXPECT_LE(read.length, kMiB);
        EXPECT_GE(read.at, kFindOffset);
        EXPECT_LE(read.at + read.length, kFindOffset + length);
    }
}

TEST(CarvedVideoDeviceTest, FailingSourceReadsAsEnded)
{
    // A `failFromRead` of 0 makes even the first read throw.
    auto reader = std::make_shared<RecordingReader>(4 * kMiB, 0);
    auto loader = std::make_shared<CarvedVideoLoader>(reader, CarvedCandidate{0, 4 * kMiB, CarvedType::mp4});
    CarvedVideoDevice device(loader);
    // A failed read looks like the end of data to the caller; `readFailed` is what tells the two
    // apart.
    EXPECT_EQ(device.read(4096).size(), 0);
    EXPECT_TRUE(device.readFailed());
}

}
}
