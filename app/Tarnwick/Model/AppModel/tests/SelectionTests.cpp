#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "DriveTestSupport.hpp"
#include "ScanTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnwick;

namespace {

using Stage = AppModel::Stage;
using test::drainHops;
using test::GatedReader;
using test::kChunk;
using test::waitFor;

class SelectionTest : public test::ScanModelTest { };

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

    model->toggle(items[2].id);
    model->toggle(items[0].id);
    // An identifier of no find is kept but never listed.
    model->toggle(QUuid::createUuid());
    EXPECT_EQ(ids(model->selectedItems()), (std::vector<QUuid>{items[0].id, items[2].id}));
    EXPECT_EQ(model->selection().size(), 3);

    model->toggle(items[0].id);
    EXPECT_EQ(ids(model->selectedItems()), (std::vector<QUuid>{items[2].id}));
    model->toggle(items[0].id);
    model->toggle(items[0].id);
    EXPECT_EQ(ids(model->selectedItems()), (std::vector<QUuid>{items[2].id}));
}

TEST_F(SelectionTest, ResetDuringAPausedScanEndsItAndNothingOfItLandsLater)
{
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    AppModelTestAccess::setLastImagingResult(*model, ImagingResult{"/cards/copy.img", image.size(), 3, 1536});
    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/copy.img", image.size()));
    EXPECT_EQ(model->tally().readErrors, 3);
    reader->waitUntilHeld();
    ASSERT_TRUE(waitFor([&] { return model->progress()->bytesScanned == 0; }));
    model->togglePause();
    model->toggle(QUuid::createUuid());
    m_clock.set(std::chrono::seconds(3));
    reader->release();
    ASSERT_TRUE(waitFor([&] { return model->progress()->bytesScanned >= kChunk; }));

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
    EXPECT_NE(ids(model->items()), firstIDs);
    // One stored scan under the image's key, replaced by the second run.
    const auto stored = AppModelTestAccess::database(*model).allMeta();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].isComplete);
    EXPECT_EQ(stored[0].itemCount, 3);

    std::filesystem::remove(url);
    const auto shown = model->items();
    model->rescanCurrentSource();
    EXPECT_TRUE(model->errorMessage() && model->errorMessage()->startsWith("Couldn't open “card.img”: openFailed("));
    EXPECT_EQ(model->stage(), Stage::results);
    EXPECT_EQ(model->items(), shown);
}

}
