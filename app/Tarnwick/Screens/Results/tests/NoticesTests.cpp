/*
 * Drives the results screen's notice area through the states an app model can be in: a scan held
 * part-way, a finished scan of the shared card, a card that came from imaging, a restored saved
 * scan, a failed open, and filters that hide every find. Each test builds the model through the
 * ResultsTest fixture, changes it, and reads the notice area's pill, note, error and buttons back
 * from a fresh view. Held scans are released before the assertions that need the scan to end.
 */
#include "ResultsTestSupport.hpp"

#include "TestSupport/Fixtures.hpp"

#include "ResultsScreen/EmptyResults.hpp"
#include "ResultsScreen/ResultsGrid.hpp"
#include "ResultsScreen/ResultsNotices.hpp"
#include "ResultsScreen/ResultsSidebar.hpp"

#include "DesignWidgets/Palette.hpp"
#include "ProgressViews/ProgressBar.hpp"

#include <QImage>
#include <QPushButton>

namespace tarnwick::test {

TEST_F(ResultsTest, RunningScanShowsHowFarItIsAndStopsKeepingTheFinds)
{
    // Held before anything is found: the empty state says to keep going.
    startHeldScan(0);
    // Holding at offset zero lets no scan-sized read through, so the pill shows 0% and nothing has
    // been found.
    auto view = makeView();
    ResultsNotices& notices = *view->notices();
    ASSERT_TRUE(notices.showsScanBar());
    EXPECT_FALSE(notices.showsNote());
    EXPECT_EQ(notices.pillText(), QStringLiteral("Still scanning \u00B7 0%"));
    EXPECT_EQ(view->emptyResults()->text(), QStringLiteral("Nothing found yet — keep going."));
    EXPECT_FALSE(view->emptyResults()->clearFiltersButton()->isVisible());
    uitest::saveGrab(*view, QStringLiteral("results-still-scanning"));

    // Going back to progress only switches the model's stage; the next line puts it back on
    // results so the stop button can be tested.
    notices.backToProgressButton()->click();
    EXPECT_EQ(m_model->stage(), AppModel::Stage::scanning);
    m_model->setStage(AppModel::Stage::results);

    notices.stopButton()->click();
    // Stopping does not return from a read already waiting in the held reader, so it has to be
    // released before the scan can end.
    m_held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_model->isScanRunning(); }, 60'000));
    EXPECT_FALSE(notices.showsScanBar());
    ASSERT_TRUE(notices.showsNote());
    EXPECT_EQ(notices.noteText(), QStringLiteral("The scan stopped before the end of the card"));
    EXPECT_TRUE(notices.scanAgainButton()->isVisible());
}

TEST_F(ResultsTest, ScanBarFollowsTheScansProgress)
{
    // Held at the third of three chunks: the finds of the first show while the bar tells how far it got.
    DiskImageBuilder card(3 * kScanChunkSize);
    for (std::uint64_t i = 0; i < 4; ++i)
        card.append(photoWithExif(480, 360, 200 + i, "2024:06:03 12:00:00", "Canon EOS R5"), 4096, 4096);
    startHeldScan(2 * kScanChunkSize, card.bytes());
    auto view = makeView();
    // Both waits are needed: progress can arrive before the grid derives any visible finds, and
    // the reverse.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->progress() && m_model->progress()->bytesScanned > 0; }, 60'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->derivation().visible.empty(); }, 60'000));
    const ScanProgress progress = *m_model->progress();
    // Truncates toward zero, so 2 of 3 chunks scanned gives 66.67, which is shown as 66.
    const int expected = static_cast<int>(100.0 * static_cast<double>(progress.bytesScanned) / static_cast<double>(progress.totalBytes));
    EXPECT_GT(expected, 0);
    EXPECT_EQ(view->notices()->pillText(), QStringLiteral("Still scanning · %1%").arg(expected));
    EXPECT_TRUE(view->grid()->isVisible());
    uitest::saveGrab(*view, QStringLiteral("results-scanning-with-finds"));

    // The bar sits on the panel-coloured scan line: its track must not vanish into it.
    auto* bar = view->notices()->findChild<ProgressBar*>();
    ASSERT_TRUE(bar);
    const QImage image = bar->grab().toImage();
    // The sample is taken twelve pixels in from the right edge, where the bar has not filled, so
    // it reads the track and not the fill.
    const QColor track = image.pixelColor(image.width() - 12, image.height() / 2);
    EXPECT_NE(track.rgb(), Palette::panel().rgb());
    EXPECT_EQ(track.rgb(), Palette::hairline().rgb());
}

