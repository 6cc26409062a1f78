/*
 * Tests HelperConnection and DeviceByteReader two ways: against a real helper process and against
 * scripted FakeHelper servers. In RealHelperTest the helper runs over a fixture sysfs with one USB
 * disk whose device node is an image file. The image is filled from patternByte, so any byte read
 * back can be checked against its offset. Each FakeHelper test passes a callback that gets each
 * accepted connection's descriptor and its accept index. These servers stall, die mid-call, send
 * empty replies or answer late, which shows how the connection maps each case to an error and when
 * it reconnects.
 */
#include "Device/HelperClientError.hpp"
#include "Device/HelperConnection.hpp"

#include "FakeHelper.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <poll.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The expected byte at every card offset depends only on that offset, so a read at any position
// can be checked without keeping the image in memory.
std::uint8_t patternByte(std::int64_t offset)
{
    return static_cast<std::uint8_t>((offset * 29 + (offset >> 8)) & 0xff);
}

// 2,097,152 bytes; the fixture disk is registered as kCardSize / 512 = 4096 blocks of 512 bytes,
// matching the block size open() is expected to report.
constexpr std::int64_t kCardSize = 4096 * 512;

// Returns the HelperError that call throws; any other exception type propagates. When nothing is
// thrown it records a non-fatal failure and returns an empty error, so the caller's own checks
// still run and fail.
template <typename F> HelperError expectHelperError(F&& call)
{
    try {
        call();
    } catch (const HelperError& error) {
        return error;
    }
    ADD_FAILURE() << "no HelperError thrown";
    return HelperError("", 0, "");
}

