/*
 * Drives a separately started helper process end to end over its Unix-socket IPC, calling methods
 * by name with JSON arguments. HelperServiceTest builds a scratch folder with a FakeSysfs tree and
 * image files placed where the helper looks for device nodes, then starts the helper through
 * HelperProcess pointed at both. Replies are checked either for data bytes, compared against a
 * byte pattern computed from each offset, or for helper errors carrying a code, message and
 * optional errno. HelperGateTest covers who may connect, connection caps, idle timeouts and log
 * rate, and HelperUserGateTest runs peers under another user ID or with an exec after connecting.
 */
#include "TarnwickHelperTestSupport/HelperProcess.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <HelperProtocol/DiskEnumeration.hpp>
#include <HelperProtocol/DiskInfo.hpp>
#include <HelperProtocol/HelperError.hpp>
#include <Ipc/UnixSocket.hpp>
#include <TarnwickHelper/RawDiskStore.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here because runAs copies the inherited environment and posix_spawn passes it on to the
// probe.
extern char** environ;

namespace helper_service_tests {

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// The byte expected at each disk offset. The shift term adds one for every 512 bytes, so equal
// positions in different sectors differ: offset 10 gives 1310 & 0xff = 30, offset 0 gives 0 and
// offset 512 gives 67072 + 1 = 67073, whose low byte is 1. A read served from the wrong sector
// therefore fails the comparison.
std::uint8_t patternByte(std::int64_t offset)
{
    return static_cast<std::uint8_t>((offset * 131 + (offset >> 9)) & 0xff);
}

// Writes the pattern in 64 KiB chunks. The last chunk may be partial: the big disk's 67,109,888
// bytes make 1024 full chunks plus a 1024-byte tail.
void writeImage(const fs::path& path, std::int64_t size)
{
    std::ofstream file(path, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(chunk.size())) {
        auto count = std::min<std::int64_t>(size - at, static_cast<std::int64_t>(chunk.size()));
        for (std::int64_t i = 0; i < count; ++i)
            chunk[static_cast<std::size_t>(i)] = static_cast<char>(patternByte(at + i));
        file.write(chunk.data(), count);
    }
}

// Records a failure and returns an empty Reply when the call failed at the connection level, so
// callers keep running and report their own, more specific expectations.
Ipc::Reply expectReply(const CallResult& result)
{
    if (!std::holds_alternative<Ipc::Reply>(result)) {
        ADD_FAILURE() << "connection error: " << std::get<Ipc::ErrorInfo>(result).message;
        return {};
    }
    return std::get<Ipc::Reply>(result);
}

// Also requires the error to be in the helper's domain, which separates it from errors raised by
// the IPC layer.
Ipc::ErrorInfo expectHelperError(const CallResult& result)
{
    auto reply = expectReply(result);
    if (!reply.error) {
        ADD_FAILURE() << "reply carries no error";
        return {};
    }
    EXPECT_EQ(reply.error->domain, HelperErrors::domain);
    return *reply.error;
}

constexpr std::int64_t kStickSectors = 2048;           // 1 MiB
// The extra two sectors let a read of the full 64 MiB cap start at offset 1000 and still fit: 1000
// + 67,108,864 = 67,109,864, which is below 67,109,888.
constexpr std::int64_t kBigSectors = 131072 + 2;       // 64 MiB and one more kibibyte

// A fixture machine with image files for device nodes: a USB stick, a big USB disk, an internal NVMe, a
// loop device, a USB disk holding "/", and a USB disk whose node is missing.
class HelperServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test of this fixture talks to the helper as a trusted client, so it cannot run at
        // all when the build folder cannot hold one.
        if (auto reason = untrustedBuildFolder())
            GTEST_SKIP() << "build folder cannot hold a trusted client: " << *reason;
        m_folder = scratchFolder("service");
        m_sysfs = std::make_unique<FakeSysfs>(m_folder / "fixture");
        // The pairs are the major and minor device numbers. The listing test expects sdb, sdc, sde
        // and sdf to be eligible and the internal, loop and root-holding disks to be left out.
        m_sysfs->addDisk(FakeSysfs::usbStick("sdb", {240, 16}, kStickSectors));
        m_sysfs->addDisk(FakeSysfs::usbStick("sdc", {240, 32}, kBigSectors));
        m_sysfs->addDisk(FakeSysfs::internalNvme("nvme0n1", {241, 0}, 2048));
        m_sysfs->addDisk(FakeSysfs::loopDevice("loop0", {242, 0}, 2048));
        m_sysfs->addDisk(FakeSysfs::usbStick("sdr", {240, 48}, 2048));
        m_sysfs->addPartition("sdr", "sdr1", {240, 49}, 2000);
        m_sysfs->addDisk(FakeSysfs::usbStick("sde", {240, 64}, 2048));
        m_sysfs->addDisk(FakeSysfs::usbStick("sdf", {240, 80}, 2048));
        m_sysfs->addPartition("sdb", "sdb1", {240, 17}, 2000);
        // Mounting sdr1 at "/" is what makes sdr count as the disk holding the root file system,
        // so opening it is refused.
        m_sysfs->setMounts({{{240, 49}, "/dev/sdr1", "/", "ext4"}});

