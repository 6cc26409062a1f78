/*
 * Tests for the results grid. Pure layout checks cover column counts, moving up and down across
 * days, and finding tiles and headers by position. The GridTest fixture scans a card through
 * ResultsTest, opens a 1000 by 640 ResultsView and keeps its grid; it drives keys, clicks and
 * accessibility actions and reads the outcome back through the grid's accessors and the AppModel.
 * Tests that send keys call giveKeyboard first, because key clicks only reach a focused widget in
 * an active window. Tile badges, tile accessibility text and the symbols the screen draws are
 * checked on their own.
 */
#include "ResultsTestSupport.hpp"

#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "ResultsScreen/GridLayout.hpp"
#include "ResultsScreen/ResultTile.hpp"
#include "ResultsScreen/ResultsGrid.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>

namespace tarnwick::test {

namespace {

// Sections of the given sizes over finds that live as long as the test.
struct FakeDays {
    explicit FakeDays(std::initializer_list<std::size_t> sizes)
    {
        // All finds are made before any pointer into items is taken, since a later resize could
        // move them. With {3, 9, 1} there are 13 finds: the sections hold 0 to 2, 3 to 11 and 12.
        std::size_t total = 0;
        for (std::size_t size : sizes)
            total += size;
        items.resize(total);
        std::size_t next = 0;
        for (std::size_t size : sizes) {
            DaySection section;
            for (std::size_t i = 0; i < size; ++i)
                section.items.push_back(&items[next++]);
            sections.push_back(std::move(section));
        }
    }
    std::vector<CarvedItem> items;
    std::vector<DaySection> sections;
};

// Sends one press and release to the widget, with no modifiers unless given.
void pressKey(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(&widget, key, modifiers);
}

}

TEST(GridLayoutTest, ColumnsFitTilesOfAtLeast150PointsButNeverFewerThanTwo)
{
    // 521 and 522 pin the exact width where a third column starts to fit; 358 and 357, 100 and 0
    // show that two columns stay even when 150-point tiles no longer fit.
    const std::pair<qreal, int> cases[] = {{1000, 5}, {358, 2}, {357, 2}, {100, 2}, {0, 2}, {522, 3}, {521, 2}};
    for (auto [width, columns] : cases)
        EXPECT_EQ(GridLayout::columnCount(width), columns) << width;
}

TEST(GridLayoutTest, UpAndDownKeepTheColumnAcrossDays)
{
    struct Case {
        const char* what;
        std::initializer_list<std::size_t> days;
        GridPosition from;
        bool up;
        GridPosition to;
    };
    // With 4 columns a day of 6 has rows {0..3} and {4, 5}. Up from {1, 1} keeps column 1 and
    // lands on index 5, while up from column 3 lands on 5 too, the last find, since that row has
    // no column 3. Down from index 7 of a day of 8 (column 3) reaches a day of 2 that has no
    // column 3, so it ends at index 1.
    const Case cases[] = {
        {"down to a shorter last row", {5}, {0, 1}, false, {0, 4}},
        {"down into the next day's first row", {8, 2}, {0, 7}, false, {1, 1}},
        {"down from the last row of the last day stays", {8}, {0, 6}, false, {0, 6}},
        {"down within a day", {8}, {0, 2}, false, {0, 6}},
        {"up from column 0 into a day of 6", {6, 3}, {1, 0}, true, {0, 4}},
        {"up from column 1 into a day of 6", {6, 3}, {1, 1}, true, {0, 5}},
        {"up from column 3 into a day of 6", {6, 4}, {1, 3}, true, {0, 5}},
        {"up in the first row of the first day stays", {6}, {0, 2}, true, {0, 2}},
        {"up within a day", {8}, {0, 5}, true, {0, 1}},
    };
    for (const Case& c : cases) {
        FakeDays days(c.days);
        // Positions are section and index; 4 is the column count and the last argument says up.
        EXPECT_EQ(GridLayout::vertical(days.sections, c.from, 4, c.up), c.to) << c.what;
    }
}

TEST(GridLayoutTest, FindsTilesAndHeadersByPositionWithPrefixSums)
{
    // At width 1000 there are 5 columns, so the second day of 9 finds takes two rows.
    FakeDays days{3, 9, 1};
    GridLayout layout;
    layout.layOut(days.sections, 1000, 30, 14);
    ASSERT_EQ(layout.columns(), 5);
    // Each day starts on a new row under its header.
    const QRectF secondDayFirst = layout.tileRect({1, 0});
    EXPECT_EQ(secondDayFirst.left(), GridLayout::kInsetX);
    EXPECT_GT(secondDayFirst.top(), layout.headerRect(1).bottom());
    // Index 5 in 5 columns opens the second row: one tile height plus spacing lower.
    EXPECT_EQ(layout.tileRect({1, 5}).top(), secondDayFirst.top() + layout.tileHeight() + GridLayout::kSpacing);
    for (GridPosition position : {GridPosition{0, 2}, GridPosition{1, 7}, GridPosition{2, 0}})
        EXPECT_EQ(layout.tileAt(layout.tileRect(position).center()), position);
    // A point in a header's band hits no tile.
    EXPECT_FALSE(layout.tileAt(QPointF(GridLayout::kInsetX + 1, layout.headerRect(1).center().y())).has_value());
    EXPECT_EQ(layout.headerAt(layout.headerRect(2).center()), 2u);
    // Only the sections that reach into a band are asked for.
    auto [first, last] = layout.sectionsIn(layout.tileRect({1, 5}).top(), layout.tileRect({1, 5}).bottom());
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(last, 2u);
    // The last day holds a single find, so one row of tiles and the bottom inset follow its
    // header.
    EXPECT_EQ(layout.contentHeight(), layout.headerRect(2).bottom() + GridLayout::kSpacing + layout.tileHeight() + GridLayout::kInsetBottom);
}

class GridTest : public ResultsTest {
protected:
    void SetUp() override
    {
        ResultsTest::SetUp();
        scanCard();
        m_view = makeView(QSize(1000, 640));
        m_grid = m_view->grid();
        // The checks below assume grid mode; a table view would leave this null.
        ASSERT_NE(m_grid, nullptr);
    }
    void TearDown() override
    {
        // The view holds a reference to the model, so it goes before the base fixture tears down.
        m_view.reset();
        ResultsTest::TearDown();
    }

