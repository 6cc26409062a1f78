#include "TarnwickHelperTestSupport/HelperProcess.hpp"

#include <HelperProtocol/DiskEnumeration.hpp>
#include <Ipc/Frame.hpp>
#include <Ipc/Message.hpp>
#include <Ipc/UnixSocket.hpp>
#include <PeerIdentity/PeerIdentity.hpp>
#include <TarnwickHelper/HelperService.hpp>
#include <TarnwickHelper/ReadAhead.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

namespace read_ahead_tests {

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// A scan's chunk: the next one starts a header's length before this one ends.
constexpr std::int64_t kChunk = kMiB + 700;
constexpr std::int64_t kStep = kMiB + 512;

// Feeds reads to a planner as the service does, with a worker that is always free; the planner's counts.
ReadAheadPlanner::Counts plan(const std::vector<ReadRequest>& reads)
{
    ReadAheadPlanner planner;
    for (const auto& read : reads) {
        planner.note(read);
        if (auto guess = planner.guess(read, read.length))
            planner.started(*guess);
    }
    return planner.counts();
}

std::vector<ReadRequest> scanReads(std::int64_t handle, int chunks, bool withTails)
{
    std::vector<ReadRequest> reads;
    for (int i = 0; i < chunks; ++i) {
        reads.push_back({handle, i * kStep, kChunk});
        // A file that runs past the chunk is read on in windows of its own, then a tile of an earlier find.
        if (withTails && i % 2 == 1) {
            for (int w = 0; w < 3; ++w)
                reads.push_back({handle, (i + 1) * kStep + 4096 + w * 65536, 65536});
            reads.push_back({handle, i * 700'000 + 512, 300'000});
        }
    }
    return reads;
}

struct PatternCase {
    const char* name;
    std::vector<ReadRequest> reads;
    std::int64_t used;
    std::int64_t wasted;
};

std::vector<PatternCase> patternCases()
{
    std::vector<PatternCase> cases;
    // Learnt from the first two chunks, then every guess is asked for.
    cases.push_back({"OverlappingScan", scanReads(1, 10, false), 8, 0});
    // The windows past a chunk form a stream of their own: each run of them uses one guess and leaves one.
    cases.push_back({"ScanAmongOtherReads", scanReads(1, 10, true), 8 + 5, 4});
    std::vector<ReadRequest> contiguous;
    for (int i = 0; i < 6; ++i)
        contiguous.push_back({1, i * kMiB, kMiB});
    cases.push_back({"BackToBack", contiguous, 4, 0});
    // Two disks scanned in turn keep their own streams.
    std::vector<ReadRequest> twoDisks;
    for (int i = 0; i < 5; ++i) {
        twoDisks.push_back({1, i * kStep, kChunk});
        twoDisks.push_back({2, i * kStep, kChunk});
    }
    cases.push_back({"TwoDisksInTurn", twoDisks, 6, 0});
    // Samples spread over the disk are no walk through it.
    std::vector<ReadRequest> samples;
    for (int i = 0; i < 16; ++i)
        samples.push_back({1, i * 64 * kMiB, 65536});
    cases.push_back({"FingerprintSamples", samples, 0, 0});
    std::vector<ReadRequest> backwards;
    for (int i = 10; i > 0; --i)
        backwards.push_back({1, i * kMiB, kMiB});
    cases.push_back({"Backwards", backwards, 0, 0});
    return cases;
}

class PlannerPatternTest : public ::testing::TestWithParam<PatternCase> { };

TEST_P(PlannerPatternTest, GuessesOnlyWhatFollows)
{
    const auto& c = GetParam();
    auto counts = plan(c.reads);
    EXPECT_EQ(counts.used, c.used);
    EXPECT_EQ(counts.wasted, c.wasted);
    // Every guess started is used, wasted, or the last of its stream, still unsettled.
    EXPECT_LE(counts.started - counts.used - counts.wasted, 2);
}

INSTANTIATE_TEST_SUITE_P(Patterns, PlannerPatternTest, ::testing::ValuesIn(patternCases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlannerTest, ReadersWithoutAPatternGiveUp)
{
    // Same-length reads at random places now and then look like a step forward; each guess goes unasked.
    std::mt19937_64 random(5);
    std::vector<ReadRequest> reads;
    for (int i = 0; i < 2000; ++i)
        reads.push_back({1, static_cast<std::int64_t>(random() % 64) * 32768, 65536});
    auto counts = plan(reads);
    EXPECT_EQ(counts.used, 0);
    EXPECT_LE(counts.wasted, ReadAheadPlanner::kWastedInARow);

    // Many lengths, each its own stream: the connection as a whole stops guessing.
    reads.clear();
    for (int i = 0; i < 2000; ++i) {
        std::int64_t length = 4096 * (1 + static_cast<std::int64_t>(random() % 40));
        std::int64_t at = static_cast<std::int64_t>(random() % 4096) * 512;
        reads.push_back({1, at, length});
        reads.push_back({1, at + length, length});
        reads.push_back({1, at + 2 * length, length});
        reads.push_back({1, static_cast<std::int64_t>(random() % 4096) * 512, length});
    }
    counts = plan(reads);
    EXPECT_LE(counts.wasted, counts.used + ReadAheadPlanner::kSpareWaste + 1);

    // A scan cut short wastes its one guess, and a short reply at the disk's end makes none.
    ReadAheadPlanner planner;
    for (std::int64_t at : {std::int64_t{0}, kStep, 2 * kStep}) {
        planner.note({1, at, kChunk});
        if (auto guess = planner.guess({1, at, kChunk}, at == 2 * kStep ? kChunk - 1 : kChunk))
            planner.started(*guess);
    }
    planner.note({1, 7, kChunk});
    EXPECT_EQ(planner.counts(), (ReadAheadPlanner::Counts{1, 1, 0}));
}

constexpr const char* kCountsMethod = "readAheadCounts";

// The service on a socket of this process over an image file, reads ahead held until `release()`.
class InProcessHelper {
public:
    explicit InProcessHelper(const fs::path& folder, std::int64_t size)
        : m_folder(folder)
        , m_store(folder / "dev")
        , m_service(m_store, m_enumeration, [] { })
    {
        fs::create_directories(folder / "dev");
        m_content.resize(static_cast<std::size_t>(size));
        std::mt19937 random(9);
        for (auto& byte : m_content)
            byte = static_cast<std::uint8_t>(random());
        std::ofstream(folder / "dev" / "sdb", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_content.data()), static_cast<std::streamsize>(size));
        PeerIdentity::Subject self{::getpid(), ::getuid(), PeerIdentity::processStartTime(::getpid()).value_or(0)};
        m_handle = m_store.open("sdb", 512, size, self).handle;
        m_listener = Ipc::listenUnix((folder / "helper.sock").string());
        m_server = std::thread([this, self] { serve(self); });
        m_connection = Ipc::ClientConnection::open((folder / "helper.sock").string(), [](int) { return true; });
    }

    ~InProcessHelper()
    {
        release();
        m_connection.reset();
        if (m_server.joinable())
            m_server.join();
    }

    std::int64_t handle() const { return m_handle; }
    const std::vector<std::uint8_t>& content() const { return m_content; }
    RawDiskStore& store() { return m_store; }

    /// Holds the read ahead at `offset` before it starts until release() or, should nothing release it, a
    /// long while.
    void holdReadAheadAt(std::int64_t offset)
    {
        std::lock_guard lock(m_mutex);
        m_heldOffset = offset;
        m_watchedOffset = offset;
        m_heldRan = false;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_heldOffset.reset();
        }
        m_released.notify_all();
    }
    /// Whether the read ahead held last got past its hold.
    bool heldReadAheadRan()
    {
        std::lock_guard lock(m_mutex);
        return m_heldRan;
    }
    /// The session's counts, asked on the connection so that they are those after the last reply.
    ReadAheadPlanner::Counts counts()
    {
        auto result = call(*m_connection, kCountsMethod);
        auto* reply = std::get_if<Ipc::Reply>(&result);
        if (!reply || !reply->value) {
            ADD_FAILURE() << "no counts";
            return {};
        }
        return {(*reply->value)[0].get<std::int64_t>(), (*reply->value)[1].get<std::int64_t>(),
            (*reply->value)[2].get<std::int64_t>()};
    }