        fs::create_directories(m_folder / "dev");
        // Only sdb, sdc, nvme0n1, loop0 and sdr get image files. sde has no node at all, which the
        // missing-node test relies on.
        writeImage(m_folder / "dev" / "sdb", kStickSectors * 512);
        writeImage(m_folder / "dev" / "sdc", kBigSectors * 512);
        for (const char* name : {"nvme0n1", "loop0", "sdr"})
            writeImage(m_folder / "dev" / name, 2048 * 512);
        // A FIFO where a disk's node should be: opening it for reading would wait for a writer forever.
        ASSERT_EQ(::mkfifo((m_folder / "dev" / "sdf").c_str(), 0600), 0);

        auto config = HelperProcess::defaultConfig();
        config.deviceRoot = m_folder / "dev";
        config.sysfsRoot = m_folder / "fixture" / "sys";
        m_helper = std::make_unique<HelperProcess>(m_folder / "run", config);
        ASSERT_TRUE(m_helper->started()) << m_helper->log();
        m_connection = m_helper->connect();
    }

    void TearDown() override
    {
        // Cleanup runs from the client connection through the helper to the fixture tree. The
        // error_code overload of remove_all keeps a cleanup failure from throwing out of TearDown.
        m_connection.reset();
        m_helper.reset();
        m_sysfs.reset();
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    // Opens a disk and decodes its result. Any failure is recorded and a default OpenResult comes
    // back, so callers go on with an unusable handle instead of crashing.
    OpenResult open(const std::string& name, Ipc::ClientConnection& connection)
    {
        auto reply = expectReply(call(connection, "openDisk(bsdName:reply:)", {{"bsdName", name}}));
        EXPECT_FALSE(reply.error) << reply.error->message;
        EXPECT_TRUE(reply.data);
        if (!reply.data)
            return {};
        auto result = decodeOpenResult(std::string(reply.data->begin(), reply.data->end()));
        EXPECT_TRUE(result);
        return result.value_or(OpenResult{});
    }

    CallResult read(std::int64_t handle, std::int64_t offset, std::int64_t length)
    {
        return call(*m_connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", handle}, {"offset", offset}, {"length", length}});
    }

    fs::path m_folder;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<HelperProcess> m_helper;
    std::shared_ptr<Ipc::ClientConnection> m_connection;
};

TEST_F(HelperServiceTest, HandshakeAnswersVersionAfterStartUpLine)
{
    // The start-up log line must carry the same version that the handshake reply returns.
    EXPECT_NE(m_helper->log().find("[tarnwick-helper] 1.1.1 listening on app.tarnwick.helper"), std::string::npos);
    auto reply = expectReply(call(*m_connection, "handshake(reply:)"));
    EXPECT_EQ(reply.value, nlohmann::json("1.1.1"));
}

TEST_F(HelperServiceTest, ListsEligibleDisksAsJson)
{
    auto reply = expectReply(call(*m_connection, "listExternalDisks(reply:)"));
    ASSERT_TRUE(reply.data);
    auto disks = decodeDiskList(std::string(reply.data->begin(), reply.data->end()));
    ASSERT_TRUE(disks);
    std::vector<std::string> names;
    for (const auto& disk : *disks)
        names.push_back(disk.bsdName);
    // sde and sdf are listed even though one has no node and the other is a FIFO, so eligibility
    // here comes from the sysfs fixture alone, without opening nodes.
    EXPECT_EQ(names, (std::vector<std::string>{"sdb", "sdc", "sde", "sdf"}));
}

struct OpenErrorCase {
    const char* name;
    nlohmann::json arguments;
    int code;
    const char* message;
};

// Each row is sent both to openDisk and to unmountDisk. Both must reject it with the same code and
// message and without an errno.
const OpenErrorCase kOpenErrors[] = {
    {"Partition", {{"bsdName", "sdb1"}}, 8, "invalid bsd name"},
    {"EmptyName", {{"bsdName", ""}}, 8, "invalid bsd name"},
    {"PathEscape", {{"bsdName", "../../etc/passwd"}}, 8, "invalid bsd name"},
    {"ControlCharacter", {{"bsdName", "sdb\n"}}, 8, "invalid bsd name"},
    {"NameNotString", {{"bsdName", 5}}, 8, "invalid bsd name"},
    {"MissingName", nlohmann::json::object(), 8, "invalid bsd name"},
    {"UnknownDisk", {{"bsdName", "sdq"}}, 2, "sdq not found"},
    {"InternalDisk", {{"bsdName", "nvme0n1"}}, 3, "refusing non-external disk nvme0n1"},
    {"VirtualDisk", {{"bsdName", "loop0"}}, 3, "refusing non-external disk loop0"},
    {"DiskHoldingRoot", {{"bsdName", "sdr"}}, 3, "refusing non-external disk sdr"},
};

class OpenErrorTest : public HelperServiceTest, public ::testing::WithParamInterface<OpenErrorCase> { };

TEST_P(OpenErrorTest, RepliesWithCodeAndMessage)
{
    const auto& c = GetParam();
    auto open = expectHelperError(call(*m_connection, "openDisk(bsdName:reply:)", c.arguments));
    EXPECT_EQ(open.code, c.code);
    EXPECT_EQ(open.message, c.message);
    EXPECT_FALSE(open.errnoValue);

    auto unmount = expectReply(call(*m_connection, "unmountDisk(bsdName:reply:)", c.arguments));
    // Unmounting answers false together with the error, whereas openDisk answers with the error
    // alone.
    EXPECT_EQ(unmount.value, nlohmann::json(false));
    ASSERT_TRUE(unmount.error);
    EXPECT_EQ(unmount.error->code, c.code);
    EXPECT_EQ(unmount.error->message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenErrorTest, ::testing::ValuesIn(kOpenErrors),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperServiceTest, MissingNodeFailsToOpenWithErrno)
{
    auto error = expectHelperError(call(*m_connection, "openDisk(bsdName:reply:)", {{"bsdName", "sde"}}));
    auto node = (m_folder / "dev" / "sde").string();
    // sde exists in sysfs but not under the device root. The message shows an O_DIRECT open
    // followed by a plain open, and the errno reported is the one from the last attempt.
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.errnoValue, ENOENT);
    EXPECT_EQ(error.message, "open(" + node + ", O_DIRECT) and open(" + node + ") both failed \u2014 "
            + std::strerror(ENOENT) + " (errno 2)");
    // No handle was used up by the failure.
    EXPECT_EQ(open("sdb", *m_connection).handle, 1);
}

TEST_F(HelperServiceTest, HandlesCountFromOneAndAreSharedAcrossConnections)
{
    auto first = open("sdb", *m_connection);
    // Handle 1 with 1,048,576 (2048 sectors × 512) and 512.
    EXPECT_EQ(first, (OpenResult{1, kStickSectors * 512, 512}));
    auto other = m_helper->connect();
    // Handle numbers come from one counter shared by every connection, so the second connection
    // gets 2.
    EXPECT_EQ(open("sdb", *other).handle, 2);

    // Opened here, read and closed on the other connection.
    auto reply = expectReply(call(*other, "readDisk(handle:offset:length:reply:)",
        {{"handle", 1}, {"offset", 10}, {"length", 3}}));
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(*reply.data, (std::vector<std::uint8_t>{patternByte(10), patternByte(11), patternByte(12)}));
    EXPECT_EQ(expectReply(call(*other, "closeDisk(handle:reply:)", {{"handle", 1}})).value, nlohmann::json(true));
    // Closing again from the first connection returns false rather than an error, because the
    // handle is already gone.
    EXPECT_EQ(expectReply(call(*m_connection, "closeDisk(handle:reply:)", {{"handle", 1}})).value,
        nlohmann::json(false));
    auto gone = expectHelperError(read(1, 0, 10));
    EXPECT_EQ(gone.code, 6);
    EXPECT_EQ(gone.message, "unknown handle 1");

    // A dropped connection closes nothing, and numbers are never reused.
    other.reset();
    // Handle 2 was opened on the dropped connection and is still readable through the other one.
    // The next open gets 3, so the closed handle 1 is not reused.
    EXPECT_TRUE(expectReply(read(2, 0, 1)).data);
    EXPECT_EQ(open("sdb", *m_connection).handle, 3);
}

TEST_F(HelperServiceTest, ReadsEqualTheSourceBytes)
{
    auto handle = open("sdb", *m_connection).handle;
    const std::int64_t size = kStickSectors * 512;
    // A fixed seed makes the 40 offset and length pairs the same on every run. Offsets reach up to
    // 99 bytes past the end, so some reads are short or empty.
    std::mt19937_64 random(42);
    for (int i = 0; i < 40; ++i) {
        std::int64_t offset = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size + 100));
        std::int64_t length = static_cast<std::int64_t>(random() % 20000);
        auto reply = expectReply(read(handle, offset, length));
        ASSERT_FALSE(reply.error) << reply.error->message;
        ASSERT_TRUE(reply.data);
        // The number of bytes left before the end, capped at the length and never below zero. For
        // example, an offset of size + 50 gives -50, so the read returns no bytes.
        auto expected = std::max<std::int64_t>(0, std::min(length, size - offset));
        ASSERT_EQ(static_cast<std::int64_t>(reply.data->size()), expected) << offset << "+" << length;
        for (std::int64_t k = 0; k < expected; ++k)
            ASSERT_EQ((*reply.data)[static_cast<std::size_t>(k)], patternByte(offset + k)) << offset + k;
    }
    auto tail = expectReply(read(handle, size - 10, 100));
    ASSERT_TRUE(tail.data);
    EXPECT_EQ(tail.data->size(), 10u);
}