    QUuid idAt(std::size_t section, std::size_t index) const { return m_grid->sections()[section].items[index]->id; }
    std::vector<QUuid> flat() const
    {
        std::vector<QUuid> ids;
        for (const DaySection& day : m_grid->sections())
            for (const CarvedItem* item : day.items)
                ids.push_back(item->id);
        return ids;
    }
    void giveKeyboard()
    {
        m_view->activateWindow();
        // Key clicks reach the grid only in an active window; the test stops here if activation
        // never comes.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
        m_grid->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(m_grid->hasFocus());
    }

    std::unique_ptr<ResultsView> m_view;
    ResultsGrid* m_grid = nullptr;
};

TEST_F(GridTest, FirstKeyOnlyFocusesTheFirstFind)
{
    giveKeyboard();
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Space, Qt::Key_Return}) {
        // A new view for each key, so that each key is the first one its grid gets; the scroll
        // value of 200 shows the first key does not scroll.
        m_view.reset();
        m_view = makeView(QSize(1000, 640));
        m_grid = m_view->grid();
        giveKeyboard();
        m_grid->verticalScrollBar()->setValue(200);
        pressKey(*m_grid, key);
        EXPECT_EQ(m_grid->focusedID(), idAt(0, 0)) << key;
        EXPECT_TRUE(m_model->selection().isEmpty()) << key;
        EXPECT_EQ(m_grid->verticalScrollBar()->value(), 200) << key;
    }
    // Events are let through, then no quick look may have opened from the Space or Return that
    // only focused.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_quickLook->url().has_value());
}

