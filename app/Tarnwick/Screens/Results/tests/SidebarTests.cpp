/*
 * Tests the results sidebar and the header's search field against a scanned card. The checks cover
 * the sidebar's rows and counts, facet clicks writing the model's filters, the selection fill's
 * animation with and without reduced motion, and search by keystroke. The counts follow only the
 * switches that decide which finds take part. Facets and search only narrow the visible list.
 * Clicks go through `QTest` on the real widgets, and the result is checked in the model's filters,
 * in the rows' selected state and in what accessibility reports.
 */
#include "ResultsTestSupport.hpp"

#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/Motion.hpp"
#include "ResultsScreen/ResultsHeader.hpp"
#include "ResultsScreen/ResultsSidebar.hpp"

#include <QAccessible>
#include <QPushButton>

namespace tarnwick::test {

namespace {

// Pairs each row's title with its count in the sidebar's order, so one comparison checks order,
// titles and counts together.
std::vector<std::pair<QString, std::int64_t>> shownRows(const ResultsSidebar& sidebar)
{
    std::vector<std::pair<QString, std::int64_t>> rows;
    for (const SidebarRow* row : sidebar.rows())
        rows.emplace_back(row->title(), row->count());
    return rows;
}

}

TEST_F(ResultsTest, SidebarCountsThePoolAndFacetClicksWriteTheFilters)
{
    scanCard();
    auto view = makeView();
    ResultsSidebar& sidebar = *view->sidebar();
    uitest::saveGrab(sidebar, QStringLiteral("results-sidebar"));
    // The copy is hidden by "Hide duplicates"; one cut-short photo may have been judged whole by its tile.
    const SidebarCounts& counts = view->derivation().counts;
    // 26 finds take part while duplicates are hidden. The month rows split them 16 + 4 + 6, and
    // the camera rows split them the same way.
    const std::vector<std::pair<QString, std::int64_t>> expected{
        {QStringLiteral("All files"), 26}, {QStringLiteral("Photos"), 26}, {QStringLiteral("RAW"), 0},
        {QStringLiteral("Videos"), 0}, {QStringLiteral("Intact"), counts.intact}, {QStringLiteral("Partial"), counts.partial},
        {QStringLiteral("Jun 2024"), 16}, {QStringLiteral("Dec 2023"), 4}, {QStringLiteral("No date"), 6},
        {QStringLiteral("Canon EOS R5"), 16}, {QStringLiteral("NIKON D850"), 4}, {QStringLiteral("Unknown camera"), 6}};
    EXPECT_EQ(shownRows(sidebar), expected);
    EXPECT_EQ(counts.intact + counts.partial, 26);
    EXPECT_TRUE(sidebar.row(QStringLiteral("All files"))->isSelected());
    // The accessible name joins the title and the count with ", ".
    EXPECT_EQ(sidebar.row(QStringLiteral("Photos"))->accessibleName(), QStringLiteral("Photos, 26"));

    struct Click {
        const char* row;
        std::function<bool(const ResultsFilters&)> holds;
        bool selected;
    };
    // The clicks run in order against the same filters. A second click on RAW keeps it chosen,
    // since the show row is a choice, while a second click on Partial or No date clears that facet
    // and unselects the row.
    const Click clicks[] = {
        {"RAW", [](const ResultsFilters& f) { return f.show == ShowFilter::raw; }, true},
        {"RAW", [](const ResultsFilters& f) { return f.show == ShowFilter::raw; }, true},
        {"All files", [](const ResultsFilters& f) { return f.show == ShowFilter::all; }, true},
        {"Partial", [](const ResultsFilters& f) { return f.quality == Confidence::partial; }, true},
        {"Partial", [](const ResultsFilters& f) { return !f.quality; }, false},
        {"Dec 2023", [](const ResultsFilters& f) { return f.month == MonthFilter::month(2023, 12); }, true},
        {"No date", [](const ResultsFilters& f) { return f.month == MonthFilter::undated(); }, true},
        {"No date", [](const ResultsFilters& f) { return !f.month; }, false},
        {"NIKON D850", [](const ResultsFilters& f) { return f.camera == "NIKON D850"; }, true},
    };
    for (const Click& click : clicks) {
        SidebarRow* row = sidebar.row(QString::fromUtf8(click.row));
        ASSERT_NE(row, nullptr) << click.row;
        QTest::mouseClick(row, Qt::LeftButton);
        EXPECT_TRUE(click.holds(m_model->filters())) << click.row;
        EXPECT_EQ(sidebar.row(QString::fromUtf8(click.row))->isSelected(), click.selected) << click.row;
        // The accessibility interface must report a button whose selected state matches the row's
        // own.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(sidebar.row(QString::fromUtf8(click.row)));
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->state().selected, click.selected) << click.row << " as assistive technology sees it";
    }
    // Facets narrow what is shown, not what is counted.
    EXPECT_EQ(view->derivation().visible.size(), 4u);
    EXPECT_EQ(shownRows(sidebar), expected);

