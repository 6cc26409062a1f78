/*
 * Tests the recovery guard: the refusal texts and equality of Decision, a table of decide cases,
 * freeBytes on present and missing paths, and wholeDiskIDs against a fake sysfs. The whole-disk
 * tests give the temporary folder's real device number to the fake device under test, so the real
 * stat in collectWholeDisks lands on it.
 */
#include "System/RecoveryGuard.hpp"

#include "BlockDevices/BlockDevices.hpp"
#include "BlockDevicesTestSupport/FakeSysfs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include <limits>
#include <string>

namespace recovery_guard_tests {

using namespace tarnwick;
using RecoveryGuard::Decision;

namespace {

TEST(RecoveryGuardDecision, MessagesAndEquality)
{
    EXPECT_FALSE(Decision::ok().message().has_value());
    EXPECT_EQ(Decision::sameDisk().message()->toStdString(),
              "Choose a folder on a different drive. Saving to the card you\u2019re recovering from can overwrite the "
              "files you\u2019re trying to get back.");
    // Fmt::bytes writes 1575000000 as 1.6 GB and 999 as 999 bytes.
    EXPECT_EQ(Decision::insufficientSpace(1575000000, 999).message()->toStdString(),
              "Not enough space: needs 1.6 GB, 999 bytes free.");

    EXPECT_EQ(Decision::ok(), Decision::ok());
    EXPECT_NE(Decision::ok(), Decision::sameDisk());
    // Equality compares the needed and free counts too, not just the kind.
    EXPECT_EQ(Decision::insufficientSpace(10, 5), Decision::insufficientSpace(10, 5));
    EXPECT_NE(Decision::insufficientSpace(10, 5), Decision::insufficientSpace(10, 6));
}

struct DecideCase {
    const char* name;
    std::optional<std::string> source;
    std::vector<std::string> destinationDisks;
    std::optional<int64_t> free;
    int64_t bytes;
    Decision expected;
};

const int64_t kMax = std::numeric_limits<int64_t>::max();

// Margins traced: 1000 needs 1050, so 1049 free is short, and 21 needs 23. kMax - 10 overflows
// once its margin is added, so needed saturates at kMax and even kMax - 1 free refuses. 0 bytes
// needs 0, which 0 free meets.
const DecideCase kDecideCases[] = {
    {"Room", "sdb", {"sda"}, 1050, 1000, Decision::ok()},
    {"OneByteShort", "sdb", {"sda"}, 1049, 1000, Decision::insufficientSpace(1050, 1049)},
    {"MarginRoundsUp", "sdb", {"sda"}, 21, 20 + 1, Decision::insufficientSpace(23, 21)},
    {"SameDisk", "sdb", {"sdb"}, 1 << 30, 1000, Decision::sameDisk()},
    {"SameDiskBeatsSpace", "sdb", {"sdb"}, 0, 1000, Decision::sameDisk()},
    {"SourceBeneathLayeredDestination", "sdc", {"sda", "sdc"}, 1 << 30, 1000, Decision::sameDisk()},
    {"DiskImageSourceNeverSameDisk", std::nullopt, {"sdb"}, 1 << 30, 1000, Decision::ok()},
    {"UnknownDestinationDisk", "sdb", {}, 1 << 30, 1000, Decision::ok()},
    {"UnknownFreeSpace", "sdb", {"sda"}, std::nullopt, 1000, Decision::ok()},
    {"NothingToWrite", "sdb", {"sda"}, 0, 0, Decision::ok()},
    {"HugeRecoverySaturates", "sdb", {"sda"}, kMax - 1, kMax - 10, Decision::insufficientSpace(kMax, kMax - 1)},
};

class DecideTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, Decides)
{
    const DecideCase& c = GetParam();
    EXPECT_EQ(RecoveryGuard::decide(c.source, c.destinationDisks, c.free, c.bytes), c.expected);
}

INSTANTIATE_TEST_SUITE_P(RecoveryGuard, DecideTest, ::testing::ValuesIn(kDecideCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryGuardFreeBytes, ReadsTheVolumeOfAnExistingPathOnly)
{
    QTemporaryDir dir;
    auto free = RecoveryGuard::freeBytes(dir.path().toStdString());
    ASSERT_TRUE(free.has_value());
    EXPECT_GE(*free, 0);
    // statvfs fails on a folder that does not exist, so nothing is returned rather than a guess.
    EXPECT_FALSE(RecoveryGuard::freeBytes(dir.filePath(QStringLiteral("missing/folder")).toStdString()).has_value());
}


// Returns the default DeviceNumber when stat fails, which the loop test treats as no file system.
DeviceNumber deviceOf(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {::major(status.st_dev), ::minor(status.st_dev)};
}

// Fake disks are numbered here; the temporary folder's real device number is given to the device under test.
class WholeDiskTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    // Declared after m_dir, so the temporary folder exists when this path is built from it.
    std::string m_path = m_dir.filePath(QStringLiteral("Recovered")).toStdString();
    DeviceNumber m_number;
    tarnwick::testing::FakeSysfs m_sysfs {m_dir.filePath(QStringLiteral("fake")).toStdString()};

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_path)));
        m_number = deviceOf(m_path);
        // Skipped when the real device number has major 8 or 259, the majors given to the fake
        // disks below, since a clash would resolve the path to a fake disk by accident.
        if (m_number.major == 259 || m_number.major == 8)
            GTEST_SKIP() << "the temporary folder's device number collides with the fake disks";
    }

    // A fresh BlockDevices on each call reads the fake sysfs as the test has built it so far.
    std::vector<std::string> lookUp() const { return RecoveryGuard::wholeDiskIDs(m_path, BlockDevices(m_sysfs.roots())); }
};