TEST_F(GridTest, ArrowsWalkAcrossDaysAndStopAtTheEnds)
{
    giveKeyboard();
    const std::vector<QUuid> order = flat();
    const std::size_t firstDay = m_grid->sections()[0].items.size();
    // This first Right only focuses the first find.
    pressKey(*m_grid, Qt::Key_Right);
    ASSERT_EQ(m_grid->focusedID(), order.front());
    pressKey(*m_grid, Qt::Key_Left);
    EXPECT_EQ(m_grid->focusedID(), order.front()) << "Left on the very first find stays";

    // Right off a day's last find goes to the next day's first; Left comes back.
    for (std::size_t i = 0; i + 1 < firstDay; ++i)
        pressKey(*m_grid, Qt::Key_Right);
    EXPECT_EQ(m_grid->focusedID(), idAt(0, firstDay - 1));
    // Shift does not extend a pick here; it moves as the plain arrow does.
    pressKey(*m_grid, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m_grid->focusedID(), idAt(1, 0)) << "Shift-arrow moves as the plain arrow";
    pressKey(*m_grid, Qt::Key_Left);
    EXPECT_EQ(m_grid->focusedID(), idAt(0, firstDay - 1));

    // Down runs on to the last day and scrolls its tile into view.
    for (int i = 0; i < 20; ++i)
        pressKey(*m_grid, Qt::Key_Down);
    const std::size_t lastDay = m_grid->sections().size() - 1;
    const auto position = m_grid->position(*m_grid->focusedID());
    ASSERT_TRUE(position.has_value());
    EXPECT_EQ(position->section, lastDay);
    EXPECT_TRUE(m_grid->viewport()->rect().contains(m_grid->tileRectInView(*position)));
    uitest::saveGrab(*m_view, QStringLiteral("results-grid-focus"));

    // Commands with Control or Alt are not the grid's.
    const std::optional<QUuid> before = m_grid->focusedID();
    // Sent directly so that its accepted flag can be read: an unaccepted event is left for the
    // screen.
    QKeyEvent controlled(QEvent::KeyPress, Qt::Key_Up, Qt::ControlModifier);
    QCoreApplication::sendEvent(m_grid, &controlled);
    EXPECT_FALSE(controlled.isAccepted());
    EXPECT_EQ(m_grid->focusedID(), before);
}

TEST_F(GridTest, ReturnPicksAndSpaceQuickLooksTheFocusedFind)
{
    giveKeyboard();
    pressKey(*m_grid, Qt::Key_Right);
    pressKey(*m_grid, Qt::Key_Right);
    const QUuid focused = idAt(0, 1);
    // Return toggles the focused find's pick, so the Enter that follows takes it back out.
    pressKey(*m_grid, Qt::Key_Return);
    EXPECT_EQ(m_model->selection(), QSet<QUuid>{focused});
    pressKey(*m_grid, Qt::Key_Enter);
    EXPECT_TRUE(m_model->selection().isEmpty()) << "Return twice leaves the selection as it was";

    pressKey(*m_grid, Qt::Key_Space);
    EXPECT_EQ(m_grid->focusedID(), focused);
    // The quick look comes asynchronously; up to a minute is allowed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_quickLook->url().has_value(); }, 60'000));
    EXPECT_TRUE(m_quickLook->url()->endsWith(QString::fromStdString(m_grid->sections()[0].items[1]->displayName)));
}

TEST_F(GridTest, ScrollKeysMoveTheViewButNotTheFocus)
{
    giveKeyboard();
    pressKey(*m_grid, Qt::Key_Right);
    QScrollBar& bar = *m_grid->verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);
    // Home, End and the page keys set the scroll bar alone.
    pressKey(*m_grid, Qt::Key_End);
    EXPECT_EQ(bar.value(), bar.maximum());
    pressKey(*m_grid, Qt::Key_Home);
    EXPECT_EQ(bar.value(), 0);
    pressKey(*m_grid, Qt::Key_PageDown);
    EXPECT_EQ(bar.value(), std::min(bar.maximum(), bar.pageStep()));
    pressKey(*m_grid, Qt::Key_PageUp);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_EQ(m_grid->focusedID(), idAt(0, 0));
    // Select All is the screen's command, not the grid's: every find shown is picked, the focus stays.
    QTest::keyClick(m_grid, Qt::Key_A, Qt::ControlModifier);
    QSet<QUuid> shown;
    for (const CarvedItem* item : m_view->derivation().visible)
        shown.insert(item->id);
    EXPECT_EQ(m_model->selection(), shown);
    EXPECT_EQ(m_grid->focusedID(), idAt(0, 0));
}

