/*
 * Tests BlockDevices against a FakeSysfs tree that is rebuilt for each test in a scratch folder.
 * The fixture holds a USB stick sdb with two partitions, a dm-0 holder over sdb2, a second stick
 * sdba whose name starts with sdb, an SD card with 4096-byte logical blocks, and a loop device.
 * The tests check name validation, facts, mapping to whole disks, mount matching and udev reads,
 * always through the fixture's roots.
 */
#include "BlockDevices/BlockDevices.hpp"

#include "BlockDevicesTestSupport/FakeSysfs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarnwick;
using tarnwick::testing::FakeSysfs;

namespace {

std::filesystem::path scratch(const std::string& name)
{
    // The process id and test name keep concurrent runs and separate tests from sharing a tree.
    return std::filesystem::temp_directory_path() / ("blockdevices-" + std::to_string(::getpid()) + "-" + name);
}

struct NameCase {
    const char* name;
    const char* text;
    bool valid;
};

// The Control text is split into two literals because "\x01b" would be read as the single hex
// escape 0x1b. TooLong has 33 characters, one over the limit.
const NameCase kNames[] = {
    {"UsbDisk", "sdb", true},
    {"MmcCard", "mmcblk0", true},
    {"Nvme", "nvme1n1", true},
    {"Mapper", "dm-0", true},
    {"Empty", "", false},
    {"DotDot", "..", false},
    {"Slash", "sdb/../sda", false},
    {"LeadingDigit", "0sdb", false},
    {"Newline", "sdb\n", false},
    {"Control", "sd\x01" "b", false},
    {"Space", "sd b", false},
    {"TooLong", "abcdefghijklmnopqrstuvwxyzabcdefg", false},
};

class KernelNameTest : public ::testing::TestWithParam<NameCase> { };

TEST_P(KernelNameTest, ChecksShape)
{
    EXPECT_EQ(BlockDevices::isKernelDeviceName(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Names, KernelNameTest, ::testing::ValuesIn(kNames),
    [](const auto& info) { return std::string(info.param.name); });

class BlockDevicesTest : public ::testing::Test {
protected:
    BlockDevicesTest() : m_sysfs(scratch(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        m_sysfs.addDisk(FakeSysfs::usbStick("sdb", {8, 16}, 1'000'000));
        m_sysfs.addPartition("sdb", "sdb1", {8, 17}, 500'000);
        m_sysfs.addPartition("sdb", "sdb2", {8, 18}, 400'000);
        // Shares sdb's prefix, so any match by name prefix would mix the two disks.
        m_sysfs.addDisk(FakeSysfs::usbStick("sdba", {67, 32}, 2000));
        m_sysfs.addPartition("sdba", "sdba1", {67, 33}, 1000);
        auto card = FakeSysfs::sdCardOnMmc("mmcblk0", {179, 0}, 4096);
        // The block size is raised while size stays in sectors, which the card checks rely on.
        card.logicalBlockSize = 4096;
        m_sysfs.addDisk(card);
        m_sysfs.addDisk(FakeSysfs::loopDevice("loop0", {7, 0}, 100));
        // dm-0 sits over sdb2, so it maps back to sdb and also lists as a whole disk.
        m_sysfs.addHolder("dm-0", {254, 0}, {"sdb2"});
    }

    FakeSysfs m_sysfs;
};

TEST_F(BlockDevicesTest, ReadsFactsOfWholeDisksAndPartitions)
{
    BlockDevices devices(m_sysfs.roots());
    // dm-0 appears among the whole disks because it lives under block, and byte order puts sdb
    // before sdba.
    EXPECT_EQ(devices.wholeDiskNames(), (std::vector<std::string>{"dm-0", "loop0", "mmcblk0", "sdb", "sdba"}));
    EXPECT_TRUE(devices.isWholeDisk("sdb"));
    EXPECT_FALSE(devices.isWholeDisk("sdb1"));
    EXPECT_TRUE(devices.isPartition("sdb1"));
    EXPECT_FALSE(devices.isPartition("sdb"));
    EXPECT_EQ(devices.partitions("sdb"), (std::vector<std::string>{"sdb1", "sdb2"}));

    auto stick = devices.facts("sdb");
    ASSERT_TRUE(stick);
    // The fixture's 1,000,000 sectors times 512.
    EXPECT_EQ(stick->sizeBytes, 512'000'000);
    EXPECT_EQ(stick->bus, BlockBus::usb);
    EXPECT_TRUE(stick->removableFlag);
    EXPECT_EQ(stick->vendor, "SanDisk");
    EXPECT_EQ(stick->model, "Cruzer Blade");

    // Sizes stay in 512-byte units even on a 4096-byte-sector card.
    auto card = devices.facts("mmcblk0");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->sizeBytes, 4096 * 512);
    EXPECT_EQ(card->logicalBlockSize, 4096);
    EXPECT_EQ(card->bus, BlockBus::mmc);
    EXPECT_EQ(card->mmcType, "SD");
    EXPECT_EQ(card->model, "SD64G");

    auto partition = devices.facts("sdb1");
    ASSERT_TRUE(partition);
    // The partition's own 500,000 sectors times 512, with the bus taken from its parent disk.
    EXPECT_EQ(partition->sizeBytes, 256'000'000);
    EXPECT_EQ(partition->bus, BlockBus::usb);

    EXPECT_EQ(devices.facts("loop0")->bus, BlockBus::virtualDevice);
    EXPECT_FALSE(devices.facts("sdz"));
    // Rejected by the name check before any path is built.
    EXPECT_FALSE(devices.facts("../block/sdb"));
}

TEST_F(BlockDevicesTest, MapsDevicesToWholeDisks)
{
    BlockDevices devices(m_sysfs.roots());
    EXPECT_EQ(devices.wholeDisksOf({8, 16}), (std::vector<std::string>{"sdb"}));
    EXPECT_EQ(devices.wholeDisksOf({8, 17}), (std::vector<std::string>{"sdb"}));
    // dm-0 goes through its slave sdb2, a partition, to sdb.
    EXPECT_EQ(devices.wholeDisksOf({254, 0}), (std::vector<std::string>{"sdb"}));
    EXPECT_EQ(devices.holders("sdb2"), (std::vector<std::string>{"dm-0"}));
    EXPECT_TRUE(devices.holders("sdb1").empty());
    // The fixture has no device numbered 1:1.
    EXPECT_TRUE(devices.wholeDisksOf({1, 1}).empty());
}

TEST_F(BlockDevicesTest, MountPointsMatchByDeviceNumberNotName)
{
    // overlay has major 0 and a non-/dev source, so it maps to no disk. The btrfs entry has major
    // 0 and falls back to its source, sdba1, which maps to sdba. The mapper entry resolves by its
    // number, 254:0.
    m_sysfs.setMounts({
        {{0, 30}, "overlay", "/", "overlay"},
        {{8, 17}, "/dev/sdb1", "/media/ann/CARD", "vfat"},
        // A source name that says sdb while the number says sdba: the number wins.
        {{67, 33}, "/dev/sdb9", "/media/ann/OTHER", "vfat"},
        {{254, 0}, "/dev/mapper/secret", "/media/ann/Secret Stuff", "ext4"},
        {{8, 16}, "/dev/sdb", "/mnt/whole", "vfat", "ro,noatime"},
        {{0, 45}, "/dev/sdba1", "/mnt/btrfs", "btrfs"},
    });
    BlockDevices devices(m_sysfs.roots());
    // Mount-table order, with the holder mount included through dm-0.
    EXPECT_EQ(devices.mountPoints("sdb"),
        (std::vector<std::string>{"/media/ann/CARD", "/media/ann/Secret Stuff", "/mnt/whole"}));
    EXPECT_EQ(devices.mountPoints("sdba"), (std::vector<std::string>{"/media/ann/OTHER", "/mnt/btrfs"}));
    EXPECT_TRUE(devices.mountPoints("mmcblk0").empty());

    // Exact number match, so sdb gets only its whole-disk mount and not its partitions'. readOnly
    // comes from the ro option.
    auto whole = devices.mountsOf("sdb");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0].readOnly);
    EXPECT_EQ(whole[0].fsType, "vfat");
    ASSERT_EQ(devices.mountsOf("sdb1").size(), 1u);
    EXPECT_FALSE(devices.mountsOf("sdb1")[0].readOnly);
}

TEST_F(BlockDevicesTest, MissingMountTableGivesNoMounts)
{
    auto roots = m_sysfs.roots();
    roots.mountInfo = m_sysfs.folder() / "absent";
    EXPECT_TRUE(BlockDevices(roots).mountPoints("sdb").empty());
}

TEST_F(BlockDevicesTest, ReadsUdevDatabase)
{
    m_sysfs.setUdev("sdb1", {{"ID_FS_TYPE", "vfat"}, {"ID_FS_LABEL", "CARD"}});
    BlockDevices devices(m_sysfs.roots());
    auto properties = devices.udevProperties("sdb1");
    EXPECT_EQ(properties["ID_FS_TYPE"], "vfat");
    EXPECT_EQ(properties["ID_FS_LABEL"], "CARD");
    // sdb2 has no udev file, and "../sdb1" fails the name check.
    EXPECT_TRUE(devices.udevProperties("sdb2").empty());
    EXPECT_TRUE(devices.udevProperties("../sdb1").empty());
}

}