TEST_F(WholeDiskTest, PartitionGivesItsDisk)
{
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdz", {8, 224}, 1 << 20));
    // Only the partition carries the folder's real number and the disk keeps a fake one, so sdz is
    // found by walking from the partition to its disk.
    m_sysfs.addPartition("sdz", "sdz1", m_number, 1 << 19);
    EXPECT_EQ(lookUp(), (std::vector<std::string> {"sdz"}));
    EXPECT_EQ(RecoveryGuard::wholeDiskID(m_path, BlockDevices(m_sysfs.roots())), "sdz");
}

TEST_F(WholeDiskTest, MappedDeviceGivesEveryDiskBeneath)
{
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdx", {8, 0}, 1 << 20));
    m_sysfs.addPartition("sdx", "sdx1", {8, 1}, 1 << 19);
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdy", {8, 16}, 1 << 20));
    m_sysfs.addPartition("sdy", "sdy1", {8, 17}, 1 << 19);
    // dm-0 carries the real number and holds one partition of each disk, so both disks come back.
    m_sysfs.addHolder("dm-0", m_number, {"sdx1", "sdy1"});
    EXPECT_EQ(lookUp(), (std::vector<std::string> {"sdx", "sdy"}));
}

TEST_F(WholeDiskTest, AnonymousDeviceNumberFollowsTheMountSource)
{
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdz", {8, 224}, 1 << 20));
    m_sysfs.addPartition("sdz", "sdz1", {8, 225}, 1 << 19);
    // No fake device has the real number, so the lookup falls back to the mount entry, whose
    // source /dev/sdz1 leads to sdz.
    m_sysfs.setMounts({{m_number, "/dev/sdz1", m_dir.path().toStdString(), "btrfs"}});
    EXPECT_EQ(lookUp(), (std::vector<std::string> {"sdz"}));
}

TEST_F(WholeDiskTest, NoDiskForNetworkOrMissingPaths)
{
    m_sysfs.setMounts({{m_number, "server:/export", m_dir.path().toStdString(), "nfs4"}});
    EXPECT_TRUE(lookUp().empty());
    EXPECT_FALSE(RecoveryGuard::wholeDiskID(m_path, BlockDevices(m_sysfs.roots())).has_value());
    // A path that does not exist fails stat and gives no disks at all.
    EXPECT_TRUE(RecoveryGuard::wholeDiskIDs(m_path + "/missing", BlockDevices(m_sysfs.roots())).empty());
}

TEST_F(WholeDiskTest, LoopDeviceAddsTheDiskOfItsBackingFile)
{
    // The backing file must lie on another file system than the folder; /proc always does.
    DeviceNumber procNumber = deviceOf("/proc/version");
    if (procNumber == m_number || procNumber == DeviceNumber {})
        GTEST_SKIP() << "no second file system to back the loop device";
    // loop7 takes the folder's real number, and its backing_file names /proc/version, whose device
    // belongs to the fake partition nvme0n1p2. The recursion therefore appends nvme0n1 after
    // loop7.
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::loopDevice("loop7", m_number, 1 << 16));
    auto loopFolder = m_sysfs.roots().sysfs / "block" / "loop7" / "loop";
    std::filesystem::create_directories(loopFolder);
    std::ofstream(loopFolder / "backing_file") << "/proc/version\n";
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::internalNvme("nvme0n1", {259, 0}, 1 << 24));
    m_sysfs.addPartition("nvme0n1", "nvme0n1p2", procNumber, 1 << 23);
    EXPECT_EQ(lookUp(), (std::vector<std::string> {"loop7", "nvme0n1"}));
}

}

}  // namespace recovery_guard_tests
