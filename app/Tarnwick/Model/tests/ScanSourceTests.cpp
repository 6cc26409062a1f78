/*
 * Checks the display and identity helpers for scan sources, using one USB card reader as the
 * fixture. displayName falls back from the media name to the last part of the first mount point,
 * then to the bsd name. detailLine joins protocol and size, and symbolName picks a card or drive
 * symbol. identityKey ignores where a device is currently attached, while ScanSource equality does
 * not.
 */
#include "Model/ScanSource.hpp"

#include <QLocale>

#include <gtest/gtest.h>

namespace scan_source_tests {

using namespace tarnwick;

namespace {

DiskInfo card()
{
    DiskInfo disk;
    disk.bsdName = "sdb";
    // An empty media name counts as absent, so the mount point supplies the name.
    disk.mediaName = "";
    disk.sizeBytes = 63'864'569'856;
    disk.isRemovable = false;
    disk.deviceProtocol = "USB";
    disk.deviceModel = "Card Reader";
    disk.mountPoints = {"/media/ann/CARD", "/media/ann/OTHER"};
    return disk;
}

TEST(DiskInfoDisplayTest, DisplayNameFallsBackToMountThenBsdName)
{
    DiskInfo disk = card();
    EXPECT_EQ(displayName(disk), "CARD");
    disk.mountPoints = {"/"};
    // The root mount has no last part to show, so the bsd name is used.
    EXPECT_EQ(displayName(disk), "sdb");
    disk.mountPoints.clear();
    EXPECT_EQ(displayName(disk), "sdb");
    disk.mediaName = "EOS_DIGITAL";
    EXPECT_EQ(displayName(disk), "EOS_DIGITAL");
}

TEST(DiskInfoDisplayTest, DetailLineJoinsProtocolAndSize)
{
    // Fixes the default locale so the number format in the expected strings holds on any machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    DiskInfo disk = card();
    // Sizes use powers of 1000, so 63,864,569,856 bytes shows as 63.86 GB. An empty or missing
    // protocol drops the prefix and the separator, and trailing zeros are dropped, giving 64 GB.
    EXPECT_EQ(detailLine(disk), "USB \u00B7 63.86 GB");
    disk.deviceProtocol = "";
    disk.sizeBytes = 64'000'000'000;
    EXPECT_EQ(detailLine(disk), "64 GB");
    disk.deviceProtocol.reset();
    disk.sizeBytes = 1'500'000;
    EXPECT_EQ(detailLine(disk), "1.5 MB");
    disk.sizeBytes = 512;
    EXPECT_EQ(detailLine(disk), "512 bytes");
}

TEST(DiskInfoDisplayTest, SymbolNameForReadersAndRemovableMedia)
{
    struct Case {
        std::optional<std::string> protocol;
        bool removable;
        const char* symbol;
    };
    // The cases expect a protocol mentioning digital in any letter case, or removable media, to
    // give the card symbol; anything else gives the external drive.
    const Case cases[] = {
        {"Secure Digital", false, "sdcard"},
        {"SECURE DIGITAL", false, "sdcard"},
        {"usb-digital", false, "sdcard"},
        {"USB", true, "sdcard"},
        {std::nullopt, true, "sdcard"},
        {"USB", false, "externaldrive"},
        {std::nullopt, false, "externaldrive"},
    };
    for (const Case& c : cases) {
        DiskInfo disk = card();
        disk.deviceProtocol = c.protocol;
        disk.isRemovable = c.removable;
        EXPECT_EQ(symbolName(disk), c.symbol) << c.protocol.value_or("(none)") << " " << c.removable;
    }
}

TEST(ScanSourceTest, IdentityKeysAndEquality)
{
    DiskInfo disk = card();
    disk.mediaName.reset();
    disk.sizeBytes = 512;
    EXPECT_EQ(identityKey(ScanSource(disk)), "dev|Card Reader|?|512");
    DiskInfo moved = disk;
    moved.bsdName = "sdc";
    moved.mountPoints = {"/run/media/ann/X"};
    EXPECT_EQ(identityKey(moved), identityKey(disk));
    // The key is the same, yet a different bsd name and mount point make the sources unequal.
    EXPECT_NE(ScanSource(moved), ScanSource(disk));

    DiskImageSource first{QUuid::createUuid(), "/home/a/card.img", 640};
    DiskImageSource second{QUuid::createUuid(), "/home/a/card.img", 640};
    // Each image carries its own UUID, so two images of one file compare unequal although path and
    // size give them the same key.
    EXPECT_NE(ScanSource(first), ScanSource(second));
    EXPECT_EQ(identityKey(ScanSource(first)), "img|/home/a/card.img|640");
    EXPECT_EQ(identityKey(ScanSource(first)), identityKey(ScanSource(second)));
    EXPECT_EQ(std::hash<DiskImageSource>()(first), std::hash<DiskImageSource>()(DiskImageSource(first)));
}

}

}  // namespace scan_source_tests
