/*
 * Tests drive the recover bar and the recover sheet against a real AppModel that has scanned a
 * synthetic disk image holding twelve JPEGs. The fixture builds the image, scans it, waits for the
 * scan to end and points recovery at a folder inside the test's own temporary folder. Tests then
 * check texts, enabled states and the outcome of a recovery run. Model overrides for free bytes,
 * destination disk, source and readers steer the guard checks without real hardware. HeldReader
 * blocks the first read so that a test can stop a run at a known point.
 */
#include "RecoveryScreen/RecoverBar.hpp"
#include "RecoveryScreen/RecoverSheet.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/ElidedLine.hpp"
#include "ProgressViews/ProgressBar.hpp"
#include "Settings/Settings.hpp"
#include "System/DestinationPath.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/mount.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using test::DiskImageBuilder;

// Number of photos written into the image; every test relies on the scan finding exactly this
// many.
constexpr int kFinds = 12;

/// A model that has scanned a card of twelve photos, recovering into a folder of the test's own.
class RecoveryScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Photos start 131,072 bytes apart from 65,536, so the last one (i = 11) starts at
        // 1,507,328, inside the 2,097,152-byte image.
        DiskImageBuilder image(2 * 1'048'576);
        for (int i = 0; i < kFinds; ++i)
            m_offsets.push_back(image.place(65'536 + i * 131'072, test::encodeJpeg(96 + i, 64, i + 1)));
        image.writeTo(m_folder.file("card.img"));
        // Kept so that tests can compare recovered copies with the card's bytes and can feed the
        // same bytes to HeldReader.
        m_image = image.bytes();
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString(m_folder.file("settings.json").string()));
        dependencies.databasePath = m_folder.file("Scans.sqlite");
        m_model = std::make_unique<AppModel>(std::move(dependencies));
        m_model->setShowJustFound(false);
        m_model->startScan(m_folder.file("card.img"));
        // Spins the event loop for up to 60 s; the ASSERT aborts the fixture, and so the test, if
        // the scan never ends.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_model->isScanRunning(); }, 60'000));
        ASSERT_EQ(m_model->items().size(), static_cast<std::size_t>(kFinds));
        std::filesystem::create_directories(m_folder.file("out"));
        // Recovery goes under the test folder, so no test writes outside it.
        m_model->setRecoveryBase(m_folder.file("out"));
    }

    // Identifiers of the first `count` finds, in the model's item order.
    std::vector<QUuid> firstIds(std::size_t count) const
    {
        std::vector<QUuid> ids;
        for (const CarvedItem& item : firstFinds(count))
            ids.push_back(item.id);
        return ids;
    }

    // Copies the first `count` items; `count` must not exceed items().size(), or the end iterator
    // runs past the vector.
    std::vector<CarvedItem> firstFinds(std::size_t count) const
    {
        const auto& items = m_model->items();
        return std::vector<CarvedItem>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
    }

    test::TempDir m_folder;
    std::vector<std::int64_t> m_offsets;
    Bytes m_image;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(RecoveryScreenTest, RecoverBarCountsWhatARecoveryWouldTake)
{
    RecoverBar bar(*m_model);
    bar.resize(900, 60);
    bar.show();

    // Nothing shown, nothing selected.
    EXPECT_EQ(bar.countsText(), "No files shown");
    // With nothing shown there is nothing to select, so Select all is hidden, not just disabled.
    EXPECT_FALSE(bar.selectAllButton()->isVisible());
    EXPECT_FALSE(bar.clearButton()->isEnabled());
    EXPECT_EQ(bar.recoverButton()->text(), "Recover 0 files…");
    EXPECT_FALSE(bar.recoverButton()->isEnabled());
    EXPECT_EQ(bar.hintText(), "Space for a quick look");

    // One shown, nothing selected: the singular.
    bar.setVisibleIds(firstIds(1));
    // An empty selection means recovering everything shown, so one shown find enables the button
    // in the singular.
    EXPECT_EQ(bar.countsText(), "Nothing selected · recover all 1 shown");
    EXPECT_EQ(bar.recoverButton()->text(), "Recover 1 file…");
    EXPECT_TRUE(bar.recoverButton()->isEnabled());

    // Three selected that the filters hide, nine others shown.
    const auto& items = m_model->items();
    QSet<QUuid> hiddenSelection;
    std::int64_t hiddenBytes = 0;
    // Finds 9, 10 and 11 are selected while only finds 0 to 8 are shown, so the whole selection is
    // hidden by filters.
    for (int i = 9; i < kFinds; ++i) {
        hiddenSelection.insert(items[static_cast<std::size_t>(i)].id);
        hiddenBytes += items[static_cast<std::size_t>(i)].candidate.length;
    }
    m_model->setSelection(hiddenSelection);
    bar.setVisibleIds(firstIds(9));
    // The counts and bytes come from the selection alone: 3 selected, with the summed lengths of
    // those three finds.
    EXPECT_EQ(bar.countsText(), "3 selected · " + Fmt::bytes(hiddenBytes) + " · 3 not shown by filters");
    EXPECT_EQ(bar.recoverButton()->text(), "Recover 3 files…");
    uitest::saveGrab(bar, "recover-bar-hidden-selection");
    EXPECT_EQ(bar.countsLine().shownText(), bar.countsText());

    // Squeezed to the bar's least width, the counts line gives way with an ellipsis and nothing else is cut.
    bar.resize(bar.minimumSizeHint().width(), 60);
    // Lets the resize reach the layout before the geometry is read.
    QCoreApplication::processEvents();
    const QString shown = bar.countsLine().shownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    // chopped(1) drops the ellipsis, so the elided text must be a prefix of the full counts text.
    EXPECT_TRUE(bar.countsText().startsWith(shown.chopped(1))) << shown.toStdString();
    // The counts line must end before Select all starts, and the Recover button must keep its full
    // width.
    EXPECT_LE(bar.countsLine().geometry().right(), bar.selectAllButton()->geometry().left());
    EXPECT_GE(bar.recoverButton()->width(), bar.recoverButton()->sizeHint().width());
    EXPECT_LE(bar.recoverButton()->geometry().right(), bar.width());
    uitest::saveGrab(bar, "recover-bar-narrow");
    bar.resize(900, 60);

    // Select all keeps the hidden selection; Clear drops everything.
    bar.selectAllButton()->click();
    // Select all adds the 9 shown finds to the 3 hidden ones already selected: 9 + 3 = 12.
    EXPECT_EQ(m_model->selection().size(), kFinds);
    // "12 selected " is exactly twelve characters, so left(12) checks the count and the word.
    EXPECT_EQ(bar.countsText().left(12), "12 selected ");
    bar.clearButton()->click();
    EXPECT_TRUE(m_model->selection().isEmpty());

    // After Clear nothing is selected but 9 finds are shown, so Recover is enabled and a click
    // emits once.
    QSignalSpy requested(&bar, &RecoverBar::recoverRequested);
    bar.recoverButton()->click();
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(RecoveryScreenTest, SheetTextsAndRefusals)
{
    // Three copies of the first find typed as photo, cr2 and mov, so the summary names one of each
    // kind; the byte total is three times the first find's length.
    std::vector<CarvedItem> items = firstFinds(1);
    items.push_back(items[0]);
    items[1].candidate.type = CarvedType::cr2;
    items.push_back(items[0]);
    items[2].candidate.type = CarvedType::mov;
    std::int64_t bytes = 0;
    for (const auto& item : items)
        bytes += item.candidate.length;

    RecoverSheet sheet(*m_model, items);
    sheet.show();
    EXPECT_EQ(sheet.titleText(), "Recover 3 files");
    EXPECT_EQ(sheet.summary(bytes), Fmt::bytes(bytes) + " · 1 photo, 1 RAW, 1 video");
    EXPECT_EQ(sheet.checkRows()[0]->text(), "The disk image is only read, never changed");
    EXPECT_TRUE(sheet.checkRows()[0]->isOk());
    EXPECT_TRUE(sheet.checkRows()[2]->isOk());
    EXPECT_EQ(sheet.destinationCard().pathText(),
              DestinationPath::display(QString::fromStdString(m_model->recoveryDestination().string()), QDir::homePath()));
    EXPECT_TRUE(sheet.recoverButton()->isEnabled());
    EXPECT_EQ(sheet.recoverButton()->text(), "Recover 3 files");
    uitest::saveGrab(sheet, "recover-sheet");

    // Too little room: the space row says what is needed with the margin, and Recover is off.
    m_model->setFreeBytesOverride(1000);
    RecoverSheet tight(*m_model, items);
    EXPECT_FALSE(tight.checkRows()[1]->isOk());
    EXPECT_EQ(tight.checkRows()[1]->text(),
              "Not enough space: needs " + Fmt::bytes(RecoveryGuard::neededBytes(bytes)) + ", " + Fmt::bytes(1000) + " free");
    // A space refusal does not show the danger text; only the same-disk case below does.
    EXPECT_FALSE(tight.dangerText()->isVisibleTo(&tight));
    EXPECT_FALSE(tight.recoverButton()->isEnabled());
    // Cleared so that the same-disk sheet is judged on the disk check alone.
    m_model->setFreeBytesOverride(std::nullopt);

    // A device source whose disk holds the destination.
    DiskInfo disk;
    disk.bsdName = "sdz";
    disk.sizeBytes = 64'000'000'000;
    // The source disk and the destination disk override share the name "sdz", which makes check
    // row 0 fail.
    AppModelTestAccess::setSource(*m_model, disk);
    m_model->setDestDiskOverride("sdz");
    RecoverSheet sameDisk(*m_model, items);
    sameDisk.show();
    EXPECT_FALSE(sameDisk.checkRows()[0]->isOk());
    EXPECT_EQ(sameDisk.checkRows()[0]->text(), "That folder is on the card you’re recovering from");
    EXPECT_TRUE(sameDisk.dangerText()->isVisible());
    EXPECT_EQ(sameDisk.dangerText()->text(), *RecoveryGuard::Decision::sameDisk().message());
    EXPECT_FALSE(sameDisk.recoverButton()->isEnabled());
    uitest::saveGrab(sameDisk, "recover-sheet-same-disk");

}

TEST_F(RecoveryScreenTest, SheetFollowsTheDestinationAfterARefusalAndWhileOpen)
{
    RecoverSheet sheet(*m_model, firstFinds(3));
    sheet.show();
    ASSERT_TRUE(sheet.recoverButton()->isEnabled());

    // The destination filled up after the sheet was drawn: the refused press turns the sheet around at once.
    QSignalSpy refusals(m_model.get(), &AppModel::recoveryBlockChanged);
    // Space is taken away only after the sheet was drawn with Recover enabled, so the refusal
    // happens on the press itself.
    m_model->setFreeBytesOverride(1000);
    QTest::mouseClick(sheet.recoverButton(), Qt::LeftButton);
    // The refused press emits recoveryBlockChanged exactly once and starts no recovery.
    ASSERT_EQ(refusals.count(), 1);
    EXPECT_FALSE(m_model->isRecovering());
    EXPECT_FALSE(sheet.checkRows()[1]->isOk());
    EXPECT_TRUE(sheet.checkRows()[1]->text().startsWith("Not enough space: needs "));
    EXPECT_FALSE(sheet.recoverButton()->isEnabled());
    EXPECT_EQ(sheet.destinationCard().freeText(), Fmt::bytes(1000) + " free");

    // Space freed elsewhere is noticed without any press.
    m_model->setFreeBytesOverride(std::nullopt);
    // Nothing is pressed; the wait gives the sheet's own re-check time to notice that the override
    // is gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.recoverButton()->isEnabled(); }, 60'000));
    EXPECT_TRUE(sheet.checkRows()[1]->isOk());
    EXPECT_TRUE(sheet.checkRows()[1]->text().startsWith("Enough space: needs "));

    // A drive check that turns while the sheet is open is noticed the same way.
    DiskInfo disk;
    disk.bsdName = "sdz";
    AppModelTestAccess::setSource(*m_model, disk);
    m_model->setDestDiskOverride("sdz");
    // Same disk trick as above, applied while the sheet is already open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.recoverButton()->isEnabled(); }, 60'000));
    EXPECT_FALSE(sheet.checkRows()[0]->isOk());
    EXPECT_TRUE(sheet.dangerText()->isVisible());
}

TEST_F(RecoveryScreenTest, RecoveryFromTheSheetWritesFilesAndReportsAndEndsAtDone)
{
    RecoverSheet sheet(*m_model, m_model->items());
    QSignalSpy closes(&sheet, &RecoverSheet::closeRequested);
    sheet.show();
    // Flat layout puts every file straight into outcome.folder, which the non-recursive
    // directory_iterator below depends on.
    m_model->setRecoveryLayout(RecoveryLayout::flat);
    EXPECT_EQ(sheet.layoutControl().selection().toInt(), static_cast<int>(RecoveryLayout::flat));
    sheet.recoverButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->recoveryOutcome().has_value(); }, 120'000));
    EXPECT_EQ(m_model->stage(), AppModel::Stage::done);
    const RecoveryOutcome& outcome = *m_model->recoveryOutcome();
    EXPECT_EQ(outcome.written, kFinds);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_TRUE(std::filesystem::exists(outcome.report));
    // Every copy is byte for byte the find on the card.
    int matched = 0;
    for (const auto& entry : std::filesystem::directory_iterator(outcome.folder)) {
        // Report files are skipped; only recovered copies are compared.
        if (entry.path().extension() == ".csv" || entry.path().extension() == ".txt")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes copy((std::istreambuf_iterator<char>(in)), {});
        // A copy adds one for each find of the same length whose bytes at its offset are equal, so
        // reaching twelve needs every copy to match.
        for (const auto& item : m_model->items())
            if (item.candidate.length == static_cast<std::int64_t>(copy.size())
                && std::equal(copy.begin(), copy.end(), m_image.begin() + item.candidate.offset))
                ++matched;
    }
    EXPECT_EQ(matched, kFinds);
    // Finishing a recovery leaves the sheet open; it does not ask to close.
    EXPECT_EQ(closes.count(), 0);
}

