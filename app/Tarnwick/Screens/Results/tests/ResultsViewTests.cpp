/*
 * Tests the results view built over a scanned card. The covered behaviour is counting and day
 * grouping, the view mode kept in the settings, the preview taking over the content, the recover
 * sheet, refusal alerts and the empty state. Each test drives the fixture's model (`m_model`) or
 * settings (`m_settings`) and checks the view straight after the call, so the view follows those
 * setters at once. Only the closing of the sheet and the alert is awaited with `QTest::qWaitFor`.
 */
#include "ResultsTestSupport.hpp"

#include "ResultsScreen/EmptyResults.hpp"
#include "ResultsScreen/ResultsGrid.hpp"
#include "ResultsScreen/ResultsHeader.hpp"
#include "ResultsScreen/ResultsNotices.hpp"
#include "ResultsScreen/ResultsSidebar.hpp"
#include "ResultsScreen/ResultsTable.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace tarnwick::test {

namespace {

// Blocks until the grid reports no thumbnail loads running, for up to 60 seconds, so that a saved
// grab shows finished tiles; in list mode there is no grid and this only processes events.
void waitForThumbnails(ResultsView& view)
{
    if (view.grid())
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.grid()->loadsRunning() == 0; }, 60'000));
    // Runs the events queued by the last finished loads before the caller grabs or checks the
    // view.
    QCoreApplication::processEvents();
}

// Flattens the sections to their ids so that their order can be compared in one expectation.
std::vector<std::string> dayIDs(const std::vector<DaySection>& days)
{
    std::vector<std::string> ids;
    for (const DaySection& day : days)
        ids.push_back(day.id);
    return ids;
}

}

TEST_F(ResultsTest, ScannedCardShowsEveryFindCountedAndGroupedByDay)
{
    scanCard();
    // The model holds every find, duplicates included; only the view's derivation leaves any out.
    ASSERT_EQ(m_model->items().size(), static_cast<std::size_t>(CardPlan::kFinds));
    auto view = makeView();
    waitForThumbnails(*view);
    uitest::saveGrab(*view, QStringLiteral("results-grid"));

    // The pill counts every find; the duplicate is hidden from the rest.
    EXPECT_EQ(view->header()->foundText(), QStringLiteral("%1 found").arg(CardPlan::kFinds));
    ASSERT_NE(view->grid(), nullptr);
    // Days come newest first, and the finds without a date form their own section at the end.
    EXPECT_EQ(dayIDs(view->grid()->sections()),
              (std::vector<std::string>{"2024-06-03", "2024-06-01", "2023-12-24", "undated"}));
    // The default filters hide duplicates, so the visible list is the finds less the duplicates.
    EXPECT_EQ(view->derivation().visible.size(), static_cast<std::size_t>(CardPlan::kFinds - CardPlan::kDuplicates));
    // Section 1 is "2024-06-01", which holds four finds.
    EXPECT_EQ(view->grid()->sections()[1].items.size(), 4u);
}

TEST_F(ResultsTest, ViewModeIsKeptInTheSettingsAndAnythingElseShowsTheGrid)
{
    scanCard();
    {
        auto view = makeView();
        EXPECT_EQ(view->viewMode(), ResultsView::ViewMode::grid);
        view->setViewMode(ResultsView::ViewMode::list);
        // Setting the mode stores it as the string "list" right away and replaces the grid with a
        // table.
        EXPECT_EQ(m_settings->resultsViewMode(), QStringLiteral("list"));
        ASSERT_NE(view->table(), nullptr);
        EXPECT_EQ(view->grid(), nullptr);
    }
    {
        // A new view reads the stored mode, so the list survives the view being rebuilt.
        auto view = makeView();
        EXPECT_EQ(view->viewMode(), ResultsView::ViewMode::list);
        EXPECT_NE(view->table(), nullptr);
        uitest::saveGrab(*view, QStringLiteral("results-list"));
    }
    // A stored value that names no known mode, such as "tiles", falls back to the grid.
    m_settings->setResultsViewMode(QStringLiteral("tiles"));
    auto view = makeView();
    EXPECT_EQ(view->viewMode(), ResultsView::ViewMode::grid);
}

TEST_F(ResultsTest, PreviewTakesThePlaceOfTheWholeContentInGridOrder)
{
    scanCard();
    auto view = makeView();
    // `QPointer` turns null when the grid object is deleted, which shows whether the grid survives
    // the preview.
    QPointer<ResultsGrid> gridBefore = view->grid();
    // Moving right gives the grid a keyboard focus, so that the focus's absence later proves the
    // grid was rebuilt.
    ASSERT_TRUE(view->grid()->handle(ResultsGrid::Key::right));
    ASSERT_TRUE(view->grid()->focusedID().has_value());
    const CarvedItem* middle = view->grid()->sections()[0].items[4];
    // The preview is opened through the model, not the grid, and the view reacts to the model's
    // preview id.
    m_model->setPreviewItemID(middle->id);
    ASSERT_NE(view->preview(), nullptr);
    EXPECT_TRUE(view->preview()->isVisible());
    EXPECT_FALSE(view->header()->isVisible());
    EXPECT_FALSE(view->sidebar()->isVisible());
    uitest::saveGrab(*view, QStringLiteral("results-preview-slot"));

    // Clearing the preview id removes the preview and builds a new grid rather than showing the
    // old one again.
    m_model->setPreviewItemID(std::nullopt);
    EXPECT_EQ(view->preview(), nullptr);
    EXPECT_TRUE(view->header()->isVisible());
    // The grid comes back new: nothing has the keyboard focus.
    ASSERT_NE(view->grid(), nullptr);
    EXPECT_TRUE(gridBefore.isNull());
    EXPECT_FALSE(view->grid()->focusedID().has_value());
}

