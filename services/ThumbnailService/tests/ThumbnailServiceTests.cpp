/*
 * Tests the thumbnail wire format, the in-process ThumbnailServer::answer, the real service
 * program over its socket, and how ServiceProcess starts and ends that program. Requests and
 * replies travel as encoded headers followed by raw bytes; ask sends one request that way and
 * reads the reply with a time limit, so a mute service fails the check instead of hanging the
 * test. Each ServiceProgramTest starts a fresh service, and several requests may share its socket,
 * so the service must stay in step across answers. waitForExit polls for a child's status so the
 * exit tests can check how the service ended.
 */
#include "ThumbnailService/ServiceProcess.hpp"
#include "ThumbnailService/ThumbnailServer.hpp"
#include "ThumbnailService/ThumbnailWire.hpp"

#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace thumbnail_service_tests {

using namespace tarnwick;
using namespace tarnwick::thumbnailwire;

namespace {

// The program under test, taken from the build's binary folder; the program tests and the
// parent-death test start it from here.
const std::filesystem::path kService = std::filesystem::path(TARNWICK_BIN_DIR) / "tarnwick-thumbnail-service";

// One reply header and whether isUsable must accept it; name becomes the test's suffix.
struct UsableCase {
    const char* name;
    bool hasPixels;
    std::int64_t width;
    std::int64_t height;
    std::int64_t bytesPerRow;
    std::uint64_t pixelBytes;
    bool usable;
};

// Rows hold 4 bytes per pixel: 180 × 4 = 720 bytes per row, and 720 × 120 = 86,400 bytes in all.
// PaddedRows (800 × 120 = 96,000) shows rows may be wider than needed, 1024 is the largest side
// accepted, and RowProductOverflows must be refused because INT64_MAX / 2 × 1024 cannot be held in
// 64 bits.
const UsableCase kUsableCases[] = {
    {"Exact", true, 180, 120, 720, 86'400, true},
    {"OneByteShort", true, 180, 120, 720, 86'399, false},
    {"PaddedRows", true, 180, 120, 800, 96'000, true},
    {"WidestAccepted", true, 1024, 1, 4096, 4096, true},
    {"TooWide", true, 1025, 1, 4100, 4100, false},
    {"ZeroWidth", true, 0, 1, 4, 4, false},
    {"TooTall", true, 1, 1025, 4, 4100, false},
    {"RowsTooShort", true, 180, 120, 719, 86'400, false},
    {"RowProductOverflows", true, 1024, 1024, INT64_MAX / 2, UINT64_MAX, false},
    {"NoPixels", false, 180, 120, 720, 86'400, false},
};

class UsableReplyTest : public ::testing::TestWithParam<UsableCase> {};

TEST_P(UsableReplyTest, SizeChecks)
{
    const UsableCase& c = GetParam();
    ReplyHeader header{7, c.hasPixels, c.width, c.height, c.bytesPerRow, c.pixelBytes};
    // The same header is checked twice, once as built and once after it has been encoded and
    // decoded.
    EXPECT_EQ(isUsable(header), c.usable);
    // What crosses the wire is what the checks see.
    auto decoded = decodeReplyHeader(encode(header));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(isUsable(*decoded), c.usable);
    EXPECT_EQ(decoded->id, 7u);
    EXPECT_EQ(decoded->bytesPerRow, c.bytesPerRow);
}

INSTANTIATE_TEST_SUITE_P(Replies, UsableReplyTest, ::testing::ValuesIn(kUsableCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One request header is encoded, decoded and compared field by field.
TEST(ThumbnailWireTest, HeadersRoundTripAndWrongMagicIsRefused)
{
    RequestHeader request{42, 180, 123'456};
    auto bytes = encode(request);
    auto decoded = decodeRequestHeader(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, 42u);
    EXPECT_EQ(decoded->maxPixel, 180);
    EXPECT_EQ(decoded->byteCount, 123'456u);
    // One flipped bit in the leading bytes of either header must make decoding fail.
    bytes[0] ^= 1;
    EXPECT_FALSE(decodeRequestHeader(bytes));
    auto reply = encode(ReplyHeader{});
    reply[3] ^= 1;
    EXPECT_FALSE(decodeReplyHeader(reply));
}

TEST(ThumbnailServerTest, AnswersAtMostTheAskedSide)
{
    const Bytes jpeg = test::encodeJpeg(1200, 900);
    auto reply = ThumbnailServer::answer(3, 180, jpeg);
    EXPECT_EQ(reply.header.id, 3u);
    ASSERT_TRUE(isUsable(reply.header));
    EXPECT_EQ(reply.header.width, 180);
    // A 1200 × 900 source asked for 180 keeps its 4:3 shape: 900 × 180 / 1200 = 135.
    EXPECT_EQ(reply.header.height, 135);
    EXPECT_EQ(reply.pixels.size(), reply.header.pixelByteCount);

    // Never more than the largest side the client accepts, whatever is asked.
    auto huge = ThumbnailServer::answer(4, 5000, jpeg);
    ASSERT_TRUE(isUsable(huge.header));
    // The asked 5000 is held down to 1024.
    EXPECT_EQ(huge.header.width, 1024);

    // A zero side, random bytes and empty input each give a reply without pixels rather than an
    // error.
    EXPECT_FALSE(ThumbnailServer::answer(5, 0, jpeg).header.hasPixels);
    EXPECT_FALSE(ThumbnailServer::answer(6, 180, test::randomBytes(2000, 9)).header.hasPixels);
    EXPECT_FALSE(ThumbnailServer::answer(7, 180, {}).header.hasPixels);
}

/// Sends one request on the socket and reads its reply; nothing when the service does not answer.
std::optional<ThumbnailServer::Reply> ask(int fd, std::uint32_t id, std::int64_t maxPixel, std::span<const std::uint8_t> bytes)
{
    if (!writeAll(fd, encode(RequestHeader{id, maxPixel, bytes.size()})) || !writeAll(fd, bytes))
        return std::nullopt;
    std::array<std::uint8_t, kReplyHeaderSize> headerBytes{};
    // The limit passed to readAll makes a service that never answers give nothing here instead of
    // blocking the test.
    if (!readAll(fd, headerBytes, 20'000))
        return std::nullopt;
    auto header = decodeReplyHeader(headerBytes);
    // The pixel count is checked before the buffer is sized, so a bad header cannot make the test
    // allocate without bound.
    if (!header || header->pixelByteCount > kMaxReplyPixelBytes)
        return std::nullopt;
    ThumbnailServer::Reply reply{*header, std::vector<std::uint8_t>(header->pixelByteCount)};
    if (!readAll(fd, reply.pixels, 20'000))
        return std::nullopt;
    return reply;
}

/// The embedded JPEG preview of a CR3: the first complete JPEG after its "PRVW" box tag.
std::optional<Bytes> cr3Preview(const Bytes& cr3)
{
    const std::string tag = "PRVW";
    auto box = std::search(cr3.begin(), cr3.end(), tag.begin(), tag.end());
    const std::uint8_t start[] = {0xFF, 0xD8, 0xFF};
    const std::uint8_t end[] = {0xFF, 0xD9};
    auto soi = std::search(box, cr3.end(), std::begin(start), std::end(start));
    // find_end takes the last FF D9 after the start marker, so the copy runs to the file's last
    // end marker.
    auto eoi = std::find_end(soi, cr3.end(), std::begin(end), std::end(end));
    // When the tag is missing, box is end and both later searches give end too, so this single
    // check covers every case.
    if (box == cr3.end() || soi == cr3.end() || eoi == cr3.end())
        return std::nullopt;
    // Adding 2 keeps the two-byte end marker in the copy.
    return Bytes(soi, eoi + 2);
}

class ServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = ServiceProcess::start(kService);
        // A fatal failure in SetUp stops the test body from running.
        ASSERT_TRUE(service) << kService;
    }
    std::optional<ServiceProcess> service;
};

// Three requests share one socket, so the junk payload in the middle must not throw later replies
// out of step.
TEST_F(ServiceProgramTest, AnswersRequestsInTurn)
{
    const Bytes jpeg = test::encodeJpeg(640, 480);
    auto first = ask(service->socket(), 1, 180, jpeg);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.id, 1u);
    ASSERT_TRUE(isUsable(first->header));
    EXPECT_EQ(first->header.width, 180);
    EXPECT_EQ(first->header.height, 135);

    auto junk = ask(service->socket(), 2, 180, test::randomBytes(500, 4));
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->header.id, 2u);
    EXPECT_FALSE(junk->header.hasPixels);

    auto again = ask(service->socket(), 3, 64, jpeg);
    ASSERT_TRUE(again);
    // Asking for 64 gives a width of 64.
    EXPECT_EQ(again->header.width, 64);
}

// Each sample is optional; the test is skipped only when neither can be read.
TEST_F(ServiceProgramTest, EmbeddedPreviewsOfCameraFilesArriveAsSmallTiles)
{
    std::vector<Bytes> previews;
    if (auto jpeg = test::readMediaFixture("mei_Nikon_D90.jpg"))
        previews.push_back(std::move(*jpeg));
    if (auto cr3 = test::readMediaFixture("nomexif_canon-r6.cr3")) {
        auto preview = cr3Preview(*cr3);
        ASSERT_TRUE(preview);
        previews.push_back(std::move(*preview));
    }
    if (previews.empty())
        GTEST_SKIP() << "samples absent";
    // ++id makes the first request's id 11.
    std::uint32_t id = 10;
    for (const Bytes& preview : previews) {
        auto reply = ask(service->socket(), ++id, 180, preview);
        ASSERT_TRUE(reply);
        ASSERT_TRUE(isUsable(reply->header));
        EXPECT_LE(std::max(reply->header.width, reply->header.height), 180);
        // The longer side must be at most the asked 180 but not below 100.
        EXPECT_GE(std::max(reply->header.width, reply->header.height), 100);
    }
}

// The next request succeeding shows the stream stays in step after the oversized one is refused.
TEST_F(ServiceProgramTest, RefusesOversizedRequestAndServesOn)
{
    const Bytes oversized(kMaxRequestBytes + 1, 0);
    auto refused = ask(service->socket(), 1, 180, oversized);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->header.hasPixels);
    auto next = ask(service->socket(), 2, 32, test::encodeJpeg(64, 64));
    ASSERT_TRUE(next);
    EXPECT_TRUE(isUsable(next->header));
}

// Polls every 10 ms, 6000 times, about 60 seconds; gives -1 if the child has not exited by then.
int waitForExit(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST_F(ServiceProgramTest, ExitsWhenTheSocketCloses)
{
    ::shutdown(service->socket(), SHUT_RDWR);
    const int status = waitForExit(service->pid());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ServiceProgramTest, ExitsOnABrokenRequest)
{
    // Bytes that do not decode as a request header must end the service with status 2.
    const Bytes garbage(kRequestHeaderSize, 0x5A);
    ASSERT_TRUE(writeAll(service->socket(), garbage));
    const int status = waitForExit(service->pid());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST(ServiceProcessTest, ServiceAllocatesOnHugePagesAndKeepsTheCallersOwnTunables)
{
    // A stand-in service that tells what it was given.
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "service-environment";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "print-tunables";
    {
        std::ofstream script(program);
        // The script writes what it was given, or "unset", to descriptor 3, the service's socket.
        script << "#!/bin/sh\nprintf '%s' \"${GLIBC_TUNABLES-unset}\" >&3\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // setenv changes the whole test process, so the caller's value is saved here and restored
    // after the loop.
    const char* saved = std::getenv("GLIBC_TUNABLES");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;

    struct Case { const char* ours; const char* given; };
    // With nothing set, only hugetlb=1 is passed; another tunable of the caller is kept and
    // hugetlb=1 is added after a colon; the caller's own hugetlb setting is passed unchanged.
    for (Case c : {Case{nullptr, "glibc.malloc.hugetlb=1"},
                   Case{"glibc.malloc.check=0", "glibc.malloc.check=0:glibc.malloc.hugetlb=1"},
                   Case{"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"}}) {
        if (c.ours)
            ::setenv("GLIBC_TUNABLES", c.ours, 1);
        else
            ::unsetenv("GLIBC_TUNABLES");
        auto service = ServiceProcess::start(program);
        ASSERT_TRUE(service);
        std::string given;
        char buffer[256];
        // Reads until the script exits and its end of the socket closes.
        for (ssize_t got; (got = ::read(service->socket(), buffer, sizeof buffer)) > 0;)
            given.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(given, c.given) << (c.ours ? c.ours : "unset");
    }
    if (before)
        ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
    std::filesystem::remove_all(folder);
}

TEST(ServiceProcessTest, MissingProgramDoesNotStart)
{
    // start gives nothing when the program cannot be run.
    EXPECT_FALSE(ServiceProcess::start("/nonexistent/tarnwick-thumbnail-service"));
}

TEST(ServiceProcessTest, ServiceDiesWithItsParent)
{
    // Orphans come to us, so the service can be waited for after its parent is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The pipe carries the service's and the holder's pids back from the child that dies.
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        auto service = ServiceProcess::start(kService);
        // One answer shows the service is past its start-up and watching its parent.
        if (!service || !ask(service->socket(), 1, 16, test::encodeJpeg(32, 32)))
            ::_exit(1);
        // Someone else keeps the socket open, so only the parent's death can end the service.
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::pause();
            ::_exit(0);
        }
        // This child exits right after writing, which is the parent death the service must notice.
        const pid_t both[2] = {service->pid(), holder};
        (void)!::write(pids[1], both, sizeof both);
        ::_exit(0);
    }
    ::close(pids[1]);
    pid_t both[2] = {-1, -1};
    ASSERT_EQ(::read(pids[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
    ::close(pids[0]);
    ::waitpid(parent, nullptr, 0);
    // The service is no child of this process, and only the subreaper setting lets it be waited
    // for here.
    const int status = waitForExit(both[0]);
    ::kill(both[1], SIGKILL);
    ::waitpid(both[1], nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    // Ending by SIGKILL, not by a normal exit, shows the parent-death signal ended the service and
    // not a closed socket.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

} // namespace

}  // namespace thumbnail_service_tests