    std::vector<std::uint8_t> read(std::int64_t offset, std::int64_t length)
    {
        auto result = call(*m_connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", m_handle}, {"offset", offset}, {"length", length}});
        auto* reply = std::get_if<Ipc::Reply>(&result);
        if (!reply || reply->error || !reply->data) {
            ADD_FAILURE() << "read " << offset << "+" << length << " failed";
            return {};
        }
        return *reply->data;
    }

    void expectRead(std::int64_t offset, std::int64_t length)
    {
        auto bytes = read(offset, length);
        auto expected = std::clamp<std::int64_t>(static_cast<std::int64_t>(m_content.size()) - offset, 0, length);
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), expected) << offset;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), m_content.begin() + offset)) << offset;
    }

private:
    void serve(const PeerIdentity::Subject& self)
    {
        Ipc::UniqueFd connection = Ipc::acceptConnection(m_listener.get());
        HelperService::Session session(self, [this](const ReadRequest& read) {
            std::unique_lock lock(m_mutex);
            if (m_watchedOffset != read.offset)
                return;
            m_released.wait_for(lock, std::chrono::seconds(60), [&] { return m_heldOffset != read.offset; });
            m_heldRan = true;
        });
        for (;;) {
            Ipc::Frame frame;
            if (Ipc::readFrame(connection.get(), Ipc::kRequestLimits, frame) != Ipc::ReadStatus::ok)
                break;
            auto request = Ipc::decodeRequest(frame);
            if (request && request->method == kCountsMethod) {
                const auto& counts = session.readAheadCounts();
                Ipc::writeFrame(connection.get(), Ipc::encodeReplyHeader(request->id,
                    nlohmann::json::array({counts.started, counts.used, counts.wasted}), false, std::nullopt));
                continue;
            }
            if (!request || !m_service.serve(connection.get(), *request, session))
                break;
        }
        release();
    }

    fs::path m_folder;
    std::vector<std::uint8_t> m_content;
    DiskEnumeration m_enumeration;
    RawDiskStore m_store;
    HelperService m_service;
    std::int64_t m_handle = 0;
    Ipc::UniqueFd m_listener;
    std::thread m_server;
    std::shared_ptr<Ipc::ClientConnection> m_connection;
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::optional<std::int64_t> m_heldOffset;
    // The read ahead held last, whose passing heldReadAheadRan() reports even when it came after release().
    std::optional<std::int64_t> m_watchedOffset;
    bool m_heldRan = false;
};

