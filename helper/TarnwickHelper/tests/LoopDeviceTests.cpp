/*
 * Runs the helper against real loop devices, plus one tmpfs file, and checks that served reads
 * match the backing bytes, that read-ahead keeps device traffic near what was asked, that failed
 * unbuffered access falls back to the buffered node once, and that unmount reports a busy mount.
 * Each test writes seeded random bytes to a scratch file, attaches it (usually as a loop device),
 * starts a helper over it through LoopHelper, then calls openDisk and readDisk over the
 * connection. All but the tmpfs test skip without root or a trusted build folder, and any test
 * skips when the kernel lacks what it needs.
 */
#include "TarnwickHelperTestSupport/HelperProcess.hpp"
#include "TarnwickHelperTestSupport/LoopDevice.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <HelperProtocol/DiskInfo.hpp>
#include <Ipc/UnixSocket.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace loop_device_tests {

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

// Deterministic for a seed, so a test can rebuild the expected content; each byte keeps the low 8
// bits of one generator output.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The helper serving a loop device as a USB stick, and a connection to it; members end in reverse order.
struct LoopHelper {
    LoopDiskHelper disk;
    // Points at what disk.helper() returns, so it is only usable while disk lives.
    HelperProcess* helper;
    std::shared_ptr<Ipc::ClientConnection> connection;

    // Members initialise in declaration order, so disk exists before helper is taken from it and
    // helper before connect(); reordering the fields would use them unbuilt.
    LoopHelper(const fs::path& where, const LoopDevice& loop, std::int64_t size, int sectorSize, bool systemMounts)
        : disk(where, loop, size, sectorSize, systemMounts)
        , helper(&disk.helper())
        , connection(helper->connect())
    {
    }
};

// Loop devices need root; the helper needs this test program as its trusted client.
#define SKIP_UNLESS_LOOP_HELPER_CAN_RUN()                                                                   \
    do {                                                                                                    \
        if (::geteuid() != 0)                                                                               \
            GTEST_SKIP() << "loop devices need root";                                                       \
        if (auto reason = untrustedBuildFolder())                                                           \
            GTEST_SKIP() << "build folder cannot hold a trusted client: " << *reason;                       \
    } while (false)

class LoopReadTest : public ::testing::TestWithParam<int> { };