TEST_F(GridTest, ClickPicksATileAndDoubleClickPreviewsIt)
{
    const QPoint first = m_grid->tileRectInView({0, 0}).center();
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, first);
    // The wait covers a pick that lands only once the double-click time has run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_model->selection().isEmpty(); }, 60'000));
    EXPECT_EQ(m_model->selection(), QSet<QUuid>{idAt(0, 0)});
    EXPECT_EQ(m_grid->focusedID(), idAt(0, 0));
    EXPECT_FALSE(m_grid->hasFocus()) << "a click on a tile leaves the keyboard where it was";

    // A double click previews without picking.
    const QUuid second = idAt(0, 1);
    QTest::mouseDClick(m_grid->viewport(), Qt::LeftButton, {}, m_grid->tileRectInView({0, 1}).center());
    EXPECT_EQ(m_model->previewItemID(), second);
    // Waiting out the double-click time shows that no single-click pick of the second tile lands
    // after the preview.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    EXPECT_EQ(m_model->selection(), QSet<QUuid>{idAt(0, 0)});
}

TEST_F(GridTest, DayLinkPicksOrClearsTheWholeDayOnly)
{
    // A find of another day and one the filters hide are picked beforehand and keep their state.
    const QUuid otherDay = idAt(1, 0);
    // The last duplicate among all finds is taken as the one the filters hide.
    QUuid hidden;
    for (const CarvedItem& item : m_model->items())
        if (item.isDuplicate)
            hidden = item.id;
    ASSERT_FALSE(hidden.isNull());
    m_model->setSelection({otherDay, hidden, idAt(0, 2)});
    EXPECT_EQ(m_grid->dayLinkText(0), QStringLiteral("Select day"));

    // A day link must change the selection in one signal, not once per find.
    QSignalSpy changes(m_model.get(), &AppModel::selectionChanged);
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, m_grid->dayLinkRectInView(0).center());
    EXPECT_EQ(changes.count(), 1);
    for (const CarvedItem* item : m_grid->sections()[0].items)
        EXPECT_TRUE(m_model->selection().contains(item->id));
    EXPECT_EQ(m_grid->dayLinkText(0), QStringLiteral("Clear day"));
    uitest::saveGrab(*m_view, QStringLiteral("results-grid-day-selected"));

    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, {}, m_grid->dayLinkRectInView(0).center());
    // Clearing the day removes only its own finds, so the other day's pick and the hidden one
    // remain.
    EXPECT_EQ(m_model->selection(), (QSet<QUuid>{otherDay, hidden}));
    EXPECT_EQ(m_grid->dayLinkText(0), QStringLiteral("Select day"));
}