TEST_F(HelperServiceTest, EmptyReadsCarryEmptyData)
{
    auto handle = open("sdb", *m_connection).handle;
    // A zero-length read, a read starting exactly at the end, and one starting four disk sizes
    // past the end. All must succeed with empty data, never with an error.
    for (auto [offset, length] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {kStickSectors * 512, 10},
             {kStickSectors * 512 * 4, 10}}) {
        auto reply = expectReply(read(handle, offset, length));
        EXPECT_FALSE(reply.error);
        ASSERT_TRUE(reply.data);
        EXPECT_TRUE(reply.data->empty());
    }
}

struct ReadErrorCase {
    const char* name;
    // Zero selects the handle opened in the test itself, so only UnknownHandle uses a fixed
    // number.
    std::int64_t handle; // 0: the open handle
    std::int64_t offset;
    std::int64_t length;
    int code;
    const char* message;
};

const ReadErrorCase kReadErrors[] = {
    {"LengthOverCap", 0, 0, 67'108'865, 8, "bad read arguments"},
    {"NegativeLength", 0, 0, -1, 8, "bad read arguments"},
    {"MostNegativeLength", 0, 0, INT64_MIN, 8, "bad read arguments"},
    {"NegativeOffset", 0, -1, 10, 8, "bad read arguments"},
    {"UnknownHandle", 99, 0, 10, 6, "unknown handle 99"},
};