// The real helper over a fixture machine with one USB card whose node is an image file.
class RealHelperTest : public ::testing::Test {
protected:
    // The sysfs fixture and the image must exist before the helper starts, because its config
    // points its device and sysfs roots at them. The ASSERT ends the test with the helper's log
    // when it failed to start.
    void SetUp() override
    {
        m_folder = scratchFolder("device");
        m_sysfs = std::make_unique<FakeSysfs>(m_folder / "fixture");
        m_sysfs->addDisk(FakeSysfs::usbStick("sdb", {240, 16}, kCardSize / 512));
        fs::create_directories(m_folder / "dev");
        // The whole card image is built in memory and written in one call.
        std::vector<char> bytes(static_cast<std::size_t>(kCardSize));
        for (std::int64_t i = 0; i < kCardSize; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(patternByte(i));
        std::ofstream(m_folder / "dev" / "sdb", std::ios::binary).write(bytes.data(), kCardSize);

        auto config = HelperProcess::defaultConfig();
        config.deviceRoot = m_folder / "dev";
        config.sysfsRoot = m_folder / "fixture" / "sys";
        m_helper = std::make_unique<HelperProcess>(m_folder / "run", config);
        ASSERT_TRUE(m_helper->started()) << m_helper->log();
        m_connection = std::make_unique<HelperConnection>(m_helper->socketPath(), false, HelperConnection::Timeouts{});
    }

    // The connection goes before the helper it talks to. remove_all takes an error_code so a
    // failed cleanup cannot throw from TearDown.
    void TearDown() override
    {
        m_connection.reset();
        m_helper.reset();
        m_sysfs.reset();
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    fs::path m_folder;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<HelperProcess> m_helper;
    std::unique_ptr<HelperConnection> m_connection;
};

TEST_F(RealHelperTest, DeviceReaderReturnsTheCardsBytes)
{
    // Handle numbering starts at 1, so the first open of a fresh helper gets handle 1.
    EXPECT_EQ(m_connection->handshake(5s), "1.1.1");
    auto opened = m_connection->open("sdb");
    EXPECT_EQ(opened, (OpenResult{1, kCardSize, 512}));
    DeviceByteReader reader(opened, *m_connection);
    EXPECT_EQ(reader.size(), kCardSize);

    // Covers an aligned start, an unaligned span of 10,000 bytes from 777, and a span ending
    // exactly at the card's last byte.
    for (auto [at, length] : {std::pair<std::int64_t, std::int64_t>{0, 4096}, {777, 10'000}, {kCardSize - 5000, 5000}}) {
        auto bytes = reader.read(at, length);
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()), length);
        for (std::int64_t k = 0; k < length; ++k)
            ASSERT_EQ(bytes[static_cast<std::size_t>(k)], patternByte(at + k));
    }
    // Reads running past the end are clipped: 100 bytes asked at kCardSize - 10 yield 10. A read
    // starting at the end, or one of length zero, yields nothing.
    EXPECT_EQ(reader.read(kCardSize - 10, 100).size(), 10u);
    EXPECT_TRUE(reader.read(kCardSize, 100).empty());
    EXPECT_TRUE(reader.read(5, 0).empty());
    // A negative offset fails as a ByteReaderError, not as a HelperError.
    EXPECT_THROW(reader.read(-1, 10), ByteReaderError);

    // 67,108,865 is 64 MiB plus one byte; the helper answers it with code 8, "bad read arguments".
    auto tooLong = expectHelperError([&] { reader.read(0, 67'108'865); });
    EXPECT_EQ(tooLong.domain(), HelperErrors::domain);
    EXPECT_EQ(tooLong.code(), 8);
    EXPECT_EQ(tooLong.description(), "bad read arguments");
}

TEST_F(RealHelperTest, HelperErrorsArriveUnchanged)
{
    // The helper's codes and texts pass through unchanged: 2 for an unknown disk, 6 for an unknown
    // handle, 8 for a name that is not a plain disk name.
    auto notFound = expectHelperError([&] { m_connection->open("sdq"); });
    EXPECT_EQ(notFound.code(), 2);
    EXPECT_EQ(notFound.description(), "sdq not found");
    auto badHandle = expectHelperError([&] { m_connection->readSync(42, 0, 10); });
    EXPECT_EQ(badHandle.code(), 6);
    // An unmount refused for a reason carries the helper's error, not the generic refusal.
    auto invalid = expectHelperError([&] { m_connection->unmount("../sdb"); });
    EXPECT_EQ(invalid.code(), 8);
    EXPECT_NO_THROW(m_connection->unmount("sdb"));
}

TEST_F(RealHelperTest, HandlesSurviveANewConnectionAndCloseIsFireAndForget)
{
    // The handle belongs to the helper process, not to the socket, so a read over the reconnected
    // socket still works.
    auto opened = m_connection->open("sdb");
    m_connection->dropConnection();
    EXPECT_EQ(m_connection->readSync(opened.handle, 1, 1), (Bytes{patternByte(1)}));
    m_connection->close(opened.handle);
    // After close, the same handle fails with code 6, which shows the close reached the helper.
    auto gone = expectHelperError([&] { m_connection->readSync(opened.handle, 1, 1); });
    EXPECT_EQ(gone.code(), 6);
}

TEST_F(RealHelperTest, CloseReachesOnlyTheHelperThatIssuedTheHandle)
{
    // openIssued also reports which helper process issued the handle.
    auto first = m_connection->openIssued("sdb");
    ASSERT_TRUE(first.helperProcess);
    EXPECT_EQ(*first.helperProcess, m_helper->pid());

    // A new helper numbers its handles from 1 again.
    auto config = HelperProcess::defaultConfig();
    config.deviceRoot = m_folder / "dev";
    config.sysfsRoot = m_folder / "fixture" / "sys";
    // The old helper is ended before the new one starts in the same run folder, so the connection
    // reaches the new one at the same socket path.
    m_helper.reset();
    m_helper = std::make_unique<HelperProcess>(m_folder / "run", config);
    ASSERT_TRUE(m_helper->started()) << m_helper->log();
    m_connection->dropConnection();
    auto second = m_connection->openIssued("sdb");
    ASSERT_EQ(second.opened.handle, first.opened.handle);
    EXPECT_EQ(second.helperProcess, m_helper->pid());

    // Closing with the first helper's pid must not close the second helper's handle of the same
    // number; the read that follows proves it is still open.
    m_connection->close(first.opened.handle, first.helperProcess);
    EXPECT_EQ(m_connection->readSync(second.opened.handle, 1, 1), (Bytes{patternByte(1)}));
    m_connection->close(second.opened.handle, second.helperProcess);
    auto gone = expectHelperError([&] { m_connection->readSync(second.opened.handle, 1, 1); });
    EXPECT_EQ(gone.code(), 6);
}

TEST_F(RealHelperTest, QuitEndsTheHelper)
{
    // The helper exits with status 0, and after that the connection reports noConnection rather
    // than a helper error.
    m_connection->quit();
    EXPECT_EQ(m_helper->waitForExit(), 0);
    auto error = expectHelperError([&] { m_connection->handshake(5s); });
    EXPECT_EQ(HelperClientErrors::caseOf(error), HelperClientError::noConnection);
}

// A reply header for the request's id with no value and the flag set to true, followed by data as
// the frame's payload.
void replyData(int fd, const Ipc::Request& request, std::vector<std::uint8_t> data)
{
    Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request.id, std::nullopt, true, std::nullopt), data);
}

