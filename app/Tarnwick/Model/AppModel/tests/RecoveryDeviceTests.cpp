/*
 * Checks that resetting the model during a recovery from a card lets the copy under way finish on
 * the card, and closes the card's handle only afterwards. A scripted card serves a five-block
 * image through a helper client. The test opens the device itself and puts the reader behind a
 * gate, then gives the model both the reader and the handle. It starts a recovery of five
 * one-block finds and resets once the gate is reached. Then it opens the gate and waits for the
 * recovery to end and for the card to see exactly one close.
 */
#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "DriveTestSupport.hpp"
#include "RecoveryTestSupport.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace tarnwick::recovery_device_tests {
namespace {

TEST(RecoveryFromCardTest, ResetWhileCopyingClosesTheCardOnlyAfterTheFindUnderWay)
{
    test::ensureApplication();
    test::TempFolder folder;
    Bytes image(5 * 4096);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 31 + 4);
    test::ScriptedCard card(image);
    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(QString::fromStdString((folder.path() / "settings.json").string()));
    dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
    dependencies.databasePath = folder.path() / "Scans.sqlite";
    dependencies.helper = test::makeHelperClient(
        std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::enabled, {}}), card.socketPath());
    // An empty drive listing, so the model's only source is the one set below.
    dependencies.driveSource = [] { return AppModel::Dependencies::DriveListing{}; };
    AppModel model(std::move(dependencies));
    model.setRecoveryBase(folder.path() / "Recovered");
    model.setRecoveryLayout(RecoveryLayout::flat);

    // The test opens the device itself, so it knows which handle the card must later report
    // closed.
    const OpenResult opened = model.helper().connection().open("sdb");
    auto gate = std::make_shared<test::GateReader>(
        std::make_shared<DeviceByteReader>(opened, model.helper().connection()), 4096);
    DiskInfo disk;
    disk.bsdName = "sdb";
    disk.mediaName = "Card";
    disk.sizeBytes = static_cast<std::int64_t>(image.size());
    AppModelTestAccess::setSource(model, disk);
    AppModelTestAccess::setReaders(model, gate);
    // The model is handed the test's handle, so closing it is the model's job.
    AppModelTestAccess::holdDevice(model, opened.handle);
    std::vector<CarvedItem> finds;
    for (int i = 0; i < 5; ++i) {
        CarvedItem item;
        item.index = i;
        // Five finds, each one full 4096-byte block starting at its own block offset.
        item.candidate = CarvedCandidate {i * 4096, 4096, CarvedType::jpeg, Confidence::intact, false};
        item.displayName = "f" + std::to_string(i) + ".jpg";
        finds.push_back(std::move(item));
    }
    AppModelTestAccess::replaceItems(model, finds);
    model.recover(model.items());
    // Waits until a read is stuck at the gate, so the reset lands while a find is being copied.
    ASSERT_TRUE(test::waitFor([&] { return gate->reached(); }));

    model.reset();
    // The model stops reporting an open handle right away, even though the card itself is closed
    // only later.
    EXPECT_FALSE(model.hasOpenDeviceHandle());
    gate->open();
    ASSERT_TRUE(test::waitFor([&] { return !model.recoveryProgress().has_value(); }));

    // The find under way was read whole from the still-open card, and only then was the card closed.
    ASSERT_TRUE(model.recoveryOutcome());
    EXPECT_EQ(model.recoveryOutcome()->written, 2);
    EXPECT_EQ(model.recoveryOutcome()->failed, 0);
    // The close reaches the card asynchronously, so the test waits for it and then checks it was
    // the handle opened above.
    ASSERT_TRUE(test::waitFor([&] { return card.closed().size() == 1; }));
    EXPECT_EQ(card.closed(), std::vector<std::int64_t>{opened.handle});
}

}
}
