#include "AppModel/AppModel.hpp"
#include "Model/ScanFingerprint.hpp"

#include "AppModelTestAccess.hpp"
#include "DriveTestSupport.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"

#include <HelperProtocol/DiskEnumeration.hpp>
#include <TarnwickHelperTestSupport/LoopDevice.hpp>
#include <TestSupport/DiskImageBuilder.hpp>
#include <TestSupport/SyntheticJpeg.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace device_end_to_end_tests {

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// The whole road of a card: the real helper reads a loop device for the model, which scans it.
TEST(DeviceEndToEndTest, ScansALoopDeviceThroughTheHelperAndFindsWhatWasWrittenToIt)
{
    test::ensureApplication();
    test::TempFolder folder;

    test::DiskImageBuilder image(12 << 20, test::Filler::zeros);
    std::vector<std::int64_t> written;
    written.push_back(image.place(64 * 1024, test::encodeJpeg(320, 240, 1)));
    written.push_back(image.append(test::encodeJpeg(640, 480, 2), 4096, 8192));
    // Across the scan's chunk boundary, so that the reads the helper answers must join up; files on a card
    // start at sector boundaries.
    written.push_back(image.placeStraddling(test::encodeJpeg(800, 600, 3), 40 * 512));
    std::ranges::sort(written);
    image.writeTo(folder.path() / "card.img");

    tarnwick::testing::LoopDevice loop(folder.path() / "card.img", 512);
    if (!loop.valid())
        GTEST_SKIP() << "losetup is refused here (it needs root and loop devices)";

    tarnwick::testing::LoopDiskHelper served(folder.path(), loop, image.size());
    auto& sysfs = served.sysfs();
    auto& helper = served.helper();
    ASSERT_TRUE(helper.started()) << helper.log();

    std::optional<DiskInfo> disk = DiskEnumeration(sysfs.roots()).describe(loop.name());
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->sizeBytes, image.size());

    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(QString::fromStdString((folder.path() / "s.json").string()));
    dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
    dependencies.databasePath = folder.path() / "Scans.sqlite";
    dependencies.helper = test::makeHelperClient(
        std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::enabled, {}}), helper.socketPath());
    dependencies.driveSource = [] { return AppModel::Dependencies::DriveListing{}; };
    auto model = std::make_unique<AppModel>(std::move(dependencies));

    auto bytesBefore = loop.bytesRead();
    model->startDeviceScan(*disk);
    ASSERT_TRUE(test::waitFor([&] { return model->scanCompleted() && !model->isScanRunning(); }))
        << (model->errorMessage() ? model->errorMessage()->toStdString() : std::string("no message"));
    // The card once, the fingerprint's samples, and the finds' own bytes a few times over for their pictures
    // and names; a read ahead of what nobody asks for would add chunks.
    std::int64_t findBytes = 0;
    for (const auto& placed : image.placements())
        findBytes += placed.length;
    EXPECT_LE(loop.bytesRead() - bytesBefore,
        image.size() + ScanFingerprint::kSampleCount * ScanFingerprint::kSampleLength + 3 * findBytes);
    EXPECT_EQ(model->stage(), AppModel::Stage::results);
    EXPECT_EQ(model->source(), ScanSource(*disk));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->tally().readErrors, 0);

    std::vector<std::int64_t> found;
    for (const CarvedItem& item : model->items()) {
        if (item.candidate.type == CarvedType::jpeg && !item.candidate.isEmbeddedThumbnail)
            found.push_back(item.candidate.offset);
    }
    std::ranges::sort(found);
    EXPECT_EQ(found, written);
    for (const CarvedItem& item : model->items()) {
        auto placed = std::ranges::find(image.placements(), item.candidate.offset, &test::DiskImageBuilder::Placement::offset);
        ASSERT_NE(placed, image.placements().end());
        EXPECT_EQ(item.candidate.length, placed->length);
    }

    // The handle stays open for the results; the model is done with it when it goes.
    EXPECT_TRUE(model->hasOpenDeviceHandle());
    model.reset();
}

}

}  // namespace device_end_to_end_tests