TEST_F(GridTest, SelectionSpringsInOnlyForTilesInViewAndJumpsWithReducedMotion)
{
    struct RestoreMotion {
        // Restores motion on any exit, including an ASSERT that returns early.
        ~RestoreMotion() { Motion::setReduceMotion(false); }
    } restore;
    const QUuid first = idAt(0, 0);

    Motion::setReduceMotion(true);
    m_model->toggle(first);
    EXPECT_EQ(m_grid->selectionProgress(first), 1.0);
    EXPECT_EQ(m_grid->selectionMotions(), 0);
    m_model->toggle(first);
    EXPECT_EQ(m_grid->selectionProgress(first), 0.0);
    EXPECT_EQ(m_grid->selectionMotions(), 0);

    Motion::setReduceMotion(false);
    m_model->toggle(first);
    EXPECT_EQ(m_grid->selectionMotions(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_grid->selectionMotions() == 0; }, 60'000));
    EXPECT_EQ(m_grid->selectionProgress(first), 1.0);

    // Picking everything animates the tiles in view only; the rest are drawn settled when scrolled to.
    const std::vector<QUuid> all = flat();
    m_model->setSelection(QSet<QUuid>(all.begin(), all.end()));
    const auto inView = static_cast<int>(m_grid->tilesInView().size());
    // One fewer motion than tiles in view, since the first tile was picked already.
    EXPECT_EQ(m_grid->selectionMotions(), inView - 1) << "the first tile was already picked";
    ASSERT_LT(inView, static_cast<int>(all.size()));
    // A tile out of view is settled at once instead of animated.
    EXPECT_EQ(m_grid->selectionProgress(all.back()), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_grid->selectionMotions() == 0; }, 60'000));
    for (GridPosition position : m_grid->tilesInView())
        EXPECT_EQ(m_grid->selectionProgress(m_grid->itemAt(position)->id), 1.0);
}

TEST_F(GridTest, DaysAndTilesInViewAreHeadingsLinksAndButtonsThatFollowTheSelectionAndScrolling)
{
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_grid);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Each day in view reads as its heading, then its link, then its tiles in view.
    auto expectChildrenMatchTheView = [&](const char* when) {
        const std::vector<GridPosition> tiles = m_grid->tilesInView();
        ASSERT_FALSE(tiles.empty()) << when;
        std::size_t tile = 0;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* child = list->child(i);
            ASSERT_NE(child, nullptr) << when;
            EXPECT_EQ(list->indexOfChild(child), i);
            EXPECT_EQ(child->parent(), list);
            // Hit-testing a child's centre must find that same child.
            EXPECT_EQ(list->childAt(child->rect().center().x(), child->rect().center().y()), child) << when;
            if (child->role() == QAccessible::Heading) {
                QAccessibleInterface* link = list->child(++i);
                ASSERT_NE(link, nullptr);
                EXPECT_EQ(link->role(), QAccessible::Link);
                // A day whose header shows at the very bottom may have no tile in view yet.
                if (tile == tiles.size())
                    continue;
                const std::size_t day = tiles[tile].section;
                EXPECT_EQ(child->text(QAccessible::Name), m_grid->dayTitle(day)) << when;
                EXPECT_EQ(link->text(QAccessible::Name),
                    (m_grid->isDaySelected(day) ? "Clear " : "Select all of ") + m_grid->dayTitle(day));
                continue;
            }
            ASSERT_LT(tile, tiles.size()) << when;
            const CarvedItem& item = *m_grid->itemAt(tiles[tile++]);
            EXPECT_EQ(child->role(), QAccessible::Button);
            EXPECT_EQ(child->text(QAccessible::Name), ResultTile::accessibilityText(item)) << when;
            EXPECT_EQ(child->text(QAccessible::Description), "Toggles this file for recovery");
            EXPECT_EQ(child->state().selected, m_model->selection().contains(item.id)) << when;
            EXPECT_EQ(child->actionInterface()->actionNames(),
                (QStringList {QAccessibleActionInterface::pressAction(), "Preview"}));
        }
        EXPECT_EQ(tile, tiles.size()) << when;
    };
    expectChildrenMatchTheView("at the top");
    ASSERT_EQ(list->child(0)->role(), QAccessible::Heading);

    // Pressing a tile picks its find; pressing the day's link picks the whole day, then clears it.
    QAccessibleInterface* second = list->child(3);
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(m_model->selection(), QSet<QUuid> {idAt(0, 1)});
    EXPECT_TRUE(second->state().selected);
    EXPECT_FALSE(list->child(2)->state().selected);
    expectChildrenMatchTheView("after picking one");
    QAccessibleInterface* dayLink = list->child(1);
    dayLink->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(m_grid->isDaySelected(0));
    EXPECT_EQ(dayLink->text(QAccessible::Name), "Clear " + m_grid->dayTitle(0));
    dayLink->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(m_model->selection().isEmpty());

    // "Preview" opens the find without changing the selection.
    list->child(2)->actionInterface()->doAction("Preview");
    EXPECT_EQ(m_model->previewItemID(), idAt(0, 0));
    EXPECT_TRUE(m_model->selection().isEmpty());
    // Closing the preview makes a new grid, so the old pointer and its interface are fetched
    // again.
    m_model->setPreviewItemID(std::nullopt);
    // The preview took the grid's place; the results come back with a grid of their own.
    m_grid = m_view->grid();
    ASSERT_NE(m_grid, nullptr);
    list = QAccessible::queryAccessibleInterface(m_grid);

    m_grid->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->maximum());
    expectChildrenMatchTheView("scrolled to the end");
    EXPECT_EQ(list->child(list->childCount() - 1)->text(QAccessible::Name),
              ResultTile::accessibilityText(*m_grid->sections().back().items.back()));
}

