/*
 * Tests DiskEnumeration against a fake sysfs tree built in a scratch directory per test. It covers
 * which whole disks are listed and in what order, how each kind of disk is described, the
 * block-size fallback, the whole-disk name check and natural name ordering. The fixture models one
 * machine whose mount table, keyed by device numbers, ties partitions and a device-mapper holder
 * to mount points.
 */
#include "HelperProtocol/DiskEnumeration.hpp"

#include "BlockDevicesTestSupport/FakeSysfs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace disk_enumeration_tests {

using namespace tarnwick;
using tarnwick::testing::FakeSysfs;

namespace {

std::filesystem::path scratch(const std::string& name)
{
    // The process id and test name keep the trees of concurrent runs and of each test apart.
    return std::filesystem::temp_directory_path() / ("diskenum-" + std::to_string(::getpid()) + "-" + name);
}

// One machine: an internal NVMe holding "/", a USB stick, an SD card in a built-in slot, a USB card
// reader with an empty slot, soldered eMMC, a loop device and a USB drive with an encrypted partition.
class DiskEnumerationTest : public ::testing::Test {
protected:
    // Naming the tree after the running test gives every test its own copy of the machine.
    DiskEnumerationTest() : m_sysfs(scratch(::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        m_sysfs.addDisk(FakeSysfs::internalNvme("nvme0n1", {259, 0}, 1'000'000'000));
        m_sysfs.addPartition("nvme0n1", "nvme0n1p1", {259, 1}, 1'000'000);
        m_sysfs.addPartition("nvme0n1", "nvme0n1p2", {259, 2}, 900'000'000);
        m_sysfs.addDisk(FakeSysfs::usbStick("sdb", {8, 16}, 30'000'000));
        m_sysfs.addPartition("sdb", "sdb1", {8, 17}, 29'000'000);
        m_sysfs.addDisk(FakeSysfs::sdCardOnMmc("mmcblk0", {179, 0}, 62'000'000));
        m_sysfs.addPartition("mmcblk0", "mmcblk0p1", {179, 1}, 61'000'000);
        // Size 0 models a reader with no card: describe still returns it, but it is not eligible.
        auto reader = FakeSysfs::usbStick("sdc", {8, 32}, 0);
        reader.vendor = "Generic";
        reader.model = "SD Reader";
        m_sysfs.addDisk(reader);
        // An MMC type of "MMC" marks soldered storage on the same bus as the SD card; the tests
        // expect it not to be eligible.
        auto emmc = FakeSysfs::sdCardOnMmc("mmcblk1", {179, 8}, 60'000'000);
        emmc.mmcType = "MMC";
        m_sysfs.addDisk(emmc);
        m_sysfs.addDisk(FakeSysfs::loopDevice("loop0", {7, 0}, 2048));
        auto drive = FakeSysfs::usbStick("sdd", {8, 48}, 2'000'000'000);
        // Not removable, yet the tests expect it to be ejectable and eligible, with a 4096-byte
        // block size.
        drive.removable = false;
        drive.logicalBlockSize = 4096;
        drive.vendor = "Samsung";
        drive.model = "Portable SSD T7";
        m_sysfs.addDisk(drive);
        m_sysfs.addPartition("sdd", "sdd1", {8, 49}, 1'999'000'000);
        // dm-0 sits on sdd1, so the mount of dm-0 is expected among sdd's mount points.
        m_sysfs.addHolder("dm-0", {254, 0}, {"sdd1"});
        // Mounts are matched by major and minor numbers, not by device path.
        m_sysfs.setMounts({
            {{259, 2}, "/dev/nvme0n1p2", "/", "ext4"},
            {{259, 1}, "/dev/nvme0n1p1", "/boot/efi", "vfat"},
            {{8, 17}, "/dev/sdb1", "/media/ann/STICK", "vfat"},
            {{254, 0}, "/dev/mapper/luks-1", "/media/ann/Backup", "ext4"},
            {{179, 1}, "/dev/mmcblk0p1", "/media/ann/EOS_DIGITAL", "exfat"},
        });
    }

    FakeSysfs m_sysfs;
};

TEST_F(DiskEnumerationTest, ListsEligibleDisksInNameOrder)
{
    DiskEnumeration enumeration(m_sysfs.roots());
    auto disks = enumeration.listWholeExternalDisks();
    std::vector<std::string> names;
    for (const auto& disk : disks)
        names.push_back(disk.bsdName);
    // Left out: the NVMe disk holding "/", the empty reader, the eMMC and the loop device; the
    // rest come in natural name order.
    EXPECT_EQ(names, (std::vector<std::string>{"mmcblk0", "sdb", "sdd"}));
}

TEST_F(DiskEnumerationTest, DescribesEachKindOfDisk)
{
    DiskEnumeration enumeration(m_sysfs.roots());

    auto stick = enumeration.describe("sdb");
    ASSERT_TRUE(stick);
    // The fake takes sizes in 512-byte sectors, so 30'000'000 sectors is this many bytes.
    EXPECT_EQ(stick->sizeBytes, 30'000'000LL * 512);
    EXPECT_EQ(stick->blockSize, 512);
    EXPECT_EQ(stick->deviceProtocol, "USB");
    // The media name joins the fake's vendor and model, while deviceModel keeps only the model.
    EXPECT_EQ(stick->mediaName, "SanDisk Cruzer Blade");
    EXPECT_EQ(stick->deviceModel, "Cruzer Blade");
    EXPECT_TRUE(stick->isRemovable);
    EXPECT_FALSE(stick->isInternal);
    EXPECT_EQ(stick->mountPoints, (std::vector<std::string>{"/media/ann/STICK"}));

    auto card = enumeration.describe("mmcblk0");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->deviceProtocol, "Secure Digital");
    // A card in a built-in slot counts as internal but stays eligible, being removable and
    // ejectable.
    EXPECT_TRUE(card->isInternal);
    EXPECT_TRUE(card->isRemovable);
    EXPECT_TRUE(card->isEjectable);
    EXPECT_TRUE(card->isEligible());

    auto drive = enumeration.describe("sdd");
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->blockSize, 4096);
    EXPECT_FALSE(drive->isRemovable);
    EXPECT_TRUE(drive->isEjectable);
    EXPECT_EQ(drive->mountPoints, (std::vector<std::string>{"/media/ann/Backup"}));

    auto emptySlot = enumeration.describe("sdc");
    ASSERT_TRUE(emptySlot);
    EXPECT_EQ(emptySlot->sizeBytes, 0);
    EXPECT_FALSE(emptySlot->isEligible());

    auto emmc = enumeration.describe("mmcblk1");
    ASSERT_TRUE(emmc);
    EXPECT_FALSE(emmc->isEligible());

    auto loop = enumeration.describe("loop0");
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->isVirtual());

    auto system = enumeration.describe("nvme0n1");
    ASSERT_TRUE(system);
    EXPECT_FALSE(system->isEligible());
    EXPECT_TRUE(DiskEnumeration::backsRootVolume(*system));
    // The whole disk gathers the mount points of all its partitions.
    EXPECT_EQ(system->mountPoints, (std::vector<std::string>{"/", "/boot/efi"}));

    // describe returns nothing for a partition, an unknown disk or a path-like name.
    EXPECT_FALSE(enumeration.describe("sdb1"));
    EXPECT_FALSE(enumeration.describe("sdq"));
    EXPECT_FALSE(enumeration.describe("../../etc"));
}

TEST_F(DiskEnumerationTest, ExternalDiskHoldingRootIsNotListed)
{
    // Moving "/" onto sdb1 must drop sdb from the list, while sdd still does not back the root
    // volume.
    m_sysfs.setMounts({{{8, 17}, "/dev/sdb1", "/", "ext4"}});
    DiskEnumeration enumeration(m_sysfs.roots());
    for (const auto& disk : enumeration.listWholeExternalDisks())
        EXPECT_NE(disk.bsdName, "sdb");
    EXPECT_FALSE(DiskEnumeration::backsRootVolume(*enumeration.describe("sdd")));
}

struct BlockSizeCase {
    const char* name;
    std::int64_t reported;
    std::int32_t used;
};

// Reported sizes that are not a power of two, or lie outside 512 to 65536, fall back to 512: 520,
// 131072, 256 and 0 all give 512.
const BlockSizeCase kBlockSizes[] = {
    {"Sector512", 512, 512},
    {"Sector4096", 4096, 4096},
    {"Largest", 65536, 65536},
    {"TooLarge", 131072, 512},
    {"NotPowerOfTwo", 520, 512},
    {"TooSmall", 256, 512},
    {"Zero", 0, 512},
};

class BlockSizeTest : public ::testing::TestWithParam<BlockSizeCase> { };

TEST_P(BlockSizeTest, FallsBackTo512)
{
    FakeSysfs sysfs(scratch(std::string("bs-") + GetParam().name));
    auto stick = FakeSysfs::usbStick("sdb", {8, 16}, 1000);
    stick.logicalBlockSize = GetParam().reported;
    sysfs.addDisk(stick);
    auto disk = DiskEnumeration(sysfs.roots()).describe("sdb");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->blockSize, GetParam().used);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizeTest, ::testing::ValuesIn(kBlockSizes),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskEnumerationTest, NameFormRefusesPartitionsAndPaths)
{
    DiskEnumeration enumeration(m_sysfs.roots());
    EXPECT_TRUE(enumeration.isWholeDiskNameForm("sdb"));
    // The form check looks only at the name, so sdq passes although no such disk exists.
    EXPECT_TRUE(enumeration.isWholeDiskNameForm("sdq"));
    EXPECT_FALSE(enumeration.isWholeDiskNameForm("sdb1"));
    EXPECT_FALSE(enumeration.isWholeDiskNameForm("../sdb"));
    EXPECT_FALSE(enumeration.isWholeDiskNameForm(""));
}

TEST(NaturalOrderTest, ComparesDigitRunsByValue)
{
    std::vector<std::string> names{"disk10", "disk3", "disk2", "sdb", "SDA", "nvme10n1", "nvme2n1"};
    std::sort(names.begin(), names.end(), DiskEnumeration::naturalLess);
    // Digit runs compare by value (2, 3, 10), and SDA lands after nvme10n1, which a plain byte
    // order would not give.
    EXPECT_EQ(names, (std::vector<std::string>{"disk2", "disk3", "disk10", "nvme2n1", "nvme10n1", "SDA", "sdb"}));
}

}

} // namespace disk_enumeration_tests
