/*
 * Runs an end-to-end scan of a real block device. It writes an 8 MiB zero-filled image holding two
 * JPEGs and attaches it as a loop device with 512-byte sectors. It then starts a helper process
 * over that device and describes the disk from the helper's sysfs roots. The description becomes
 * the only drive in the model's listing. After the card appears, the test clicks it, then clicks
 * the primary button, and waits for the scan to finish. The JPEG offsets the carver found must
 * equal the offsets written, in sorted order.
 */
#include "SourceScreen/ActionRow.hpp"
#include "SourceScreen/ChooseDriveColumn.hpp"
#include "SourceScreen/DriveCard.hpp"
#include "SourceScreen/SourceView.hpp"

#include "ScreenTestSupport.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <HelperProtocol/DiskEnumeration.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>
#include <TarnwickHelperTestSupport/LoopDevice.hpp>
#include <TestSupport/DiskImageBuilder.hpp>
#include <TestSupport/SyntheticJpeg.hpp>

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace source_screen_device_tests {

using namespace tarnwick;

namespace {

// A real external disk: a loop device that the helper reads, shown as a card and scanned from the screen.
TEST(SourceScreenDeviceTest, ALoopDeviceShowsAsACardAndScansThroughTheHelper)
{
    test::TempFolder folder;
    test::DiskImageBuilder image(8 << 20, test::Filler::zeros);
    std::vector<std::int64_t> written {image.place(64 * 1024, test::encodeJpeg(320, 240, 1)),
        image.append(test::encodeJpeg(640, 480, 2), 4096, 8192)};
    // The found offsets are sorted too, so the comparison at the end does not depend on where
    // place and append put each picture.
    std::ranges::sort(written);
    image.writeTo(folder.path() / "card.img");

    tarnwick::testing::LoopDevice loop(folder.path() / "card.img", 512);
    // Without a working loop device the test is skipped rather than failed.
    if (!loop.valid())
        GTEST_SKIP() << "losetup is refused here (it needs root and loop devices)";

    tarnwick::testing::LoopDiskHelper served(folder.path(), loop, image.size());
    auto& sysfs = served.sysfs();
    auto& helper = served.helper();
    ASSERT_TRUE(helper.started()) << helper.log();

    // The disk is described from the same sysfs roots the helper serves, so its identity matches
    // what the helper opens.
    std::optional<DiskInfo> disk = DiskEnumeration(sysfs.roots()).describe(loop.name());
    ASSERT_TRUE(disk);
    AppModel::Dependencies::DriveListing listing;
    listing.disks = {*disk};
    listing.descriptions.emplace(disk->bsdName, DriveProbe(sysfs.roots()).describe(*disk));

    // An enabled service state plus the helper's own socket path lets the model's helper client
    // reach the running helper instead of the unreachable default socket.
    test::ScreenModel screen(ServiceState {ServiceStatus::enabled, {}}, helper.socketPath());
    screen.drives().set(listing);
    SourceView view(screen.model());
    view.resize(900, 760);
    view.show();
    AppModel& model = screen.model();
    ASSERT_TRUE(test::waitFor([&] { return view.column()->cards().size() == 1; }));

    DriveCard* card = view.column()->cards().front();
    EXPECT_EQ(card->disk().bsdName, loop.name());
    QTest::mouseClick(card, Qt::LeftButton);
    // A click on the card is what selects it; the selected disk ID is the loop device's name.
    EXPECT_EQ(model.selectedDiskID(), loop.name());
    test::saveGrab(view, "source/loop-device");

    QPushButton* primary = view.column()->actionRow()->primaryButton();
    ASSERT_TRUE(primary->isEnabled());
    QTest::mouseClick(primary, Qt::LeftButton);
    // On a timeout, the model's error message, if any, is printed to explain why the scan never
    // completed.
    ASSERT_TRUE(test::waitFor([&] { return model.scanCompleted() && !model.isScanRunning(); }))
        << (model.errorMessage() ? model.errorMessage()->toStdString() : std::string("no message"));
    EXPECT_EQ(model.stage(), AppModel::Stage::results);
    EXPECT_EQ(model.source(), ScanSource(*disk));

    std::vector<std::int64_t> found;
    // Only whole JPEGs count: embedded thumbnails and other carved types are skipped, so only the
    // pictures written into the image are compared.
    for (const CarvedItem& item : model.items()) {
        if (item.candidate.type == CarvedType::jpeg && !item.candidate.isEmbeddedThumbnail)
            found.push_back(item.candidate.offset);
    }
    std::ranges::sort(found);
    EXPECT_EQ(found, written);
}

}

}  // namespace source_screen_device_tests
