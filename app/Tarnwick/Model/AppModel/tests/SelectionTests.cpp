/*
 * Checks AppModel's selection of finds and how reset and rescan treat a running, paused or
 * preparing scan, for disk images and for devices reached through a helper client. Tests build
 * models through ScanModelTest, or through helperModel, whose helper reaches a socket path through
 * a FakeServiceManager and which lists no drives. Find lists are injected with replaceItems or
 * come from real scans held by a GatedReader. A check that nothing lands late first waits for the
 * worker to end and then calls drainHops.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "DriveTestSupport.hpp"
#include "ScanTestSupport.hpp"
#include "Model/ScanDatabase.hpp"
#include "Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace selection_tests {

using namespace tarnwick;

namespace {

using Stage = AppModel::Stage;
using test::drainHops;
using test::GatedReader;
using test::kChunk;
using test::waitFor;

class SelectionTest : public test::ScanModelTest {
protected:
    /// A model whose helper client talks to `socketPath` through `service`, with no drives listed.
    std::unique_ptr<AppModel> helperModel(std::shared_ptr<FakeServiceManager> service, const std::string& socketPath)
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "s.json").string()));
        dependencies.sleepInhibitor = m_inhibitor;
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        dependencies.helper = test::makeHelperClient(std::move(service), socketPath);
        // An empty drive listing keeps drive discovery out of these tests.
        dependencies.driveSource = [] { return AppModel::Dependencies::DriveListing{}; };
        return std::make_unique<AppModel>(std::move(dependencies));
    }

    // A service already in the enabled state, used where device scans must reach the scripted
    // card.
    static std::shared_ptr<FakeServiceManager> enabledService()
    {
        return std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::enabled, {}});
    }
};

// A synthetic find 100 bytes long at `offset`, with index offset + 1 and a name built from the
// offset.
CarvedItem findAt(std::int64_t offset)
{
    CarvedItem item;
    item.candidate.offset = offset;
    item.candidate.length = 100;
    item.index = offset + 1;
    item.displayName = "Recovered_" + std::to_string(offset) + ".jpeg";
    return item;
}

std::vector<QUuid> ids(const std::vector<CarvedItem>& items)
{
    std::vector<QUuid> result;
    for (const CarvedItem& item : items)
        result.push_back(item.id);
    return result;
}

TEST_F(SelectionTest, PickedFindsFollowTheOrderOfTheFinds)
{
    auto model = makeModel();
    const std::vector<CarvedItem> items = {findAt(0), findAt(1), findAt(2)};
    AppModelTestAccess::replaceItems(*model, items);

    // Toggled in the order 2 then 0, yet selectedItems lists them in the order of the finds list.
    model->toggle(items[2].id);
    model->toggle(items[0].id);
    // An identifier of no find is kept but never listed.
    model->toggle(QUuid::createUuid());
    EXPECT_EQ(ids(model->selectedItems()), (std::vector<QUuid>{items[0].id, items[2].id}));
    // selection() still counts the unknown identifier, which gives 3.
    EXPECT_EQ(model->selection().size(), 3);

    model->toggle(items[0].id);
    EXPECT_EQ(ids(model->selectedItems()), (std::vector<QUuid>{items[2].id}));
    // Two more toggles of items[0] add it and remove it again, which leaves only items[2].
    model->toggle(items[0].id);
    model->toggle(items[0].id);
    EXPECT_EQ(ids(model->selectedItems()), (std::vector<QUuid>{items[2].id}));
}

TEST_F(SelectionTest, ResetDuringAPausedScanEndsItAndNothingOfItLandsLater)
{
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    // The imaging result carries 3 read errors into the scan's tally, so reset can be seen
    // clearing lastImagingResult.
    AppModelTestAccess::setLastImagingResult(*model, ImagingResult{"/cards/copy.img", image.size(), 3, 1536});
    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/copy.img", image.size()));
    EXPECT_EQ(model->tally().readErrors, 3);
    reader->waitUntilHeld();
    // Waits for the start's zero progress before pausing, so the progress after release is known
    // to come from the first chunk.
    ASSERT_TRUE(waitFor([&] { return model->progress()->bytesScanned == 0; }));
    model->togglePause();
    // A stray selected identifier, so that reset can be seen emptying the selection.
    model->toggle(QUuid::createUuid());
    m_clock.set(std::chrono::seconds(3));
    // Released while paused at 3 s, the worker delivers the first chunk's progress and then waits
    // in its pause.
    reader->release();
    ASSERT_TRUE(waitFor([&] { return model->progress()->bytesScanned >= kChunk; }));

    // Reset clears the source, readers, progress, imaging result, finds and selection at once,
    // while the worker is still alive.
    model->reset();
    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_FALSE(model->isScanRunning());
    EXPECT_FALSE(model->isPaused());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    EXPECT_FALSE(model->source());
    EXPECT_FALSE(model->reader());
    EXPECT_FALSE(model->previewReader());
    EXPECT_FALSE(model->progress());
    EXPECT_FALSE(model->lastImagingResult());
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->selection().isEmpty());

    // The paused worker sees the cancellation in its pause wait; its end and last batch are dropped.
    AppModelTestAccess::waitUntilScanWorkerEnds(*model);
    drainHops();
    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_TRUE(model->items().empty());
    EXPECT_FALSE(model->progress());
    EXPECT_FALSE(model->isScanRunning());
}

TEST_F(SelectionTest, RescanningADiskImageScansItAgainUnlessItCanNoLongerBeOpened)
{
    auto image = threePhotoImage();
    const std::filesystem::path url = m_folder.path() / "card.img";
    image.writeTo(url);
    auto model = makeModel();
    // With no source yet, a rescan does nothing and the model stays at the source stage.
    model->rescanCurrentSource();
    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_FALSE(model->isScanRunning());

    model->startScan(url);
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    const auto firstIDs = ids(model->items());
    ASSERT_EQ(firstIDs.size(), 3u);

    model->rescanCurrentSource();
    EXPECT_EQ(model->stage(), Stage::scanning);
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    ASSERT_EQ(model->items().size(), 3u);
    // A rescan makes new finds, so the identifiers differ from the first run's.
    EXPECT_NE(ids(model->items()), firstIDs);
    // One stored scan under the image's key, replaced by the second run.
    const auto stored = AppModelTestAccess::database(*model).allMeta();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].isComplete);
    EXPECT_EQ(stored[0].itemCount, 3);

    // Once the file is gone, the rescan can't open it; it sets the message and keeps the shown
    // finds.
    std::filesystem::remove(url);
    const auto shown = model->items();
    model->rescanCurrentSource();
    EXPECT_EQ(model->errorMessage(), std::optional<QString>("Couldn't open “card.img”: No such file or directory"));
    EXPECT_EQ(model->stage(), Stage::results);
    EXPECT_EQ(model->items(), shown);
}


TEST_F(SelectionTest, RescanningADeviceDropsItsSavedScanEvenWhenTheGateRefuses)
{
    auto service = std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::notRegistered, {}});
    // Registering moves the fake service to needing approval, so the gate refuses the device.
    service->setStateAfterRegister({ServiceStatus::requiresApproval, {}});
    auto owned = helperModel(service, (m_folder.path() / "absent.sock").string());
    AppModel& model = *owned;

    const DiskInfo card = test::diskNamed("sdc");
    const std::string key = identityKey(card);
    ScanDatabase& database = AppModelTestAccess::database(model);
    // Seeds a completed saved scan under the card's identity key, then refreshes the model's list
    // of saved scans.
    database.beginScan(key, "Card sdc", card.sizeBytes, {1, 2});
    database.finish(key, true);
    model.refreshSavedScans();
    ASSERT_TRUE(model.savedScans().contains(key));
    AppModelTestAccess::setSource(model, card);
    const std::vector<CarvedItem> shown = {findAt(0)};
    AppModelTestAccess::replaceItems(model, shown);

    // The rescan drops the saved scan even though the refusal follows, and the user is prompted
    // for approval once.
    model.rescanCurrentSource();
    EXPECT_FALSE(model.savedScans().contains(key));
    EXPECT_FALSE(database.load(key));
    EXPECT_EQ(service->count("approvalPrompt"), 1);
    ASSERT_TRUE(model.errorMessage());
    // Refused before anything was opened: the source and its finds stay on screen.
    EXPECT_EQ(model.source(), std::optional<ScanSource>(card));
    EXPECT_EQ(model.items(), shown);
    EXPECT_FALSE(model.isScanRunning());
}


TEST_F(SelectionTest, ResetClosesTheHeldDeviceHandleOnce)
{
    // A 2 MiB image of random filler, served by the scripted card over its socket.
    test::DiskImageBuilder image(2 << 20, test::Filler::random, 9);
    test::ScriptedCard card(image.bytes());
    auto owned = helperModel(enabledService(), card.socketPath());
    AppModel& model = *owned;
    model.setShowJustFound(false);

    model.startDeviceScan(test::diskNamed("sdb", image.size()));
    ASSERT_TRUE(waitFor([&] { return model.hasOpenDeviceHandle(); }));
    model.reset();
    EXPECT_FALSE(model.hasOpenDeviceHandle());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    // closed() records each handle the card closed; the single open handle was number 1.
    ASSERT_TRUE(waitFor([&] { return card.closed().size() == 1; }));
    EXPECT_EQ(card.closed(), std::vector<std::int64_t>{1});

    // A second reset, after the worker ends and hops drain, closes nothing more.
    model.reset();
    AppModelTestAccess::waitUntilScanWorkerEnds(model);
    drainHops();
    EXPECT_EQ(card.closed(), std::vector<std::int64_t>{1});
    EXPECT_EQ(model.stage(), Stage::source);
}

TEST_F(SelectionTest, ResetWhileTheCardIsBeingOpenedStartsNoScanAndClosesTheLateHandle)
{
    test::DiskImageBuilder image(2 << 20, test::Filler::random, 9);
    test::ScriptedCard card(image.bytes());
    auto owned = helperModel(enabledService(), card.socketPath());
    AppModel& model = *owned;
    model.setShowJustFound(false);

    // The open's answer comes back through the event loop, so the reset lands before it.
    model.startDeviceScan(test::diskNamed("sdb", image.size()));
    // The open's answer hasn't arrived yet, so the model is still preparing the device when reset
    // runs.
    ASSERT_TRUE(model.isPreparingDevice());
    model.reset();
    ASSERT_TRUE(waitFor([&] { return !model.isPreparingDevice(); }));
    // The handle that arrives after the reset is closed, and no scan starts on it.
    ASSERT_TRUE(waitFor([&] { return card.closed().size() == 1; }));

    EXPECT_EQ(card.closed(), std::vector<std::int64_t>{1});
    EXPECT_FALSE(model.isScanRunning());
    EXPECT_FALSE(model.hasOpenDeviceHandle());
    EXPECT_FALSE(model.source());
    EXPECT_EQ(model.stage(), Stage::source);
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
}

}

}  // namespace selection_tests