TEST_F(ResultsTest, RecoverSheetHoldsTheTargetsAndClosesOnAnOutcome)
{
    scanCard();
    auto view = makeView();

    // Filters that hide everything and nothing selected: no sheet.
    ResultsFilters none = m_model->filters();
    // A search that no find matches leaves nothing visible; with nothing selected either, there
    // are no targets and no sheet opens.
    none.search = "no such camera";
    m_model->setFilters(none);
    view->openRecoverSheet();
    EXPECT_EQ(view->recoverSheet(), nullptr);
    EXPECT_FALSE(view->recoverItems().has_value());

    // A selection that the filters hide is what the sheet offers.
    const QUuid hidden = m_model->items().front().id;
    // Selecting the first find, which the search hides, is enough: the sheet takes the selection
    // even when none of it is shown.
    m_model->toggle(hidden);
    view->openRecoverSheet();
    ASSERT_TRUE(view->recoverItems().has_value());
    ASSERT_EQ(view->recoverItems()->items.size(), 1u);
    EXPECT_EQ(view->recoverItems()->items.front().id, hidden);
    ASSERT_NE(view->recoverSheet(), nullptr);
    // The batch id is kept so that the next opening can be compared against it.
    const QUuid firstBatch = view->recoverItems()->id;

    // Each opening is a new batch; an outcome closes the sheet.
    view->openRecoverSheet();
    EXPECT_NE(view->recoverItems()->id, firstBatch);
    // An outcome clears the targets at once, while the sheet itself goes away later, hence the
    // wait that follows.
    m_model->setRecoveryOutcome(RecoveryOutcome{});
    EXPECT_FALSE(view->recoverItems().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->recoverSheet() == nullptr; }, 60'000));
}

TEST_F(ResultsTest, RefusedRecoveryShowsTheAlertUntilOK)
{
    scanCard();
    auto view = makeView();
    struct Case {
        RecoveryGuard::Decision decision;
        QString title;
    };
    // Each decision brings its own message; the alert's title follows the decision's kind and its
    // informative text is that message.
    const Case cases[] = {{RecoveryGuard::Decision::sameDisk(), QStringLiteral("Pick a different drive")},
                          {RecoveryGuard::Decision::insufficientSpace(2'000, 1'000), QStringLiteral("Not enough space")}};
    for (const Case& c : cases) {
        RecoveryBlock block;
        block.decision = c.decision;
        // Both decisions here carry a message, so the optional is dereferenced without a check.
        block.message = *c.decision.message();
        // Setting a block on the model makes the view raise the alert before this call returns.
        m_model->setRecoveryBlock(block);
        auto* alert = qobject_cast<QMessageBox*>(view->refusalAlert());
        ASSERT_NE(alert, nullptr) << c.title.toStdString();
        EXPECT_EQ(alert->text(), c.title);
        EXPECT_EQ(alert->informativeText(), block.message);
        uitest::saveGrab(*alert, QStringLiteral("results-refusal-") + (c.decision.kind() == RecoveryGuard::Decision::Kind::sameDisk ? "same-disk" : "space"));
        // The alert offers only one button; clicking it must clear the model's block as well as
        // close the alert.
        ASSERT_EQ(alert->buttons().size(), 1);
        alert->buttons().front()->click();
        EXPECT_FALSE(m_model->recoveryBlock().has_value());
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->refusalAlert() == nullptr; }, 60'000));
    }
}

TEST_F(ResultsTest, ScanWithoutFindsShowsTheEmptyStateInBothModes)
{
    // A 1,048,576-byte image with no files built into it, so the scan ends with no finds.
    DiskImageBuilder blank(1'048'576);
    blank.writeTo(m_folder.file("blank.img"));
    scan(m_folder.file("blank.img"), false);
    // Each mode gets a fresh view, and both must show the same empty state.
    for (ResultsView::ViewMode mode : {ResultsView::ViewMode::grid, ResultsView::ViewMode::list}) {
        auto view = makeView();
        view->setViewMode(mode);
        EXPECT_EQ(view->header()->foundText(), QStringLiteral("0 found"));
        EXPECT_TRUE(view->emptyResults()->isVisible());
        EXPECT_EQ(view->emptyResults()->text(), QStringLiteral("No photos or videos were found."));
        // No filters are set, so the empty state offers no way to clear them: the emptiness comes
        // from the scan.
        EXPECT_FALSE(view->emptyResults()->clearFiltersButton()->isVisible());
        EXPECT_EQ(view->sidebar()->row(QStringLiteral("All files"))->count(), 0);
        // With nothing counted, the Date group is not shown at all.
        EXPECT_FALSE(view->sidebar()->showsGroup(QStringLiteral("Date")));
        if (mode == ResultsView::ViewMode::grid)
            uitest::saveGrab(*view, QStringLiteral("results-empty"));
    }
}

}