TEST_F(GridTest, ThumbnailsLoadOnlyForTilesInView)
{
    // Loading must settle first so that "not loaded" means it was never asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_grid->loadsRunning() == 0; }, 60'000));
    // The undated finds lie below the fold: none of them has been loaded yet.
    const DaySection& undated = m_grid->sections().back();
    for (const CarvedItem* item : undated.items)
        EXPECT_FALSE(m_model->cachedThumbnail(item->id).has_value());
    // A tile in view was loaded.
    EXPECT_TRUE(m_model->cachedThumbnail(idAt(0, 0)).has_value());
    m_grid->verticalScrollBar()->setValue(m_grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return m_grid->loadsRunning() == 0 && m_model->cachedThumbnail(m_grid->sections().back().items.back()->id);
    }, 60'000));
}

TEST(ResultTileTest, BadgesSayLengthAndDamage)
{
    auto item = [](CarvedType type, Confidence confidence, std::optional<double> duration) {
        CarvedItem find;
        find.candidate = CarvedCandidate{0, 50'000, type, confidence, false};
        find.durationSeconds = duration;
        return find;
    };
    using Badges = std::vector<ResultTile::Badge>;
    const ResultTile::Badge partial{QStringLiteral("Partial"), QString()};
    struct Case {
        const char* what;
        CarvedItem find;
        Badges badges;
        const char* symbol;
    };
    CarvedItem duplicate = item(CarvedType::jpeg, Confidence::intact, std::nullopt);
    duplicate.isDuplicate = true;
    const Case cases[] = {
        {"mov of 75 s", item(CarvedType::mov, Confidence::intact, 75), {{QStringLiteral("1:15"), QStringLiteral("play.fill")}}, "film"},
        {"mov without a length", item(CarvedType::mov, Confidence::intact, std::nullopt), {{QStringLiteral("Video"), QStringLiteral("play.fill")}}, "film"},
        {"partial mp4", item(CarvedType::mp4, Confidence::partial, 5), {{QStringLiteral("0:05"), QStringLiteral("play.fill")}, partial}, "film"},
        {"partial jpeg", item(CarvedType::jpeg, Confidence::partial, std::nullopt), {partial}, "photo"},
        {"unreadable jpeg", item(CarvedType::jpeg, Confidence::unreadable, std::nullopt), {}, "photo"},
        {"duplicate jpeg", duplicate, {}, "photo"},
        {"cr3", item(CarvedType::cr3, Confidence::intact, std::nullopt), {}, "camera.aperture"},
        {"heic", item(CarvedType::heic, Confidence::intact, std::nullopt), {}, "photo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResultTile::badges(c.find), c.badges) << c.what;
        EXPECT_EQ(ResultTile::symbolName(c.find), QString::fromUtf8(c.symbol)) << c.what;
    }
}

TEST(ResultTileTest, AccessibilityTextListsWhatIsKnownInOrder)
{
    CarvedItem find;
    find.displayName = "IMG_0001.CR3";
    find.candidate = CarvedCandidate{0, 25'300'000, CarvedType::cr3, Confidence::partial, false};
    find.cameraModel = "Canon EOS R5";
    // Fields come in order: name, type, size, camera, then damage; 25,300,000 bytes reads as 25.3
    // MB.
    EXPECT_EQ(ResultTile::accessibilityText(find),
              QStringLiteral("IMG_0001.CR3, CR3, 25.3 MB, Canon EOS R5, partly damaged"));
    find.captureDate = Date::fromUnixSeconds(1'717'423'500);
    find.candidate.confidence = Confidence::intact;
    find.durationSeconds = 75;
    // Once intact the damage phrase goes, a date and time follow the size, and the length comes
    // last.
    EXPECT_EQ(ResultTile::accessibilityText(find),
              QStringLiteral("IMG_0001.CR3, CR3, 25.3 MB, 3 Jun 2024, 14:05, Canon EOS R5, 1:15 long"));
}

}

namespace tarnwick::test {

TEST(ResultsSymbolsTest, EverySymbolTheScreenDrawsIsInTheBundle)
{
    // Each name is a symbol the results screen draws and must be found in the bundle.
    for (const char* name : {"chevron.left", "photo", "camera.aperture", "film", "play.fill", "checkmark",
                             "photo.on.rectangle.angled", "line.3.horizontal.decrease.circle"})
        EXPECT_TRUE(Symbol::exists(QString::fromUtf8(name))) << name;
}

}