    // The switches change what takes part at all, so the counts follow them.
    QTest::mouseClick(sidebar.hideDuplicatesSwitch(), Qt::LeftButton);
    EXPECT_FALSE(m_model->filters().hideDuplicates);
    EXPECT_EQ(sidebar.row(QStringLiteral("All files"))->count(), 27);
    EXPECT_EQ(sidebar.row(QStringLiteral("NIKON D850"))->count(), 5);
    EXPECT_EQ(view->derivation().visible.size(), 5u);
    QTest::mouseClick(sidebar.showSmallImagesSwitch(), Qt::LeftButton);
    EXPECT_TRUE(m_model->filters().showSmallImages);
    EXPECT_EQ(m_model->filters().camera, "NIKON D850") << "a switch leaves the facets alone";
}

TEST_F(ResultsTest, SidebarSelectionFillSpringsOverOrJumpsWithReducedMotion)
{
    // The destructor turns reduced motion off again even when an assertion leaves the test early,
    // because the flag is global and later tests expect animation.
    struct RestoreMotion {
        ~RestoreMotion() { Motion::setReduceMotion(false); }
    } restore;
    scanCard();
    auto view = makeView();
    ResultsSidebar& sidebar = *view->sidebar();
    auto progress = [&](const char* title) { return sidebar.row(QString::fromUtf8(title))->selectionProgress(); };
    EXPECT_EQ(progress("All files"), 1.0);
    EXPECT_EQ(progress("Photos"), 0.0);

    // With reduced motion, the fill moves to 1 and 0 as part of the click itself.
    Motion::setReduceMotion(true);
    QTest::mouseClick(sidebar.row(QStringLiteral("Photos")), Qt::LeftButton);
    EXPECT_EQ(progress("Photos"), 1.0);
    EXPECT_EQ(progress("All files"), 0.0);

    // With motion on, only the selected state is immediate; the fill animates, so its end values
    // are awaited.
    Motion::setReduceMotion(false);
    QTest::mouseClick(sidebar.row(QStringLiteral("RAW")), Qt::LeftButton);
    EXPECT_TRUE(sidebar.row(QStringLiteral("RAW"))->isSelected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress("RAW") == 1.0 && progress("Photos") == 0.0; }, 60'000));
}

TEST_F(ResultsTest, SearchNarrowsWithEachKeystrokeAndLeavesTheCounts)
{
    scanCard();
    auto view = makeView();
    SearchField& field = *view->header()->searchField();
    const std::int64_t photos = view->sidebar()->row(QStringLiteral("Photos"))->count();
    // `keyClicks` types one character at a time, and the model's search follows each keystroke;
    // "nik" leaves 4 finds.
    QTest::keyClicks(&field, QStringLiteral("nik"));
    EXPECT_EQ(m_model->filters().search, "nik");
    EXPECT_EQ(view->derivation().visible.size(), 4u);
    // "nikx" matches nothing, yet the Photos count stays as it was: search narrows what is shown,
    // not what is counted.
    QTest::keyClicks(&field, QStringLiteral("x"));
    EXPECT_TRUE(view->derivation().visible.empty());
    EXPECT_EQ(view->sidebar()->row(QStringLiteral("Photos"))->count(), photos);
    uitest::saveGrab(*view, QStringLiteral("results-search-nothing"));
    field.clear();
    // A date-like query also leaves 4 finds, as many as the Dec 2023 row counts.
    QTest::keyClicks(&field, QStringLiteral("2023-12"));
    EXPECT_EQ(view->derivation().visible.size(), 4u);

    // The filters reset elsewhere show in the field.
    m_model->setFilters(ResultsFilters());
    EXPECT_TRUE(field.text().isEmpty());
}

}