/// Holds the copy of the first find that a recovery reads until the test lets it go.
class HeldReader final : public ByteReader {
public:
    explicit HeldReader(Bytes bytes) : m_bytes(std::move(bytes)) { }
    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    // The first call sets m_held, wakes waiters and blocks until release(); every later call reads
    // straight through.
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        {
            std::unique_lock lock(m_mutex);
            if (!m_held) {
                m_held = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            }
        }
        // Out-of-range reads return nothing, and reads past the end are clipped: at 2,097,000 with
        // length 1000 gives end 2,097,152 and returns 152 bytes.
        if (at < 0 || at >= size() || length <= 0)
            return {};
        auto end = static_cast<std::size_t>(std::min(size(), at + length));
        return Bytes(m_bytes.begin() + at, m_bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    Bytes m_bytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Set by the first read only, so isHeld() tells the test that the run is blocked inside a
    // read.
    bool m_held = false;
    bool m_released = false;
};

TEST_F(RecoveryScreenTest, StopMidRecoveryKeepsWhatWasWrittenAndCountsTheRest)
{
    auto reader = std::make_shared<HeldReader>(m_image);
    // Replaces the model's readers, so the recovery reads through HeldReader.
    AppModelTestAccess::setReaders(*m_model, reader);
    RecoverSheet sheet(*m_model, m_model->items());
    sheet.show();
    sheet.recoverButton()->click();
    ASSERT_TRUE(sheet.isRecovering());
    // Once the first read blocks, no file has been written yet, hence "0 of 12" below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader->isHeld(); }, 60'000));
    EXPECT_TRUE(sheet.stopButton()->isVisible());
    EXPECT_FALSE(sheet.recoverButton()->isVisible());
    EXPECT_FALSE(sheet.destinationCard().isEnabled());
    EXPECT_EQ(sheet.statusText()->text(), "Recovering 0 of 12 files…");
    uitest::saveGrab(sheet, "recover-sheet-recovering");

    // Escape neither cancels nor closes while the run goes on.
    QSignalSpy closes(&sheet, &RecoverSheet::closeRequested);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(closes.count(), 0);
    EXPECT_TRUE(sheet.isVisible());

    // Stop is pressed before the release, so the held first file completes while the other eleven
    // are never attempted: written 1, notAttempted 11.
    sheet.stopButton()->click();
    reader->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->recoveryOutcome().has_value(); }, 120'000));
    const RecoveryOutcome& outcome = *m_model->recoveryOutcome();
    EXPECT_EQ(outcome.written, 1);
    EXPECT_EQ(outcome.notAttempted, kFinds - 1);
    EXPECT_TRUE(std::filesystem::exists(outcome.report));
}

TEST_F(RecoveryScreenTest, TinyVolumeShowsTheSpaceRefusal)
{
    // Mounting needs root, and a failed mount skips the test instead of failing it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    auto mountPoint = m_folder.file("tiny");
    std::filesystem::create_directories(mountPoint);
    // A 16 KiB tmpfs is far smaller than the twelve finds plus margin, so the real free-space
    // check must refuse.
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Detaches the mount in its destructor, so the mount is undone even when an expectation below
    // fails.
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};

    // The real volume is used here with no free-bytes override.
    m_model->setRecoveryBase(mountPoint);
    RecoverSheet sheet(*m_model, m_model->items());
    sheet.show();
    EXPECT_FALSE(sheet.checkRows()[1]->isOk());
    EXPECT_TRUE(sheet.checkRows()[1]->text().startsWith("Not enough space: needs "));
    EXPECT_FALSE(sheet.recoverButton()->isEnabled());
    EXPECT_TRUE(sheet.destinationCard().freeText().endsWith(" free"));
}

}
}