TEST_F(ResultsTest, NoteTellsAnImagedCardAndItsUnreadableSectors)
{
    scanCard();
    auto view = makeView();
    ResultsNotices& notices = *view->notices();
    // A complete scan of a file the user chose: nothing to say.
    EXPECT_FALSE(notices.showsNote());
    EXPECT_FALSE(notices.showsScanBar());

    struct Case {
        std::int64_t badSectors;
        const char* note;
    };
    // The cases cover zero, the singular, the plural and a thousands separator in the count of
    // unreadable sectors.
    const Case cases[] = {
        {0, "Scanned from a disk image \u00B7 no unreadable sectors"},
        {1, "Scanned from a disk image \u00B7 1 unreadable sector filled with zeros"},
        {2, "Scanned from a disk image \u00B7 2 unreadable sectors filled with zeros"},
        {1'204, "Scanned from a disk image \u00B7 1,204 unreadable sectors filled with zeros"},
    };
    for (const Case& c : cases) {
        ImagingResult imaged;
        // The imaging result has to name the card that was scanned for the note to appear.
        imaged.url = sharedCard();
        imaged.badSectors = c.badSectors;
        AppModelTestAccess::setLastImagingResult(*m_model, imaged);
        ASSERT_TRUE(notices.showsNote()) << c.badSectors;
        EXPECT_EQ(notices.noteText(), QString::fromUtf8(c.note));
        EXPECT_FALSE(notices.scanAgainButton()->isVisible());
    }
    // An image other than the one scanned says nothing.
    ImagingResult other;
    other.url = m_folder.file("other.img");
    AppModelTestAccess::setLastImagingResult(*m_model, other);
    EXPECT_FALSE(notices.showsNote());
}

TEST_F(ResultsTest, RestoredScanSaysWhenItWasSavedAndOffersAFreshScan)
{
    scanCard();
    SavedScan saved;
    saved.meta.savedAt = Date::now();
    // An incomplete saved scan adds the stopped-early clause after the time it was saved.
    saved.meta.isComplete = false;
    for (const CarvedItem& item : m_model->items())
        saved.items.push_back(toSavedItem(item));
    AppModelTestAccess::restoreScan(*m_model, saved, DiskImageSource{QUuid::createUuid(), sharedCard(), 1},
                                    std::make_shared<DataByteReader>(readFile(sharedCard())), std::nullopt);
    auto view = makeView();
    ASSERT_TRUE(view->notices()->showsNote());
    EXPECT_EQ(view->notices()->noteText(),
              QStringLiteral("Your saved scan from just now \u00B7 the scan stopped before the end of the card"));
    EXPECT_TRUE(view->notices()->scanAgainButton()->isVisible());
    uitest::saveGrab(*view, QStringLiteral("results-restored-note"));
}

TEST_F(ResultsTest, AppModelErrorShowsOnTheResultsScreenToo)
{
    scanCard();
    auto view = makeView();
    EXPECT_FALSE(view->notices()->showsError());
    // "Open Disk Image…" from the menu with a file that cannot be opened: the finds stay, the error shows.
    m_model->startScan(m_folder.file("missing.img"));
    ASSERT_TRUE(m_model->errorMessage().has_value());
    EXPECT_EQ(m_model->stage(), AppModel::Stage::results);
    ASSERT_TRUE(view->notices()->showsError());
    EXPECT_EQ(view->notices()->errorText(), *m_model->errorMessage());
    EXPECT_TRUE(view->notices()->errorText().contains(QStringLiteral("“missing.img”")));
    uitest::saveGrab(*view, QStringLiteral("results-error"));
}

TEST_F(ResultsTest, FiltersThatHideEverythingOfferToClearAllButTheSwitches)
{
    scanCard();
    auto view = makeView();
    ResultsFilters filters = m_model->filters();
    filters.show = ShowFilter::videos;
    filters.quality = Confidence::partial;
    filters.search = "june";
    // The duplicates switch is turned off so the check after clearing shows that clearing leaves
    // it as it was.
    filters.hideDuplicates = false;
    m_model->setFilters(filters);
    ASSERT_TRUE(view->emptyResults()->isVisible());
    EXPECT_EQ(view->emptyResults()->text(), QStringLiteral("No files match these filters."));
    ASSERT_TRUE(view->emptyResults()->clearFiltersButton()->isVisible());
    uitest::saveGrab(*view, QStringLiteral("results-no-match"));

    view->emptyResults()->clearFiltersButton()->click();
    ResultsFilters cleared;
    cleared.hideDuplicates = false;
    EXPECT_EQ(m_model->filters(), cleared);
    EXPECT_FALSE(view->emptyResults()->isVisible());
    // With duplicates not hidden, every find shows, the copy included: 27 per the card plan.
    EXPECT_EQ(view->derivation().visible.size(), static_cast<std::size_t>(CardPlan::kFinds));
}

}