class ReadErrorTest : public HelperServiceTest, public ::testing::WithParamInterface<ReadErrorCase> { };

TEST_P(ReadErrorTest, RepliesWithCodeAndMessage)
{
    const auto& c = GetParam();
    auto handle = open("sdc", *m_connection).handle;
    auto error = expectHelperError(read(c.handle == 0 ? handle : c.handle, c.offset, c.length));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadErrorTest, ::testing::ValuesIn(kReadErrors),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperServiceTest, ReadsUpToTheCapInOneReply)
{
    auto handle = open("sdc", *m_connection).handle;
    auto reply = expectReply(read(handle, 1000, 67'108'864));
    ASSERT_FALSE(reply.error);
    ASSERT_TRUE(reply.data);
    ASSERT_EQ(reply.data->size(), 67'108'864u);
    // Samples the first byte, the last byte of the first 4 KiB and the last byte, instead of
    // comparing all 64 MiB.
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{4095}, std::int64_t{67'108'863}})
        EXPECT_EQ((*reply.data)[static_cast<std::size_t>(k)], patternByte(1000 + k));
}

TEST_F(HelperServiceTest, SequentialChunksAndInterleavedReadsEqualTheSource)
{
    // Chunks read ahead land in alternate halves of the memory shared with the client; a read elsewhere in
    // between, two handles taking turns, a chunk size that grows, a 64 MiB read through the socket and a run
    // past the end of the disk must all keep the bytes right.
    auto handle = open("sdc", *m_connection).handle;
    // A second handle on the same disk, so that reads alternating between two handles can be
    // checked against each other.
    auto other = open("sdc", *m_connection).handle;
    const std::int64_t size = kBigSectors * 512;
    auto check = [&](std::int64_t offset, std::int64_t length, std::int64_t on) {
        auto reply = expectReply(read(on, offset, length));
        ASSERT_FALSE(reply.error) << reply.error->message;
        ASSERT_TRUE(reply.data);
        // std::clamp needs its lower bound not above its upper one, and every length passed here
        // is positive. Past the end, size - offset is negative, so the expected size is 0.
        auto expected = std::clamp<std::int64_t>(size - offset, 0, length);
        ASSERT_EQ(static_cast<std::int64_t>(reply.data->size()), expected) << offset;
        // Checks every 997th byte plus the last one, which covers each 1 MiB chunk at many
        // unaligned points at a fraction of the cost.
        for (std::int64_t k = 0; k < expected; k += 997)
            ASSERT_EQ((*reply.data)[static_cast<std::size_t>(k)], patternByte(offset + k)) << offset + k;
        if (expected > 0)
            ASSERT_EQ(reply.data->back(), patternByte(offset + expected - 1));
    };
    const std::int64_t chunk = 1 << 20;
    // Six sequential 1 MiB chunks starting at offset 100, so no chunk is sector-aligned. The small
    // read at 12345 then lands between them.
    for (std::int64_t at = 100; at < 6 * chunk; at += chunk)
        check(at, chunk, handle);
    check(12345, 777, handle);
    // The second handle reads three chunks ahead of the first, so the two handles' sequential runs
    // interleave.
    for (std::int64_t at = 6 * chunk + 100; at < 12 * chunk; at += chunk) {
        check(at, chunk, handle);
        check(at + 3 * chunk, chunk, other);
    }
    // Five 8 MiB reads at 0, 8, 16, 24 and 32 MiB, which grows the chunk size.
    for (std::int64_t at = 0; at < 40 * chunk; at += 8 * chunk)
        check(at, 8 * chunk, handle);
    check(1000, 67'108'864, handle);
    check(40 * chunk, 8 * chunk, handle);
    // Starts 5 MiB plus 100 bytes before the end. The last reads are partly or wholly past the end
    // and must come back short or empty.
    for (std::int64_t at = size - 5 * chunk + 100; at < size + 2 * chunk; at += chunk)
        check(at, chunk, handle);
}

TEST_F(HelperServiceTest, ChunksReadAheadForAClosedHandleAreNotServed)
{
    auto handle = open("sdc", *m_connection).handle;
    const std::int64_t chunk = 1 << 20;
    // Reading chunk 0 leaves the next chunk as the one that would be read ahead. After the close,
    // that chunk must not be served under the old handle.
    ASSERT_FALSE(expectReply(read(handle, 0, chunk)).error);
    ASSERT_TRUE(expectReply(call(*m_connection, "closeDisk(handle:reply:)", {{"handle", handle}})).value);
    auto error = expectHelperError(read(handle, chunk, chunk));
    EXPECT_EQ(error.code, 6);
    EXPECT_EQ(error.message, "unknown handle " + std::to_string(handle));
}

TEST_F(HelperServiceTest, NodeThatIsNoDiskIsRefusedWithoutBlocking)
{
    // sdf is a FIFO, and opening it for reading would wait for a writer forever. The test
    // completing at all shows the helper refused it without blocking, and ENODEV is the errno it
    // reports.
    auto error = expectHelperError(call(*m_connection, "openDisk(bsdName:reply:)", {{"bsdName", "sdf"}}));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.errnoValue, ENODEV);
}