// A reply header carrying value and no payload.
void replyValue(int fd, const Ipc::Request& request, nlohmann::json value)
{
    Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request.id, std::move(value), false, std::nullopt));
}

/// Short enough that a helper which never answers fails the call soon, long enough that one which answers at
/// once is not cut off while busy cores keep it waiting for its turn.
HelperConnection::Timeouts shortTimeouts()
{
    return {3s, 3s};
}

TEST(FakeHelperTest, SilentHelperTimesReadOutAndNextReadReconnects)
{
    // Connection 0 reads nothing and never answers; every later connection answers each read with
    // three bytes.
    FakeHelper helper(scratchFolder("silent"), [](int fd, int index) {
        if (index == 0) {
            FakeHelper::waitForClose(fd); // never answers
            return;
        }
        while (auto request = FakeHelper::nextRequest(fd))
            replyData(fd, *request, {1, 2, 3});
    });
    HelperConnection connection(helper.path(), false, shortTimeouts());
    // The first read times out; the second one opens a new connection, which is why two
    // connections were accepted.
    auto error = expectHelperError([&] { connection.readSync(1, 0, 3); });
    EXPECT_EQ(HelperClientErrors::caseOf(error), HelperClientError::readTimedOut);
    EXPECT_EQ(connection.readSync(1, 0, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(helper.accepted(), 2);
}

TEST(FakeHelperTest, HelperDyingMidCallFailsThatCallOnce)
{
    FakeHelper helper(scratchFolder("dying"), [](int fd, int index) {
        if (index == 0) {
            // Connection 0 takes the request and closes unanswered. Only that call fails, as
            // interrupted; the next read reconnects.
            FakeHelper::nextRequest(fd); // dies with the request unanswered
            return;
        }
        while (auto request = FakeHelper::nextRequest(fd))
            replyData(fd, *request, {9});
    });
    HelperConnection connection(helper.path(), false, HelperConnection::Timeouts{});
    auto error = expectHelperError([&] { connection.readSync(1, 0, 1); });
    EXPECT_EQ(error.domain(), Ipc::ConnectionErrors::domain);
    EXPECT_EQ(error.code(), Ipc::ConnectionErrors::interrupted);
    EXPECT_EQ(connection.readSync(1, 0, 1), (Bytes{9}));
    EXPECT_EQ(helper.accepted(), 2);
}

TEST(FakeHelperTest, RepliesWithoutDataOrWithRefusalMapToClientErrors)
{
    FakeHelper helper(scratchFolder("empty"), [](int fd, int) {
        while (auto request = FakeHelper::nextRequest(fd)) {
            // An unmount is answered with false; every other request gets a header carrying
            // neither value nor data.
            if (request->method == "unmountDisk(bsdName:reply:)")
                replyValue(fd, *request, false);
            else
                Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request->id, std::nullopt, false, std::nullopt));
        }
    });
    HelperConnection connection(helper.path(), false, HelperConnection::Timeouts{});
    EXPECT_EQ(HelperClientErrors::caseOf(expectHelperError([&] { connection.readSync(1, 0, 10); })),
        HelperClientError::emptyReply);
    EXPECT_EQ(HelperClientErrors::caseOf(expectHelperError([&] { connection.open("sdb"); })),
        HelperClientError::emptyReply);
    auto refused = expectHelperError([&] { connection.unmount("sdb"); });
    EXPECT_EQ(HelperClientErrors::caseOf(refused), HelperClientError::unmountRefused);
    EXPECT_EQ(refused.description(), "Linux refused to unmount the card (a file may be in use).");
}