TEST(ReadAheadServiceTest, OverlappingScanIsServedFromReadAheadAndReadsTheDiskOnce)
{
    ScratchFolder scratch("readahead-scan");
    const std::int64_t size = 12 * kMiB + 4096;
    InProcessHelper helper(scratch.path(), size);
    std::int64_t chunks = 0;
    for (std::int64_t at = 0; at < size; at += kStep, ++chunks) {
        helper.expectRead(at, kChunk);
        // What a carver reads on past the chunk's end, and a tile of an earlier find, in between.
        if (chunks % 3 == 1) {
            helper.expectRead(at + kChunk + 10, 5000);
            helper.expectRead(chunks * 900'000 + 512, 70'000);
        }
    }
    auto counts = helper.counts();
    EXPECT_EQ(counts.used, chunks - 2);
    EXPECT_EQ(counts.wasted, 0);
    // Each chunk once and each tile once, each rounded out to whole blocks; what carvers read on past a chunk
    // came from the next one, read ahead.
    auto device = helper.store().deviceReads();
    std::int64_t asked = size + (chunks - 1) * (kChunk - kStep) + 4 * 70'000;
    EXPECT_EQ(device.count, chunks + 4);
    EXPECT_LE(device.bytes, asked + device.count * 2 * 512);
}

TEST(ReadAheadServiceTest, RandomReadersTriggerNoReadAhead)
{
    ScratchFolder scratch("readahead-random");
    const std::int64_t size = 8 * kMiB;
    InProcessHelper helper(scratch.path(), size);
    std::mt19937_64 random(3);
    std::int64_t asked = 0;
    for (int i = 0; i < 300; ++i) {
        // One length throughout, as a fingerprint or a preview reads, and lengths of every size.
        std::int64_t length = i % 2 ? 65536 : 1 + static_cast<std::int64_t>(random() % 200'000);
        std::int64_t at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size));
        helper.expectRead(at, length);
        asked += std::min(length, size - at);
    }
    auto counts = helper.counts();
    EXPECT_LE(counts.started, ReadAheadPlanner::kWastedInARow);
    EXPECT_EQ(counts.used, 0);
    auto device = helper.store().deviceReads();
    EXPECT_LE(device.bytes, asked + device.count * 2 * 512 + counts.started * 65536);
}

TEST(ReadAheadServiceTest, NoRequestWaitsForAReadAheadItDidNotAskFor)
{
    ScratchFolder scratch("readahead-wait");
    const std::int64_t size = 8 * kMiB;
    InProcessHelper helper(scratch.path(), size);
    helper.expectRead(0, kChunk);
    helper.holdReadAheadAt(2 * kStep);
    helper.expectRead(kStep, kChunk);
    // The third chunk is being read ahead and held there; reads elsewhere get served.
    helper.expectRead(5 * kMiB + 3, 1000);
    helper.expectRead(100, 70'000);
    helper.expectRead(3 * kStep, 4096);
    EXPECT_FALSE(helper.heldReadAheadRan());
    helper.release();
    // Bytes inside the chunk read ahead come from it, and it is still good for the request it was guessed for.
    helper.expectRead(2 * kStep + 1000, 4096);
    EXPECT_TRUE(helper.heldReadAheadRan());
    auto before = helper.store().deviceReads();
    helper.holdReadAheadAt(3 * kStep);
    helper.expectRead(2 * kStep, kChunk);
    EXPECT_EQ(helper.store().deviceReads().count, before.count);
    helper.release();
    helper.expectRead(3 * kStep, kChunk);
    EXPECT_EQ(helper.counts().used, 2);

    // A scan that moves elsewhere drops its read ahead without waiting for it.
    helper.holdReadAheadAt(5 * kStep);
    helper.expectRead(4 * kStep, kChunk);
    helper.expectRead(kMiB / 2, kChunk);
    helper.expectRead(6 * kMiB, kChunk);
    EXPECT_FALSE(helper.heldReadAheadRan());
    helper.release();
    EXPECT_EQ(helper.counts().used, 3);
    EXPECT_EQ(helper.counts().wasted, 1);
}

}

} // namespace read_ahead_tests
