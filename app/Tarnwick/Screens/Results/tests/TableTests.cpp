/*
 * Tests the results list at two levels. `ResultsTableModel` is checked on hand-built finds for its
 * sort order, cell text and refresh in place. Then `TableTest` puts a view over a scanned card in
 * list mode and checks the `ResultsTable` in it: the row selection as the model's recovery
 * selection, the selection colours, preview by double click and Return, and header sorting with
 * search. Sorts accumulate: each new key goes first and the earlier keys break ties. The view
 * builds a new table after a mode switch or a closed preview, so tests fetch the table pointer
 * again.
 */
#include "ResultsTestSupport.hpp"

#include "DesignSystem/Fmt.hpp"

#include "ResultsScreen/ResultsGrid.hpp"
#include "ResultsScreen/ResultsTable.hpp"
#include "ResultsScreen/ResultsTableModel.hpp"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalSpy>

namespace tarnwick::test {

namespace {

// Builds a find with only the fields the table shows; `size` becomes the candidate's length, which
// the size column sorts on.
CarvedItem find(const std::string& name, std::optional<Date> date, std::optional<std::string> camera, std::int64_t size,
                Confidence quality = Confidence::intact, CarvedType type = CarvedType::jpeg)
{
    CarvedItem item;
    item.displayName = name;
    item.captureDate = date;
    item.cameraModel = std::move(camera);
    item.candidate = CarvedCandidate{0, size, type, quality, false};
    return item;
}

// Display names in the table's current row order.
std::vector<std::string> names(const ResultsTableModel& table)
{
    std::vector<std::string> result;
    for (int row = 0; row < table.rowCount(); ++row)
        result.push_back(table.itemAt(row)->displayName);
    return result;
}

}

TEST(ResultsTableModelTest, ColumnsSortByTheirOwnKeys)
{
    // `june3` is the later of the two dates.
    const Date june3 = Date::fromUnixSeconds(1'717'423'500);
    const Date may31 = Date::fromUnixSeconds(1'717'198'200);
    std::vector<CarvedItem> items{
        find("img_9.jpeg", june3, "Canon", 10'000, Confidence::partial),
        find("img_10.jpeg", std::nullopt, std::nullopt, 9'000, Confidence::intact, CarvedType::cr3),
        find("Zebra.jpeg", may31, "NIKON", 120'000, Confidence::unreadable, CarvedType::mov),
        find("apple.jpeg", std::nullopt, "", 9'500),
    };
    // The table is given pointers into `items`, the same form the view passes on.
    std::vector<const CarvedItem*> visible;
    for (const CarvedItem& item : items)
        visible.push_back(&item);
    ResultsTableModel table;
    table.setItems(visible);

    // First shown newest first, the undated at the end in their own order.
    EXPECT_EQ(names(table), (std::vector<std::string>{"img_9.jpeg", "Zebra.jpeg", "img_10.jpeg", "apple.jpeg"}));

    struct Case {
        ResultsTableModel::Column column;
        Qt::SortOrder order;
        std::vector<std::string> rows;
    };
    // Each case sorts the result of the one before. Names compare by character code, so "Zebra"
    // comes before "apple" and "img_10" before "img_9". Sizes run 9,000 < 9,500 < 10,000 <
    // 120,000. Quality orders intact, partial, unreadable.
    const Case cases[] = {
        {ResultsTableModel::date, Qt::AscendingOrder, {"img_10.jpeg", "apple.jpeg", "Zebra.jpeg", "img_9.jpeg"}},
        {ResultsTableModel::name, Qt::AscendingOrder, {"Zebra.jpeg", "apple.jpeg", "img_10.jpeg", "img_9.jpeg"}},
        {ResultsTableModel::size, Qt::AscendingOrder, {"img_10.jpeg", "apple.jpeg", "img_9.jpeg", "Zebra.jpeg"}},
        {ResultsTableModel::size, Qt::DescendingOrder, {"Zebra.jpeg", "img_9.jpeg", "apple.jpeg", "img_10.jpeg"}},
        // Equal keys fall back on the keys chosen before: here the size, largest first.
        {ResultsTableModel::quality, Qt::AscendingOrder, {"apple.jpeg", "img_10.jpeg", "img_9.jpeg", "Zebra.jpeg"}},
        {ResultsTableModel::type, Qt::AscendingOrder, {"img_10.jpeg", "apple.jpeg", "img_9.jpeg", "Zebra.jpeg"}},
    };
    for (const Case& c : cases) {
        table.sort(c.column, c.order);
        EXPECT_EQ(names(table), c.rows) << c.column << " " << c.order;
    }
    // Camera: no model and an empty one sort first; ties keep the previous key's order (type, then size).
    table.sort(ResultsTableModel::camera, Qt::AscendingOrder);
    EXPECT_EQ(names(table), (std::vector<std::string>{"img_10.jpeg", "apple.jpeg", "img_9.jpeg", "Zebra.jpeg"}));
    // The latest key heads the sort order, and the key before it follows.
    EXPECT_EQ(table.sortOrder().front(), (ResultsTableModel::SortKey{ResultsTableModel::camera, Qt::AscendingOrder}));
    EXPECT_EQ(table.sortOrder()[1], (ResultsTableModel::SortKey{ResultsTableModel::type, Qt::AscendingOrder}));
}

TEST(ResultsTableModelTest, CellsShowADashForWhatIsUnknown)
{
    const CarvedItem bare = find("a.jpeg", std::nullopt, std::nullopt, 9'000, Confidence::partial, CarvedType::rw2);
    // `cellText` is static, so cells are checked without a table; an unknown date or camera shows
    // an em dash.
    EXPECT_EQ(ResultsTableModel::cellText(bare, ResultsTableModel::date), QStringLiteral("—"));
    EXPECT_EQ(ResultsTableModel::cellText(bare, ResultsTableModel::camera), QStringLiteral("—"));
    EXPECT_EQ(ResultsTableModel::cellText(bare, ResultsTableModel::type), QStringLiteral("RW2"));
    // Size text comes from `Fmt::bytes`, so the expectation follows that formatter rather than a
    // fixed string.
    EXPECT_EQ(ResultsTableModel::cellText(bare, ResultsTableModel::size), Fmt::bytes(9'000));
    EXPECT_EQ(ResultsTableModel::cellText(bare, ResultsTableModel::quality), QStringLiteral("Partial"));
    const CarvedItem dated = find("b.jpeg", Date::fromUnixSeconds(1'717'423'500), "X-T4", 1);
    EXPECT_EQ(ResultsTableModel::cellText(dated, ResultsTableModel::date), QStringLiteral("3 Jun 2024 14:05"));
    EXPECT_EQ(ResultsTableModel::cellText(dated, ResultsTableModel::camera), QStringLiteral("X-T4"));
}

TEST(ResultsTableModelTest, FindsEnrichedInPlaceKeepTheirRowsOnlyWhileTheOrderHolds)
{
    std::vector<CarvedItem> items{
        find("a.jpeg", Date::fromUnixSeconds(3'000), std::nullopt, 100),
        find("b.jpeg", Date::fromUnixSeconds(2'000), std::nullopt, 200),
        find("c.jpeg", Date::fromUnixSeconds(1'000), std::nullopt, 300),
    };
    std::vector<const CarvedItem*> visible{&items[0], &items[1], &items[2]};
    ResultsTableModel table;
    table.setItems(visible);
    // The spies are attached after `setItems`, so they count only what the refreshes emit.
    QSignalSpy resets(&table, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&table, &QAbstractItemModel::dataChanged);

    // A camera learnt later leaves the date order as it was: the cells change, the rows stay.
    items[1].cameraModel = "X-T4";
    // The camera change leaves the date order as it was, so the refresh succeeds with one
    // `dataChanged` and no reset.
    EXPECT_TRUE(table.refreshInPlace(visible));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(resets.count(), 0);

    // A date learnt later that moves the find is no refresh in place: the rows are sorted again.
    items[2].captureDate = Date::fromUnixSeconds(4'000);
    EXPECT_FALSE(table.refreshInPlace(visible));
    table.setItems(visible);
    EXPECT_EQ(names(table), (std::vector<std::string>{"c.jpeg", "a.jpeg", "b.jpeg"}));

    // Other finds shown are never taken for the same rows.
    EXPECT_FALSE(table.refreshInPlace({&items[0], &items[1]}));
}

// Fixture with the scanned card's view switched to list mode. `m_table` is a raw pointer into the
// view, and it must be fetched again whenever the view builds a new table.
class TableTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        scanCard();
        m_view = makeView();
        m_view->setViewMode(ResultsView::ViewMode::list);
        m_table = m_view->table();
        ASSERT_NE(m_table, nullptr);
    }
    void TearDown() override
    {
        // The view is released first, before anything the base fixture tears down.
        m_view.reset();
        ResultsTest::TearDown();
    }

    QUuid idOfRow(int row) const { return m_table->tableModel()->itemAt(row)->id; }
    // The centre of the row's first cell, which mouse clicks target.
    QPoint rowPoint(int row) const
    {
        return m_table->visualRect(m_table->tableModel()->index(row, 0)).center();
    }
    // The first duplicate's id, or a null id if there is none. Duplicates are hidden by default,
    // so this id is never a row.
    QUuid duplicateID() const
    {
        for (const CarvedItem& item : m_model->items())
            if (item.isDuplicate)
                return item.id;
        return {};
    }

    std::unique_ptr<ResultsView> m_view;
    ResultsTable* m_table = nullptr;
};

TEST_F(TableTest, RowSelectionIsTheRecoverySelectionAndKeepsWhatFiltersHide)
{
    const QUuid hidden = duplicateID();
    ASSERT_FALSE(hidden.isNull());
    // The table mirrors the model's selection: row 3 shows selected, while the hidden id has no
    // row.
    m_model->setSelection({hidden, idOfRow(3)});
    EXPECT_TRUE(m_table->selectionModel()->isRowSelected(3, {}));

    // A plain click replaces the rows shown but not the finds the filters hide.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, rowPoint(1));
    EXPECT_EQ(m_model->selection(), (QSet<QUuid>{hidden, idOfRow(1)}));
    // Shift-click from row 1 to row 4 selects four rows, plus the hidden id, which makes 5.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowPoint(4));
    EXPECT_EQ(m_model->selection().size(), 5);
    EXPECT_TRUE(m_model->selection().contains(hidden));

    // Select All takes every row shown and keeps the hidden one.
    m_table->setFocus();
    // Ctrl+A selects every row shown, plus the hidden id.
    QTest::keyClick(m_table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_model->selection().size(), m_table->tableModel()->rowCount() + 1);
    uitest::saveGrab(*m_view, QStringLiteral("results-list-selected"));

    // Finds picked in the list show checked in the grid, and back.
    m_model->setSelection({idOfRow(0)});
    m_view->setViewMode(ResultsView::ViewMode::grid);
    m_view->setViewMode(ResultsView::ViewMode::list);
    m_table = m_view->table();
    EXPECT_EQ(m_table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(idOfRow(m_table->selectionModel()->selectedRows().front().row()), *m_model->selection().begin());
}

TEST_F(TableTest, SelectedRowsStandOutFromBothRowColours)
{
    // Summed channel differences; the selection fill once sat 45 from the alternate rows, too close to see.
    auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        uitest::ScopedAppearance scoped(appearance);
        // A standalone table on the fixture's model, fed every find directly, duplicates included,
        // without the view's filters.
        ResultsTable table(*m_model);
        std::vector<const CarvedItem*> visible;
        for (const CarvedItem& item : m_model->items())
            visible.push_back(&item);
        table.setItems(visible);
        // Sized and shown so the grab is painted with at least four rows, which the next assertion
        // checks.
        table.resize(900, 300);
        table.show();
        ASSERT_GE(table.tableModel()->rowCount(), 4);
        auto id = [&](int row) { return table.tableModel()->itemAt(row)->id; };
        // The selection is set on the model, and the table repaints to match.
        m_model->setSelection({id(1), id(2)});

        const QImage image = table.viewport()->grab().toImage();
        // The far end of the last column holds no text, only the row's own fill.
        auto fill = [&](int row) {
            const QRect rect = table.visualRect(table.tableModel()->index(row, ResultsTableModel::kColumns - 1));
            // Samples 4 px in from the viewport's right edge, at the row's vertical centre.
            return image.pixelColor(table.viewport()->width() - 4, rect.center().y());
        };
        // Rows 0 and 3 differ in parity, so each selected row is measured against both row
        // colours.
        for (int selected : {1, 2})
            for (int plain : {0, 3})
                EXPECT_GE(distance(fill(selected), fill(plain)), 80) << selected << " against " << plain;
        EXPECT_NE(fill(0), fill(3)) << "the rows alternate";
        uitest::saveGrab(table, appearance == Appearance::light ? "results-table-selection-light"
                                                                : "results-table-selection-dark");
    }
    // The fixture's model is shared, so its selection is cleared before the test ends.
    m_model->setSelection({});
}

TEST_F(TableTest, ReturnAndDoubleClickPreviewTheRow)
{
    // The second press of a double click lands on the row the first one chose.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, rowPoint(2));
    QTest::mouseDClick(m_table->viewport(), Qt::LeftButton, {}, rowPoint(2));
    EXPECT_EQ(m_model->previewItemID(), idOfRow(2));
    // Closing the preview builds a new table, so the pointer is fetched again; the new table
    // starts with the date sort.
    m_model->setPreviewItemID(std::nullopt);
    m_table = m_view->table();
    ASSERT_NE(m_table, nullptr);
    // It came back as a new table: first sorted by date again.
    EXPECT_EQ(m_table->horizontalHeader()->sortIndicatorSection(), ResultsTableModel::date);

    // With several rows chosen, Return previews the row the keyboard is on.
    m_table->setFocus();
    // Row 1 is clicked, then rows 5 and 3 are added with Ctrl; the keyboard's row is the last one
    // clicked, row 3.
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, rowPoint(1));
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(5));
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(3));
    ASSERT_EQ(m_model->selection().size(), 3);
    // A change of the finds (as a running scan makes) keeps the keyboard's row.
    m_view->setFocus();
    m_table->setItems(m_view->derivation().visible);
    m_table->setFocus();
    // Return previews the keyboard's row, not the first selected row.
    QTest::keyClick(m_table, Qt::Key_Return);
    EXPECT_EQ(m_model->previewItemID(), idOfRow(3));
}

TEST_F(TableTest, HeaderClicksSortAndSearchNarrowsTheRows)
{
    const int all = m_table->tableModel()->rowCount();
    // The rows are the finds less the duplicates hidden by default, and undated finds sort last.
    EXPECT_EQ(all, CardPlan::kFinds - CardPlan::kDuplicates);
    EXPECT_EQ(m_table->tableModel()->itemAt(all - 1)->captureDate, std::nullopt) << "undated last";
    // A click 20 px into the size header, 5 px from its top, sorts by size ascending, as the loop
    // checks.
    QTest::mouseClick(m_table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(m_table->horizontalHeader()->sectionViewportPosition(ResultsTableModel::size) + 20, 5));
    const ResultsTableModel& table = *m_table->tableModel();
    // Lengths must never decrease down the rows.
    for (int row = 1; row < table.rowCount(); ++row)
        EXPECT_LE(table.itemAt(row - 1)->candidate.length, table.itemAt(row)->candidate.length);

    ResultsFilters filters = m_model->filters();
    // The lower-case query leaves 4 rows, as many as the NIKON D850 row counts; clearing it brings
    // every row back.
    filters.search = "nikon";
    m_model->setFilters(filters);
    EXPECT_EQ(m_table->tableModel()->rowCount(), 4);
    filters.search.clear();
    m_model->setFilters(filters);
    EXPECT_EQ(m_table->tableModel()->rowCount(), all);
}

}