TEST_F(HelperServiceTest, ClientHoldsAtMostSixteenHandles)
{
    std::vector<std::int64_t> handles;
    for (int i = 0; i < 16; ++i)
        handles.push_back(open("sdb", *m_connection).handle);
    auto refused = expectHelperError(call(*m_connection, "openDisk(bsdName:reply:)", {{"bsdName", "sdb"}}));
    EXPECT_EQ(refused.code, 4);
    // The limit is refused with the same code as an open failure, and the refused attempt does not
    // use up a handle number.
    EXPECT_EQ(refused.message, "too many open disks: a client holds at most 16 handles; close one first");
    // Also through another connection of the same process.
    auto other = m_helper->connect();
    // The limit counts per client process, so a fresh connection from this same process is refused
    // too.
    EXPECT_EQ(expectHelperError(call(*other, "openDisk(bsdName:reply:)", {{"bsdName", "sdb"}})).code, 4);

    EXPECT_EQ(expectReply(call(*other, "closeDisk(handle:reply:)", {{"handle", handles[3]}})).value,
        nlohmann::json(true));
    // handles[3] is handle 4. Closing it frees a place, and the new handle is 17 because numbers
    // keep counting up.
    EXPECT_EQ(open("sdb", *m_connection).handle, 17);
}

// Counts the process's descriptors whose /proc fd link resolves exactly to `file`. Errors are
// swallowed, so a directory that cannot be read yields 0.
int descriptorsOn(pid_t process, const fs::path& file)
{
    int count = 0;
    std::error_code error;
    for (const auto& link : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(link.path(), linkError) == file)
            ++count;
    }
    return count;
}

TEST_F(HelperServiceTest, HandlesOfAnEndedProcessAreClosed)
{
    auto node = m_folder / "dev" / "sdb";
    // The frame is an 8-byte header followed by the JSON. Only byte 3 is set to the JSON length,
    // which works only while the JSON stays under 256 bytes.
    std::string json = R"J({"method":"openDisk(bsdName:reply:)","id":1,"arguments":{"bsdName":"sdb"}})J";
    std::string frame(8, '\0');
    frame[3] = static_cast<char>(json.size());
    frame += json;
    int opened[2], finish[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(finish), 0);
    // A client of its own: the same trusted program and user, another process. Only system calls after fork.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(finish[1]);
        int fd = Ipc::connectUnix(m_helper->socketPath()).release();
        char reply[8];
        bool ok = fd >= 0 && ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size())
            && ::read(fd, reply, sizeof reply) > 0;
        char byte = ok ? 1 : 0;
        [[maybe_unused]] auto written = ::write(opened[1], &byte, 1);
        [[maybe_unused]] auto got = ::read(finish[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(opened[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1);
    // The child's open left exactly one descriptor on the sdb image inside the helper.
    EXPECT_EQ(descriptorsOn(m_helper->pid(), node), 1);
    // Its handle is not this process's.
    auto foreign = expectHelperError(read(1, 0, 10));
    EXPECT_EQ(foreign.message, "unknown handle 1");

    ::close(finish[1]);
    ::waitpid(child, nullptr, 0);
    for (int fd : {opened[0], opened[1], finish[0]})
        ::close(fd);
    // The helper notices the ended process on its own schedule, so the descriptor count is polled
    // for up to 60 seconds before it must be zero.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (descriptorsOn(m_helper->pid(), node) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(descriptorsOn(m_helper->pid(), node), 0);
}

// VmHWM is the peak resident set size in KiB. std::stoll skips the leading blanks and stops at "
// kB". Returns -1 when the line is missing.
std::int64_t peakResidentKiB(pid_t process)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6));
    }
    return -1;
}

TEST_F(HelperServiceTest, ConcurrentLargeReadsStayWithinTheReadMemoryCap)
{
    // Sixteen clients' worth of 64 MiB reads at once used to hold a gigabyte.
    constexpr int kReaders = 16;
    // One handle is read through sixteen connections at once. The offsets 64 × i are at most 960
    // bytes, so each 64 MiB read still fits inside the disk in full.
    auto handle = open("sdc", *m_connection).handle;
    std::vector<std::shared_ptr<Ipc::ClientConnection>> connections;
    for (int i = 0; i < kReaders; ++i)
        connections.push_back(m_helper->connect());
    std::vector<std::thread> readers;
    std::atomic<int> good{0};
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] {
            auto result = call(*connections[static_cast<std::size_t>(i)], "readDisk(handle:offset:length:reply:)",
                {{"handle", handle}, {"offset", 64 * i}, {"length", 67'108'864}});
            auto* reply = std::get_if<Ipc::Reply>(&result);
            if (reply && reply->data && reply->data->size() == 67'108'864u
                && (*reply->data)[12345] == patternByte(64 * i + 12345))
                ++good;
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(good.load(), kReaders);
    auto peak = peakResidentKiB(m_helper->pid());
    ASSERT_GT(peak, 0);
    // The cap, and room for the program itself; under the address sanitizer also for its quarantine, which
    // keeps up to 256 MiB of freed blocks resident (a freed reply among them, now and then).
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::int64_t kQuarantineKiB = 256 * 1024;
#else
    constexpr std::int64_t kQuarantineKiB = 0;
#endif
    // The bound is the read memory cap in KiB, plus 128 MiB for the program itself, plus the
    // sanitizer quarantine allowance.
    EXPECT_LT(peak, static_cast<std::int64_t>((RawDiskStore::kReadMemoryCap >> 10) + 128 * 1024) + kQuarantineKiB)
        << peak << " KiB";
}