TEST(FakeHelperTest, LateHandshakeReplyIsIgnoredAndConnectionKept)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    FakeHelper helper(scratchFolder("late"), [released](int fd, int) {
        auto first = FakeHelper::nextRequest(fd);
        released.wait();
        replyValue(fd, *first, "0.0.1");
        while (auto request = FakeHelper::nextRequest(fd))
            replyValue(fd, *request, "1.1.1");
    });
    HelperConnection connection(helper.path(), false, HelperConnection::Timeouts{});
    // The helper holds its answer past the 100 ms limit, then sends "0.0.1" for that stale
    // request. The second handshake must return its own "1.1.1" on the same connection, with only
    // one accepted.
    auto error = expectHelperError([&] { connection.handshake(100ms); });
    EXPECT_EQ(HelperClientErrors::caseOf(error), HelperClientError::handshakeTimedOut);
    release.set_value();
    EXPECT_EQ(connection.handshake(5s), "1.1.1");
    EXPECT_EQ(helper.accepted(), 1);
}

TEST(FakeHelperTest, ReadsRunOneAtATime)
{
    std::atomic<bool> overlapped{false};
    FakeHelper helper(scratchFolder("gate"), [&](int fd, int) {
        while (auto request = FakeHelper::nextRequest(fd)) {
            // While this read is unanswered no second read may arrive.
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 100) > 0)
                overlapped = true;
            // Each reply is the request's offset as one byte, so each thread can tell its own
            // answer apart.
            replyData(fd, *request, {static_cast<std::uint8_t>(request->arguments.at("offset").get<int>())});
        }
    });
    HelperConnection connection(helper.path(), false, HelperConnection::Timeouts{});
    // The two reads start together from separate threads.
    auto first = std::async(std::launch::async, [&] { return connection.readSync(1, 1, 1); });
    auto second = std::async(std::launch::async, [&] { return connection.readSync(1, 2, 1); });
    EXPECT_EQ(first.get(), (Bytes{1}));
    EXPECT_EQ(second.get(), (Bytes{2}));
    EXPECT_FALSE(overlapped);
}

TEST(FakeHelperTest, NoHelperMeansNoConnection)
{
    // The socket path names no file, so every attempt fails to connect. quit and close then still
    // return without throwing.
    HelperConnection connection((scratchFolder("none") / "absent.sock").string(), false, shortTimeouts());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto error = expectHelperError([&] { connection.readSync(1, 0, 1); });
        EXPECT_EQ(HelperClientErrors::caseOf(error), HelperClientError::noConnection);
        EXPECT_EQ(error.description(), "Couldn't reach the Tarnwick reader service.");
    }
    EXPECT_NO_THROW(connection.quit());
    EXPECT_NO_THROW(connection.close(3));
}

}
