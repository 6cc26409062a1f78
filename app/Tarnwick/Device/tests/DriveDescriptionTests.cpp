/*
 * Checks that DriveProbe describes a disk from its record plus a fake sysfs tree holding
 * partitions, udev properties, mounts and encrypted-volume holders, and that the description's
 * subtitle reads as expected. A table-driven test builds one partition per listed volume. Two
 * standalone tests cover a filesystem written on the whole disk and a disk missing from sysfs. A
 * second table checks filesystemName alone, for kind strings, content type strings and their
 * precedence.
 */
#include "Device/DriveDescription.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using Media = DriveDescription::Media;

namespace {

// One partition of the fake disk: its udev properties, its mount options when mounted, and the
// filesystem of an unlocked mapping placed on top of it.
struct Volume {
    std::map<std::string, std::string> udev;
    std::optional<std::string> mountOptions; // mounted with these options
    std::optional<std::string> unlockedFilesystem; // an encrypted volume's mapping, mounted read-write
};

// expected is compared whole. subtitle is checked only when not null. When expected has no
// filesystem, the subtitle must instead end with the needs-formatting suffix.
struct DriveCase {
    const char* name;
    std::optional<std::string> mediaName;
    std::optional<std::string> deviceModel;
    std::optional<std::string> deviceProtocol;
    bool isRemovable;
    std::vector<Volume> volumes;
    DriveDescription expected;
    const char* subtitle;
};

const std::map<std::string, std::string> kExfat{{"ID_FS_TYPE", "exfat"}};
// Shared subtitle suffix for drives with no recognised filesystem.
const std::string kNeedsFormatting = "Needs formatting \u2014 that\u2019s fine, we can still scan it";

// Model and protocol choose the media: "SD Reader" over USB gives sdCard with "USB reader", the
// "Secure Digital" protocol gives "Built-in reader", and a card over an unlisted bus keeps sdCard
// but gets no reader. The fourth field is set only for the LUKS and BitLocker rows. In
// FirstVolumeWithFilesystemCounts, the first volume has no type, so zfs_member is named before the
// later exFAT.
const DriveCase kDrives[] = {
    {"UsbCardReader", "Generic", "SD Reader", "USB", true, {{kExfat, "rw", {}}},
        {Media::sdCard, "USB reader", "exFAT", false, false}, "SD card \u00b7 USB reader \u00b7 exFAT"},
    {"BuiltInSlot", std::nullopt, "SD64G", "Secure Digital", true, {{kExfat, std::nullopt, {}}},
        {Media::sdCard, "Built-in reader", "exFAT", false, false}, "SD card \u00b7 Built-in reader \u00b7 exFAT"},
    {"CardLabelWithoutKnownBus", "Multi", "Card", "FireWire", false, {},
        {Media::sdCard, std::nullopt, std::nullopt, false, false}, nullptr},
    {"RemovableFlashDisk", "Generic", "Flash Disk", "USB", true, {{{{"ID_FS_TYPE", "vfat"}}, "rw", {}}},
        {Media::usbStick, std::nullopt, "FAT32", false, false}, "USB stick \u00b7 FAT32"},
    {"PortableSsd", "Samsung", "Portable SSD T7", "USB", false, {{kExfat, "rw,relatime", {}}},
        {Media::externalSSD, std::nullopt, "exFAT", false, true}, "External SSD \u00b7 exFAT"},
    {"ReadOnlyDrive", "WD", "Elements 25A2", "USB", false, {{{{"ID_FS_TYPE", "ntfs"}}, "ro", {}}},
        {Media::externalDrive, std::nullopt, "NTFS", false, false}, "External drive \u00b7 NTFS"},
    {"UnmountedDrive", "WD", "Elements 25A2", "USB", false, {{{{"ID_FS_TYPE", "hfsplus"}}, std::nullopt, {}}},
        {Media::externalDrive, std::nullopt, "Mac OS Extended", false, false}, nullptr},
    {"Unformatted", "WD", "Elements 25A2", "USB", false, {{{}, std::nullopt, {}}},
        {Media::externalDrive, std::nullopt, std::nullopt, false, false}, nullptr},
    {"LockedLuks", "Samsung", "Portable SSD T7", "USB", false,
        {{{{"ID_FS_TYPE", "crypto_LUKS"}, {"ID_FS_USAGE", "crypto"}}, std::nullopt, {}}},
        {Media::externalSSD, std::nullopt, std::nullopt, true, false}, nullptr},
    {"UnlockedLuks", "Samsung", "Portable SSD T7", "USB", false,
        {{{{"ID_FS_TYPE", "crypto_LUKS"}, {"ID_FS_USAGE", "crypto"}}, std::nullopt, "ext4"}},
        {Media::externalSSD, std::nullopt, "EXT4", true, true}, "External SSD \u00b7 EXT4"},
    {"BitLocker", "Kingston", "DataTraveler", "USB", true, {{{{"ID_FS_TYPE", "BitLocker"}}, std::nullopt, {}}},
        {Media::usbStick, std::nullopt, std::nullopt, true, false}, nullptr},
    {"ApfsContainerWithoutType", "Samsung", "T5", "USB", false,
        {{{{"ID_PART_ENTRY_TYPE", "7c3457ef-0000-11aa-aa11-00306543ecac"}}, std::nullopt, {}}},
        {Media::externalDrive, std::nullopt, "APFS", false, false}, nullptr},
    {"FirstVolumeWithFilesystemCounts", "WD", "Elements", "USB", false,
        {{{}, std::nullopt, {}}, {{{"ID_FS_TYPE", "zfs_member"}}, std::nullopt, {}}, {kExfat, std::nullopt, {}}},
        {Media::externalDrive, std::nullopt, "ZFS_MEMBER", false, false}, nullptr},
};

// One instance per kDrives row.
class DriveProbeTest : public ::testing::TestWithParam<DriveCase> { };

TEST_P(DriveProbeTest, Describes)
{
    const auto& c = GetParam();
    // Each case gets its own scratch folder, so cases never share fake sysfs files.
    FakeSysfs sysfs(scratchFolder(std::string("drive-") + c.name));
    // Partitions of sdb take minors from 17 upward; for example, the third volume becomes sdb3
    // with minor 19.
    sysfs.addDisk(FakeSysfs::usbStick("sdb", {240, 16}, 1'000'000));
    std::vector<FakeSysfs::Mount> mounts;
    unsigned minor = 17;
    // Mapper devices are numbered separately, from dm-0.
    unsigned mapperMinor = 0;
    for (std::size_t i = 0; i < c.volumes.size(); ++i) {
        const auto& volume = c.volumes[i];
        auto partition = "sdb" + std::to_string(i + 1);
        sysfs.addPartition("sdb", partition, {240, minor}, 1000);
        sysfs.setUdev(partition, volume.udev);
        // Every mount entry says exfat whatever udev holds, so expected names such as NTFS for the
        // ntfs row can only come from udev.
        if (volume.mountOptions)
            mounts.push_back({{240, minor}, "/dev/" + partition, "/media/ann/V" + std::to_string(i), "exfat",
                *volume.mountOptions});
        // An unlocked volume is a dm holder of the partition with its own udev type, mounted
        // read-write. UnlockedLuks expects that type (EXT4), not the container's.
        if (volume.unlockedFilesystem) {
            auto mapper = "dm-" + std::to_string(mapperMinor);
            sysfs.addHolder(mapper, {253, mapperMinor}, {partition});
            sysfs.setUdev(mapper, {{"ID_FS_TYPE", *volume.unlockedFilesystem}});
            mounts.push_back({{253, mapperMinor}, "/dev/mapper/x", "/media/ann/Secret", *volume.unlockedFilesystem, "rw"});
            ++mapperMinor;
        }
        ++minor;
    }
    sysfs.setMounts(mounts);

    DiskInfo disk;
    disk.bsdName = "sdb";
    disk.sizeBytes = 512'000'000;
    disk.mediaName = c.mediaName;
    disk.deviceModel = c.deviceModel;
    disk.deviceProtocol = c.deviceProtocol;
    disk.isRemovable = c.isRemovable;
    auto description = DriveProbe(sysfs.roots()).describe(disk);
    EXPECT_EQ(description, c.expected);
    if (c.subtitle) {
        EXPECT_EQ(description.subtitle(), c.subtitle);
    }
    // For example, "External drive · " followed by kNeedsFormatting.
    if (!c.expected.filesystem) {
        EXPECT_TRUE(description.subtitle().ends_with(" \u00b7 " + kNeedsFormatting)) << description.subtitle();
    }
}

// Test names come from each row's name field.
INSTANTIATE_TEST_SUITE_P(Drives, DriveProbeTest, ::testing::ValuesIn(kDrives),
    [](const auto& info) { return std::string(info.param.name); });

// A filesystem straight on sdb with no partition is mounted yet reported as no filesystem. The
// model "SD Card" over USB still yields an SD card in a USB reader.
TEST(DriveProbeTest, FileSystemOnTheWholeDiskIsNotAVolume)
{
    FakeSysfs sysfs(scratchFolder("superfloppy"));
    sysfs.addDisk(FakeSysfs::usbStick("sdb", {240, 16}, 1000));
    sysfs.setUdev("sdb", {{"ID_FS_TYPE", "vfat"}});
    sysfs.setMounts({{{240, 16}, "/dev/sdb", "/media/ann/CARD", "vfat", "rw"}});
    DiskInfo disk;
    disk.bsdName = "sdb";
    disk.deviceModel = "SD Card";
    disk.deviceProtocol = "USB";
    auto description = DriveProbe(sysfs.roots()).describe(disk);
    EXPECT_FALSE(description.filesystem);
    EXPECT_EQ(description.subtitle(), "SD card \u00b7 USB reader \u00b7 " + kNeedsFormatting);
}

// sdz has no entry in the fake sysfs, so only the record counts. With model "Elements" and no
// protocol set, it becomes an external drive with no reader and no filesystem.
TEST(DriveProbeTest, UnreadableDiskIsDescribedFromItsRecord)
{
    FakeSysfs sysfs(scratchFolder("unreadable"));
    DiskInfo disk;
    disk.bsdName = "sdz";
    disk.deviceModel = "Elements";
    auto description = DriveProbe(sysfs.roots()).describe(disk);
    EXPECT_EQ(description, (DriveDescription{Media::externalDrive, std::nullopt, std::nullopt, false, false}));
    EXPECT_EQ(description.subtitle(), "External drive \u00b7 " + kNeedsFormatting);
}

// kind and content are passed to filesystemName; expected is the display name, or none.
struct NameCase {
    const char* name;
    std::optional<std::string> kind;
    std::optional<std::string> content;
    std::optional<std::string> expected;
};

// Kinds match regardless of case (ExFAT gives exFAT), and an unlisted kind is upper-cased (zfs
// gives ZFS). With no kind or an empty one, the content type decides, also regardless of case. A
// kind wins over content, and an unrecognised content type gives none.
const NameCase kNames[] = {
    {"Msdos", "msdos", std::nullopt, "FAT32"},
    {"Vfat", "vfat", std::nullopt, "FAT32"},
    {"ExfatAnyCase", "ExFAT", std::nullopt, "exFAT"},
    {"Hfs", "hfs", std::nullopt, "Mac OS Extended"},
    {"Ntfs", "ntfs", std::nullopt, "NTFS"},
    {"Udf", "udf", std::nullopt, "UDF"},
    {"UnlistedKind", "zfs", std::nullopt, "ZFS"},
    {"ApfsContainer", std::nullopt, "7C3457EF-0000-11AA-AA11-00306543ECAC", "APFS"},
    {"EmptyKindApfsContainer", "", "7c3457ef-0000-11aa-aa11-00306543ecac", "APFS"},
    {"KindWinsOverContent", "exfat", "7C3457EF-0000-11AA-AA11-00306543ECAC", "exFAT"},
    {"OtherContent", std::nullopt, "0FC63DAF-8483-4772-8E79-3D69D8477DE4", std::nullopt},
    {"Nothing", std::nullopt, std::nullopt, std::nullopt},
};

class FilesystemNameTest : public ::testing::TestWithParam<NameCase> { };

TEST_P(FilesystemNameTest, Maps)
{
    EXPECT_EQ(DriveProbe::filesystemName(GetParam().kind, GetParam().content), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Names, FilesystemNameTest, ::testing::ValuesIn(kNames),
    [](const auto& info) { return std::string(info.param.name); });

}