TEST_F(HelperServiceTest, UnmountOfDiskWithoutMountsSucceeds)
{
    // sdb has no mounts in the fixture, since only sdr1 is mounted, so there is nothing to unmount
    // and the call reports true.
    auto reply = expectReply(call(*m_connection, "unmountDisk(bsdName:reply:)", {{"bsdName", "sdb"}}));
    EXPECT_EQ(reply.value, nlohmann::json(true));
    EXPECT_FALSE(reply.error);
}

TEST_F(HelperServiceTest, QuitAnswersTrueThenExitsZero)
{
    auto reply = expectReply(call(*m_connection, "quit(reply:)"));
    EXPECT_EQ(reply.value, nlohmann::json(true));
    EXPECT_EQ(m_helper->waitForExit(), 0);
}

TEST_F(HelperServiceTest, BrokenFrameDropsOnlyThatConnection)
{
    auto raw = Ipc::connectUnix(m_helper->socketPath());
    ASSERT_TRUE(raw.valid());
    // A header announcing a 2-byte JSON part and a 1-byte binary part. The helper must hang up on
    // this connection, which read sees as end of file, while the other connection still answers
    // the handshake.
    std::uint8_t header[8] = {0, 0, 0, 2, 0, 0, 0, 1}; // requests carry no binary part
    ASSERT_EQ(::write(raw.get(), header, sizeof header), 8);
    char byte;
    EXPECT_EQ(::read(raw.get(), &byte, 1), 0);
    EXPECT_EQ(expectReply(call(*m_connection, "handshake(reply:)")).value, nlohmann::json("1.1.1"));
}

class HelperGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = untrustedBuildFolder())
            GTEST_SKIP() << "build folder cannot hold a trusted client: " << *reason;
    }
    void TearDown() override
    {
        std::error_code error;
        for (const auto& folder : m_folders)
            fs::remove_all(folder, error);
    }
    // Each folder handed out is remembered so TearDown can remove it even when the test fails
    // midway.
    fs::path folder(const std::string& name)
    {
        m_folders.push_back(scratchFolder(name));
        return m_folders.back();
    }
    std::vector<fs::path> m_folders;
};

TEST_F(HelperGateTest, RefusesEveryConnectionWithoutTrustedClient)
{
    auto config = HelperProcess::defaultConfig();
    // With no trusted client configured, every peer is refused. Two attempts show that the helper
    // keeps running and keeps refusing after the first refusal.
    config.trustedClient.clear();
    HelperProcess helper(folder("untrusted"), config);
    ASSERT_TRUE(helper.started()) << helper.log();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = helper.connect();
        auto result = call(*connection, "handshake(reply:)");
        ASSERT_TRUE(std::holds_alternative<Ipc::ErrorInfo>(result));
        // Interrupted when the request went out before the helper hung up, invalid when the drop came first.
        EXPECT_THAT(std::get<Ipc::ErrorInfo>(result).code,
            ::testing::AnyOf(Ipc::ConnectionErrors::interrupted, Ipc::ConnectionErrors::invalid));
    }
    // The helper may write its line after the client already saw the connection drop.
    EXPECT_TRUE(helper.waitForLog("[tarnwick-helper] refusing connection: no trusted client configured", 2))
        << helper.log();
}

TEST_F(HelperGateTest, RefusesAnotherExecutable)
{
    auto config = HelperProcess::defaultConfig();
    // Trusting a different program means this test process is no longer the trusted client,
    // whereas defaultConfig admits it in the other tests.
    config.trustedClient = (fs::path(TARNWICK_BIN_DIR) / "peer-identity-test-client").string();
    HelperProcess helper(folder("other"), config);
    ASSERT_TRUE(helper.started()) << helper.log();
    auto result = call(*helper.connect(), "handshake(reply:)");
    ASSERT_TRUE(std::holds_alternative<Ipc::ErrorInfo>(result));
    EXPECT_TRUE(helper.waitForLog("refusing connection: peer is not the trusted client")) << helper.log();
}

TEST_F(HelperGateTest, ReplacedExecutableRefusesAndExitsZero)
{
    auto bin = folder("replaced");
    fs::create_directories(bin);
    auto program = bin / "tarnwick-helper";
    // The helper runs from a private copy, so this test can replace its executable.
    fs::copy_file(fs::path(TARNWICK_BIN_DIR) / "tarnwick-helper", program);
    auto config = HelperProcess::defaultConfig();
    config.program = program;
    HelperProcess helper(bin / "run", config);
    ASSERT_TRUE(helper.started()) << helper.log();
    EXPECT_EQ(expectReply(call(*helper.connect(), "handshake(reply:)")).value, nlohmann::json("1.1.1"));

    // An update writes a new file and renames it over the old one.
    fs::copy_file(program, bin / "tarnwick-helper.new");
    // Renaming puts a different file at the program's path while the running helper keeps its old
    // one. The next connection makes the helper notice, refuse and exit with status 0.
    fs::rename(bin / "tarnwick-helper.new", program);
    auto result = call(*helper.connect(), "handshake(reply:)");
    ASSERT_TRUE(std::holds_alternative<Ipc::ErrorInfo>(result));
    EXPECT_EQ(helper.waitForExit(), 0);
    EXPECT_NE(helper.log().find("[tarnwick-helper] executable replaced on disk; exiting so systemd starts the new one"),
        std::string::npos);
}