TEST_P(LoopReadTest, RandomReadsEqualBackingFile)
{
    SKIP_UNLESS_LOOP_HELPER_CAN_RUN();
    const int sectorSize = GetParam();
    ScratchFolder scratch("read" + std::to_string(sectorSize));
    const auto& folder = scratch.path();
    const std::size_t size = 4 * 1024 * 1024;
    // Seeding with the sector size gives each instance different content.
    auto content = randomBytes(size, static_cast<unsigned>(sectorSize));
    std::ofstream(folder / "backing.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    LoopDevice loop(folder / "backing.img", sectorSize);
    if (!loop.valid())
        GTEST_SKIP() << "no loop device available here";
    // false: this helper is not told to handle system mounts, unlike the unmount test.
    LoopHelper setup(folder / "helper", loop, static_cast<std::int64_t>(size), sectorSize, false);
    ASSERT_TRUE(setup.helper->started()) << setup.helper->log();

    auto opened = std::get<Ipc::Reply>(call(*setup.connection, "openDisk(bsdName:reply:)", {{"bsdName", loop.name()}}));
    ASSERT_FALSE(opened.error) << opened.error->message;
    auto result = decodeOpenResult(std::string(opened.data->begin(), opened.data->end()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->blockSize, sectorSize);
    EXPECT_EQ(result->sizeBytes, static_cast<std::int64_t>(size));

    std::mt19937_64 random(7);
    for (int i = 0; i < 60; ++i) {
        // Offsets reach up to size + 4999, so some reads start past the end; length can be 0.
        auto offset = static_cast<std::int64_t>(random() % (size + 5000));
        auto length = static_cast<std::int64_t>(random() % 300'000);
        auto reply = std::get<Ipc::Reply>(call(*setup.connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", result->handle}, {"offset", offset}, {"length", length}}));
        ASSERT_FALSE(reply.error) << reply.error->message;
        // Clamps to what lies before the end: offset = size - 100, length 300 gives 100; an offset
        // past size gives a negative count, raised to 0.
        auto expected = std::max<std::int64_t>(0, std::min<std::int64_t>(length, static_cast<std::int64_t>(size) - offset));
        ASSERT_EQ(static_cast<std::int64_t>(reply.data->size()), expected);
        // min(offset, size) keeps the start iterator inside content when the offset lies beyond
        // the end and the reply is empty.
        ASSERT_TRUE(std::equal(reply.data->begin(), reply.data->end(), content.begin() + std::min<std::int64_t>(offset, size)));
    }
    // Every read went through the unbuffered node: no fallback was logged.
    EXPECT_EQ(setup.helper->log().find("buffered"), std::string::npos) << setup.helper->log();
}

// Names the instances Sector512 and Sector4096.
INSTANTIATE_TEST_SUITE_P(SectorSizes, LoopReadTest, ::testing::Values(512, 4096),
    [](const auto& info) { return "Sector" + std::to_string(info.param); });

TEST(LoopReadAheadTest, ScanReadsEachByteOnceAndRandomReadsNothingExtra)
{
    SKIP_UNLESS_LOOP_HELPER_CAN_RUN();
    ScratchFolder scratch("readahead");
    const auto& folder = scratch.path();
    // 32 MiB, large enough for 32 scan chunks of about 1 MiB.
    const std::int64_t size = 32 << 20;
    auto content = randomBytes(static_cast<std::size_t>(size), 17);
    std::ofstream(folder / "backing.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    LoopDevice loop(folder / "backing.img", 512);
    // A negative bytesRead() means the device statistics cannot be read.
    if (!loop.valid() || loop.bytesRead() < 0)
        GTEST_SKIP() << "no loop device with statistics available here";
    LoopHelper setup(folder / "helper", loop, size, 512, false);
    ASSERT_TRUE(setup.helper->started()) << setup.helper->log();
    auto opened = std::get<Ipc::Reply>(call(*setup.connection, "openDisk(bsdName:reply:)", {{"bsdName", loop.name()}}));
    ASSERT_FALSE(opened.error) << opened.error->message;
    auto handle = decodeOpenResult(std::string(opened.data->begin(), opened.data->end()))->handle;
    auto read = [&](std::int64_t offset, std::int64_t length) {
        auto reply = std::get<Ipc::Reply>(call(*setup.connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", handle}, {"offset", offset}, {"length", length}}));
        ASSERT_FALSE(reply.error) << reply.error->message;
        // The tail read at at + chunk + 100 on the last chunk can start past the end and return
        // nothing.
        auto expected = std::clamp<std::int64_t>(size - offset, 0, length);
        ASSERT_EQ(static_cast<std::int64_t>(reply.data->size()), expected);
        ASSERT_TRUE(std::equal(reply.data->begin(), reply.data->end(), content.begin() + offset)) << offset;
    };

    // A scan's chunks overlap by a header; a carver reads on past each chunk's end.
    const std::int64_t chunk = (1 << 20) + 700, step = (1 << 20) + 512;
    auto before = loop.bytesRead();
    // Each chunk overlaps the next by chunk - step = 188 bytes, and the tail read starting 100
    // bytes past a chunk lies inside the next chunk, so a good read-ahead serves it; with this
    // size the loop runs 32 times.
    for (std::int64_t at = 0; at < size; at += step) {
        read(at, chunk);
        read(at + chunk + 100, 40'000);
    }
    // The whole scan may read at most the disk once plus 5%, so overlaps and tails must not cause
    // fresh device reads.
    EXPECT_LE(loop.bytesRead() - before, size + size / 20);

    std::mt19937_64 random(4);
    std::int64_t asked = 0;
    before = loop.bytesRead();
    for (int i = 0; i < 100; ++i) {
        // Offsets are rounded down to 512 and kept 64 KiB short of the end, so every read is
        // full-length and sector-aligned.
        std::int64_t at = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size - 65536)) & ~511;
        read(at, 65536);
        asked += 65536;
    }
    // Random reads may cost at most two extra 64 KiB reads beyond what was asked, bounding any
    // read-ahead triggered by chance.
    EXPECT_LE(loop.bytesRead() - before, asked + 2 * 65536);
}

TEST(LoopFallbackTest, UnbufferedReadFailureFallsBackToBufferedNode)
{
    // A disk that claims 512-byte blocks on a 4096-byte-sector device: unbuffered reads at 512-byte
    // alignment fail, buffered ones work.
    SKIP_UNLESS_LOOP_HELPER_CAN_RUN();
    ScratchFolder scratch("readfallback");
    const auto& folder = scratch.path();
    const std::size_t size = 1024 * 1024;
    auto content = randomBytes(size, 11);
    std::ofstream(folder / "backing.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    LoopDevice loop(folder / "backing.img", 4096);
    if (!loop.valid())
        GTEST_SKIP() << "no loop device available here";
    // The helper is told 512-byte blocks while the loop device uses 4096, which makes the
    // 512-aligned unbuffered reads fail.
    LoopHelper setup(folder / "helper", loop, static_cast<std::int64_t>(size), 512, false);
    ASSERT_TRUE(setup.helper->started()) << setup.helper->log();
    auto opened = std::get<Ipc::Reply>(call(*setup.connection, "openDisk(bsdName:reply:)", {{"bsdName", loop.name()}}));
    ASSERT_FALSE(opened.error) << opened.error->message;
    // Offsets 512 and 513: the first round triggers the fallback, the second must use the buffered
    // node without a new log line.
    for (int round = 0; round < 2; ++round) {
        auto reply = std::get<Ipc::Reply>(call(*setup.connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", 1}, {"offset", 512 + round}, {"length", 1000}}));
        ASSERT_FALSE(reply.error) << reply.error->message;
        ASSERT_EQ(reply.data->size(), 1000u);
        EXPECT_TRUE(std::equal(reply.data->begin(), reply.data->end(), content.begin() + 512 + round));
    }
    auto log = setup.helper->log();
    // Matched verbatim, so a change to the helper's wording breaks this test.
    auto line = "unbuffered read failed for " + loop.path() + "; falling back to buffered node";
    auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // Once on the buffered node the disk stays there: one fallback, one log line.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST(LoopFallbackTest, UnbufferedOpenFailureFallsBackToBufferedNode)
{
    // tmpfs refuses O_DIRECT opens, which stands in for a device whose unbuffered node cannot be opened.
    if (auto reason = untrustedBuildFolder())
        GTEST_SKIP() << "build folder cannot hold a trusted client: " << *reason;
    struct statfs info;
    // Skips unless /dev/shm is tmpfs, because the test relies on tmpfs rejecting O_DIRECT.
    if (::statfs("/dev/shm", &info) != 0 || info.f_type != TMPFS_MAGIC)
        GTEST_SKIP() << "/dev/shm is not tmpfs here";
    // The process id keeps concurrent runs from sharing a folder.
    auto devices = fs::path("/dev/shm") / ("tarnwick-helper-test-" + std::to_string(::getpid()));
    fs::create_directories(devices);
    const std::size_t size = 256 * 1024;
    auto content = randomBytes(size, 3);
    std::ofstream(devices / "sdb", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(size));
    // If the unbuffered open works here, the fallback cannot be provoked, so the folder is removed
    // and the test skipped.
    int probe = ::open((devices / "sdb").c_str(), O_RDONLY | O_DIRECT);
    if (probe >= 0) {
        ::close(probe);
        fs::remove_all(devices);
        GTEST_SKIP() << "tmpfs accepts unbuffered opens on this kernel";
    }

    // Unlike ScratchFolder, this folder is removed by hand at the end.
    auto folder = scratchFolder("fallback");
    {
        FakeSysfs sysfs(folder / "fixture");
        // Size in 512-byte sectors: 256 KiB gives 512.
        sysfs.addDisk(FakeSysfs::usbStick("sdb", {240, 16}, static_cast<std::int64_t>(size / 512)));
        auto config = HelperProcess::defaultConfig();
        // The helper resolves sdb inside the tmpfs folder, where the O_DIRECT open fails.
        config.deviceRoot = devices;
        config.sysfsRoot = folder / "fixture" / "sys";
        HelperProcess helper(folder / "run", config);
        ASSERT_TRUE(helper.started()) << helper.log();
        auto connection = helper.connect();
        auto opened = std::get<Ipc::Reply>(call(*connection, "openDisk(bsdName:reply:)", {{"bsdName", "sdb"}}));
        ASSERT_FALSE(opened.error) << opened.error->message;
        auto reply = std::get<Ipc::Reply>(call(*connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", 1}, {"offset", 1234}, {"length", 100'000}}));
        ASSERT_FALSE(reply.error);
        EXPECT_TRUE(std::equal(reply.data->begin(), reply.data->end(), content.begin() + 1234));
        EXPECT_EQ(reply.data->size(), 100'000u);
        auto node = (devices / "sdb").string();
        // The log line may be written after the reply, so this waits for it instead of checking
        // once.
        EXPECT_TRUE(helper.waitForLog("unbuffered node " + node + " unavailable; using buffered " + node))
            << helper.log();
    }
    fs::remove_all(devices);
    fs::remove_all(folder);
}

// Matches the path with spaces on both sides, as mountinfo fields are separated; an unreadable
// table yields false.
bool isMounted(const fs::path& target)
{
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        if (line.find(" " + target.string() + " ") != std::string::npos)
            return true;
    }
    return false;
}

TEST(LoopUnmountTest, UnmountsMountedFileSystemAndReportsBusyMount)
{
    SKIP_UNLESS_LOOP_HELPER_CAN_RUN();
    ScratchFolder scratch("unmount");
    const auto& folder = scratch.path();
    fs::create_directories(folder / "mnt");
    const std::int64_t size = 8 * 1024 * 1024;
    // The comma expression first creates the empty file through a temporary stream, then passes
    // the path to resize it to 8 MiB.
    fs::resize_file((std::ofstream(folder / "fs.img"), folder / "fs.img"), static_cast<std::uintmax_t>(size));
    LoopDevice loop(folder / "fs.img", 512);
    int status = 0;
    if (!loop.valid())
        GTEST_SKIP() << "no loop device available here";
    // Skips when mkfs.ext4 is missing or fails on this device.
    runCommand("mkfs.ext4 -q -F " + loop.path(), status);
    if (status != 0)
        GTEST_SKIP() << "cannot make an ext4 file system here";
    // Declared after the loop device: it is detached first, even when an assertion below ends the test.
    MountedFileSystem mount(loop.path(), folder / "mnt", "ext4");
    if (!mount.valid())
        GTEST_SKIP() << "cannot mount an ext4 file system here";

    // true: the helper handles system mounts here, which unmountDisk needs.
    LoopHelper setup(folder / "helper", loop, size, 512, true);
    ASSERT_TRUE(setup.helper->started()) << setup.helper->log();

    // A file held open keeps the mount busy.
    Ipc::UniqueFd busy(::open((folder / "mnt" / "held.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644));
    ASSERT_TRUE(busy.valid());
    auto refused = std::get<Ipc::Reply>(
        call(*setup.connection, "unmountDisk(bsdName:reply:)", {{"bsdName", loop.name()}}));
    // A refused unmount replies false and carries error code 7 with errno EBUSY.
    EXPECT_EQ(refused.value, nlohmann::json(false));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 7);
    EXPECT_EQ(refused.error->errnoValue, EBUSY);
    EXPECT_TRUE(isMounted(folder / "mnt"));
    // Closing the file frees the mount so the second call can succeed.
    busy.reset();

    auto done = std::get<Ipc::Reply>(
        call(*setup.connection, "unmountDisk(bsdName:reply:)", {{"bsdName", loop.name()}}));
    EXPECT_EQ(done.value, nlohmann::json(true));
    EXPECT_FALSE(done.error);
    // Checked against the kernel's mount table, not only the reply.
    EXPECT_FALSE(isMounted(folder / "mnt"));
}

}

} // namespace loop_device_tests