// True only when a fresh connection gets a handshake reply with the expected version string.
bool answers(const HelperProcess& helper)
{
    auto result = call(*helper.connect(), "handshake(reply:)");
    auto* reply = std::get_if<Ipc::Reply>(&result);
    return reply && reply->value == nlohmann::json("1.1.1");
}

// Waits for the helper to take a freed place: it notices a closed connection on its own time.
bool answersSoon(const HelperProcess& helper)
{
    // Up to 6000 attempts 10 ms apart, which is about a minute, not counting the time the calls
    // take.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        if (answers(helper))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(HelperGateTest, ServesAtMost32ConnectionsAtOnce)
{
    HelperProcess helper(folder("cap"), HelperProcess::defaultConfig());
    ASSERT_TRUE(helper.started()) << helper.log();
    std::vector<std::shared_ptr<Ipc::ClientConnection>> held;
    // Every held connection has finished a handshake, so all 32 places are truly taken before the
    // 33rd one is tried.
    for (int i = 0; i < 32; ++i) {
        held.push_back(helper.connect());
        ASSERT_TRUE(std::holds_alternative<Ipc::Reply>(call(*held.back(), "handshake(reply:)"))) << i;
    }
    EXPECT_FALSE(answers(helper));
    EXPECT_TRUE(helper.waitForLog("refusing connection: 32 connections already open")) << helper.log();
    // Dropping one connection frees one place, and answersSoon waits until the helper has noticed
    // that.
    held.pop_back();
    EXPECT_TRUE(answersSoon(helper));
}

TEST_F(HelperGateTest, IdleConnectionIsClosed)
{
    auto config = HelperProcess::defaultConfig();
    config.idleTimeoutSeconds = 1;
    HelperProcess helper(folder("idle"), config);
    ASSERT_TRUE(helper.started()) << helper.log();
    // Sends nothing. With a 1-second idle timeout, the helper must hang up, which shows up as
    // readable end of file within the 60-second poll.
    auto idle = Ipc::connectUnix(helper.socketPath());
    ASSERT_TRUE(idle.valid());
    pollfd hangUp{idle.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&hangUp, 1, 60'000), 1);
    char byte;
    EXPECT_EQ(::read(idle.get(), &byte, 1), 0);
    // Closing an idle connection leaves the helper serving new ones.
    EXPECT_TRUE(answers(helper));
}

TEST_F(HelperGateTest, SurvivesFailingToStartThreads)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit that makes threads fail";
#else
    HelperProcess helper(folder("threads"), HelperProcess::defaultConfig());
    ASSERT_TRUE(helper.started()) << helper.log();
    ASSERT_TRUE(answers(helper));
    // Address space for a few more thread stacks only.
    std::ifstream status("/proc/" + std::to_string(helper.pid()) + "/status");
    std::string line;
    rlim_t size = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:"))
            size = static_cast<rlim_t>(std::stoll(line.substr(7))) * 1024;
    }
    ASSERT_GT(size, 0u);
    // The current address space plus 40 MiB. prlimit applies this to the running helper, so only
    // new mappings such as thread stacks are affected.
    rlimit limit{size + (40u << 20), size + (40u << 20)};
    ASSERT_EQ(::prlimit(helper.pid(), RLIMIT_AS, &limit, nullptr), 0);

    std::vector<std::shared_ptr<Ipc::ClientConnection>> held;
    for (int i = 0; i < 32; ++i) {
        held.push_back(helper.connect());
        // The handshake results are ignored, because some of these connections are expected to be
        // refused.
        call(*held.back(), "handshake(reply:)");
    }
    EXPECT_TRUE(helper.waitForLog("refusing connection: cannot start a thread")) << helper.log();
    held.clear();
    // The limit stays in place. Once the held connections are gone, their threads' stacks are
    // freed and a new connection must be served again.
    EXPECT_TRUE(answersSoon(helper)) << helper.log();
#endif
}

TEST_F(HelperGateTest, RefusalsAreLoggedAtABoundedRate)
{
    auto config = HelperProcess::defaultConfig();
    config.trustedClient.clear();
    HelperProcess helper(folder("flood"), config);
    ASSERT_TRUE(helper.started()) << helper.log();
    for (int i = 0; i < 200; ++i) {
        auto connection = Ipc::connectUnix(helper.socketPath());
        ASSERT_TRUE(connection.valid());
        char byte;
        // The hang-up tells that the helper has dealt with this one.
        ASSERT_EQ(::read(connection.get(), &byte, 1), 0);
    }
    auto log = helper.log();
    int lines = 0;
    for (auto at = log.find("refusing connection"); at != std::string::npos; at = log.find("refusing connection", at + 1))
        ++lines;
    EXPECT_GE(lines, 1);
    // Between one and twenty lines for 200 refusals.
    EXPECT_LE(lines, 20);
}

// Intruders of another user, and of the allowed user, against a helper that serves only the allowed one.
class HelperUserGateTest : public ::testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;
    // kAnswered and kHungUp are the probe programs' exit statuses, compared with runAs results,
    // and in the exec test the outcome byte the probe writes to its pipe.
    static constexpr int kAnswered = 0;
    static constexpr int kHungUp = 3;

    void SetUp() override
    {
        if (auto reason = untrustedBuildFolder())
            GTEST_SKIP() << "build folder cannot hold a trusted client: " << *reason;
        m_folder = scratchFolder("users");
    }
    void TearDown() override
    {
        // Kills and reaps any probe spawned by the exec test that is still running, so none
        // outlive the test.
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    std::unique_ptr<HelperProcess> startHelper(const fs::path& trusted)
    {
        auto config = HelperProcess::defaultConfig();
        config.trustedClient = trusted.string();
        // Only this test's effective user is allowed, so a peer running as kNobody must be refused
        // by the helper's own check.
        config.allowUid = ::geteuid();
        auto helper = std::make_unique<HelperProcess>(m_folder / "run", config);
        EXPECT_TRUE(helper->started()) << helper->log();
        // As the shipped socket unit sets it: any local user may connect.
        fs::permissions(helper->socketPath(), fs::perms(0666));
        fs::permissions(m_folder, fs::perms(0755));
        fs::permissions(m_folder / "run", fs::perms(0755));
        return helper;
    }

    // Runs `argv` as `uid` (this test's own user when it is ours) with `environment` added; its exit status.
    int runAs(uid_t uid, std::vector<std::string> argv, std::vector<std::string> environment = {})
    {
        // The argument and environment arrays are built before fork, so the child does no
        // allocation. The added variables come ahead of the inherited ones.
        std::vector<char*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable; ++variable)
            variables.emplace_back(*variable);
        std::vector<char*> env;
        for (auto& variable : variables)
            env.push_back(variable.data());
        env.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(90);
            ::execve(args[0], args.data(), env.data());
            ::_exit(91);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A process killed by a signal is reported as 128 plus the signal number, so it cannot be
        // mistaken for kAnswered or kHungUp.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void skipUnlessRoot()
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running a peer as another user needs root";
    }

    static fs::path bin(const char* name) { return fs::path(TARNWICK_BIN_DIR) / name; }

    fs::path m_folder;
    std::vector<pid_t> m_children;
};

TEST_F(HelperUserGateTest, PeerOfAnotherUserIsRefused)
{
    skipUnlessRoot();
    auto probe = bin("helper-probe");
    auto helper = startHelper(probe);
    // The probe is the trusted program, so under the allowed user it must be answered. Only the
    // user differs in the second run.
    EXPECT_EQ(runAs(::geteuid(), {probe.string(), helper->socketPath()}), kAnswered) << helper->log();
    int status = runAs(kNobody, {probe.string(), helper->socketPath()});
    if (status == 91)
        GTEST_SKIP() << "user nobody cannot run programs of the build folder";
    EXPECT_EQ(status, kHungUp);
    EXPECT_TRUE(helper->waitForLog("refusing connection: user not authorised: user 65534 is not the allowed user"))
        << helper->log();
}

TEST_F(HelperUserGateTest, PreloadedTrustedProgramOfAnotherUserIsRefused)
{
    skipUnlessRoot();
    auto trusted = bin("peer-identity-test-client");
    auto helper = startHelper(trusted);
    // The preload library gets the helper's socket through TARNWICK_PROBE_SOCKET. The ASAN option
    // keeps sanitizer builds from aborting because a library is loaded ahead of the runtime.
    std::vector<std::string> preload{"LD_PRELOAD=" + bin("libhelper-probe-preload.so").string(),
        "TARNWICK_PROBE_SOCKET=" + helper->socketPath(), "ASAN_OPTIONS=verify_asan_link_order=0"};
    // The allowed user's own code in the trusted program is that user's business: it passes.
    EXPECT_EQ(runAs(::geteuid(), {trusted.string(), helper->socketPath()}, preload), kAnswered) << helper->log();
    int status = runAs(kNobody, {trusted.string(), helper->socketPath()}, preload);
    if (status == 91)
        GTEST_SKIP() << "user nobody cannot run programs of the build folder";
    // The program is the trusted one, but another user runs it, so the helper refuses it on the
    // user check.
    EXPECT_EQ(status, kHungUp);
    EXPECT_TRUE(helper->waitForLog("refusing connection: user not authorised")) << helper->log();
}

TEST_F(HelperUserGateTest, ProcessThatExecsTrustedProgramAfterConnectingIsRefused)
{
    auto trusted = bin("peer-identity-test-client");
    auto helper = startHelper(trusted);
    // Whether the helper looks before or after the exec is a race; every attempt must be refused either way.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int result[2];
        ASSERT_EQ(::pipe(result), 0);
        // The probe connects first, then execs the trusted program. It reports the outcome as one
        // byte on the pipe whose descriptor number is passed as the last argument.
        std::vector<std::string> argv{bin("helper-probe").string(), "--exec-after-connect", helper->socketPath(),
            trusted.string(), std::to_string(result[1])};
        std::vector<char*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
        m_children.push_back(pid);
        ::close(result[1]);

        pollfd ready{result[0], POLLIN, 0};
        // The poll's 60-second wait keeps a stuck probe from hanging the test.
        ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << helper->log();
        char outcome = -1;
        ASSERT_EQ(::read(result[0], &outcome, 1), 1);
        ::close(result[0]);
        EXPECT_EQ(outcome, kHungUp) << "attempt " << attempt << "\n" << helper->log();
    }
}

}

} // namespace helper_service_tests
