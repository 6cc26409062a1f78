/*
 * Tests the header bar's drag area, the search field, the filled segmented control, the tab order
 * and the cursor area. HeaderWindow builds a real, exposed window with a HeaderBar at its top, so
 * that mouse presses, drags and maximising act on an actual top-level window. Each test drives
 * widgets through QTest mouse and key events and counts emitted signals with QSignalSpy. The
 * widget's state is checked after each step.
 */
#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Palette.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace tarnwick {
namespace {

// Puts a HeaderBar at the top of a 640×300 window with no margins. The window is shown and waited
// on until exposed, because zooming and maximising need a real window.
struct HeaderWindow {
    QWidget window;
    HeaderBar* bar;
    WindowDragArea* dragArea;

    HeaderWindow()
    {
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The trailing push button is what ViewsInTheBarKeepTheirClicks later fetches back through
        // trailing().
        bar = new HeaderBar(new QLabel(QStringLiteral("Source")), new QPushButton(QStringLiteral("Action")));
        column->addWidget(bar);
        column->addStretch();
        window.resize(640, 300);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // findChild returns null if the bar holds no WindowDragArea, so the tests assert on it
        // before using it.
        dragArea = bar->findChild<WindowDragArea*>();
    }

    // The bar's centre. The leading and trailing views sit at the ends, and the drag test checks
    // that childAt here is the drag area itself.
    QPoint emptyPart() const { return QPoint(bar->width() / 2, bar->height() / 2); }
};

// The sequence is a single click, then a double click, then a plain press, then a second double
// click. A single click starts one drag and no zoom. A double click maximises the window. A plain
// press only drags. The second double click restores the window, so zooming toggles.
TEST(WindowDragAreaTest, DoubleClickZoomsAndOtherPressesDrag)
{
    HeaderWindow header;
    ASSERT_NE(header.dragArea, nullptr);
    EXPECT_EQ(header.bar->childAt(header.emptyPart()), header.dragArea);
    QSignalSpy zoomed(header.dragArea, &WindowDragArea::windowZoomed);
    QSignalSpy dragged(header.dragArea, &WindowDragArea::windowDragStarted);

    QTest::mousePress(header.dragArea, Qt::LeftButton, {}, header.emptyPart());
    QTest::mouseRelease(header.dragArea, Qt::LeftButton, {}, header.emptyPart());
    EXPECT_EQ(dragged.count(), 1);
    EXPECT_EQ(zoomed.count(), 0);

    QTest::mouseDClick(header.dragArea, Qt::LeftButton, {}, header.emptyPart());
    EXPECT_EQ(zoomed.count(), 1);
    // The maximised state is read on the top-level window, so a zoom on the drag area must reach
    // the window that holds the bar.
    EXPECT_TRUE(header.window.isMaximized());

    // The third click of a triple click arrives as a plain press: it drags, it does not zoom back.
    QTest::mousePress(header.dragArea, Qt::LeftButton, {}, header.emptyPart());
    QTest::mouseRelease(header.dragArea, Qt::LeftButton, {}, header.emptyPart());
    EXPECT_EQ(zoomed.count(), 1);
    // The check is GE rather than EQ, which leaves room for presses within the double click to
    // have counted as drags too.
    EXPECT_GE(dragged.count(), 2);

    QTest::mouseDClick(header.dragArea, Qt::LeftButton, {}, header.emptyPart());
    EXPECT_FALSE(header.window.isMaximized());
}

// childAt at the button's centre must return the button, so the drag area lies beneath the bar's
// views. A click there then reaches the button and emits clicked once.
TEST(WindowDragAreaTest, ViewsInTheBarKeepTheirClicks)
{
    HeaderWindow header;
    auto* button = qobject_cast<QPushButton*>(header.bar->trailing());
    ASSERT_NE(button, nullptr);
    // childAt takes the bar's own coordinates, so the button's centre is first mapped into them.
    QPoint centre = button->mapTo(header.bar, button->rect().center());
    EXPECT_EQ(header.bar->childAt(centre), button);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

// The placeholder also becomes the accessible name. Typing emits textEdited once per key, carrying
// the text so far. updateText changes the text from outside without emitting textEdited. Colours
// follow the appearance. A later setPlaceholder leaves the accessible name as first given.
TEST(SearchFieldTest, FollowsEveryKeystrokeAndOutsideChanges)
{
    SearchField field(QStringLiteral("Search file names"));
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Search file names"));
    EXPECT_EQ(field.accessibleName(), QStringLiteral("Search file names"));
    QSignalSpy edited(&field, &QLineEdit::textEdited);
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, QStringLiteral("IMG"));
    ASSERT_EQ(edited.count(), 3);
    EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("I"));
    EXPECT_EQ(edited.at(2).at(0).toString(), QStringLiteral("IMG"));

    QSignalSpy changed(&field, &QLineEdit::textChanged);
    // Setting the text the field already shows emits no textChanged at all.
    field.updateText(QStringLiteral("IMG"));
    EXPECT_EQ(changed.count(), 0);
    field.updateText(QString());
    EXPECT_TRUE(field.text().isEmpty());
    // Clearing from outside leaves textEdited at three, because only typing emits it.
    EXPECT_EQ(edited.count(), 3);

    // Text colours follow a switch of appearance.
    {
        uitest::ScopedAppearance dark(Appearance::dark);
        EXPECT_EQ(field.palette().color(QPalette::Text), Palette::named(QStringLiteral("Ink1"), Appearance::dark));
    }
    // Leaving the block ends the ScopedAppearance, and the field is expected back on the light
    // Ink1.
    EXPECT_EQ(field.palette().color(QPalette::Text), Palette::named(QStringLiteral("Ink1"), Appearance::light));

    field.setPlaceholder(QStringLiteral("Filter"));
    EXPECT_EQ(field.placeholderText(), QStringLiteral("Filter"));
    EXPECT_EQ(field.accessibleName(), QStringLiteral("Search file names"));
}

// Three options, each a title with a bound value, with "type" (index 1) initially selected and an
// accessible name. The unique_ptr lets FocusTest release the control into a layout.
std::unique_ptr<FilledSegmentedControl> layoutControl()
{
    return std::make_unique<FilledSegmentedControl>(
        std::vector<FilledSegmentedControl::Option> {{QStringLiteral("By date"), QStringLiteral("date")},
                                                     {QStringLiteral("By type"), QStringLiteral("type")},
                                                     {QStringLiteral("One folder"), QStringLiteral("flat")}},
        QStringLiteral("type"), QStringLiteral("Recovery layout"));
}

TEST(FilledSegmentedControlTest, BindingMouseAndKeys)
{
    auto control = layoutControl();
    control->resize(300, control->sizeHint().height());
    control->show();
    EXPECT_EQ(control->selection().toString(), QStringLiteral("type"));
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Recovery layout"));

    // Equal shares of the width.
    EXPECT_LE(std::abs(control->segmentRect(0).width() - control->segmentRect(2).width()), 1);

    // A value that matches no option leaves the selection at index 1.
    control->setSelection(QStringLiteral("no such layout"));
    EXPECT_EQ(control->selectedIndex(), 1);

    QSignalSpy chosen(control.get(), &FilledSegmentedControl::selectionChanged);
    QTest::mouseClick(control.get(), Qt::LeftButton, {}, control->segmentRect(2).center());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("flat"));

    // After the click the selection is at index 2. Three Left presses go 2→1→0 and emit twice, and
    // the third press emits nothing at index 0. That gives 1 + 2 = 3 signals in all.
    control->setFocus();
    QTest::keyClick(control.get(), Qt::Key_Left);
    QTest::keyClick(control.get(), Qt::Key_Left);
    QTest::keyClick(control.get(), Qt::Key_Left);
    EXPECT_EQ(control->selection().toString(), QStringLiteral("date"));
    EXPECT_EQ(chosen.count(), 3); // the third press had nowhere to go
    // End jumps to the last option and emits the fourth signal.
    QTest::keyClick(control.get(), Qt::Key_End);
    EXPECT_EQ(control->selection().toString(), QStringLiteral("flat"));

    // Setting the bound value from outside emits nothing.
    control->setSelection(QStringLiteral("date"));
    // The count stays at four even though the index moves to 0.
    EXPECT_EQ(chosen.count(), 4);
    EXPECT_EQ(control->selectedIndex(), 0);
}

// Tab follows the order in which the widgets were added to the layout and wraps from the last back
// to the search field. The list therefore starts at the control, because focus begins on the
// search field.
TEST(FocusTest, TabReachesEveryControlInOrder)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* search = new SearchField(QStringLiteral("Search"));
    // release() gives up the unique_ptr's ownership. addWidget then reparents the control into the
    // window, which deletes it.
    auto* control = layoutControl().release();
    auto* link = TextLinkStyle::create(QStringLiteral("Help"), TextLinkStyle::Tone::accent);
    auto* button = TarnwickButtonStyle::create(QStringLiteral("Recover"), TarnwickButtonStyle::Kind::amber);
    for (QWidget* widget : std::initializer_list<QWidget*> {search, control, link, button})
        column->addWidget(widget);
    window.show();
    // An exposed window is also accepted, for when activation does not come.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window) || QTest::qWaitForWindowExposed(&window));
    search->setFocus();
    QWidget* expected[] = {control, link, button, search};
    for (QWidget* next : expected) {
        // Each Tab is sent to whichever widget holds focus at that moment.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
    }
}

// A CursorArea built on the button covers the button's rect and puts its cursor on the button. It
// is not found by hit-testing, so clicks still reach the button. Clearing the shape brings back
// the arrow cursor, and the area follows later resizes of the button.
TEST(CursorAreaTest, SetsTheCursorAndLetsClicksThrough)
{
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Under"), &window);
    button->resize(120, 32);
    auto* area = new CursorArea(button, QCursor(Qt::PointingHandCursor));
    window.resize(200, 100);
    window.show();
    EXPECT_EQ(area->geometry(), button->rect());
    EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    // childAt returns nullptr at the centre even though the area covers it, so the area takes no
    // mouse events of its own.
    EXPECT_EQ(button->childAt(button->rect().center()), nullptr);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);

    area->setCursorShape(std::nullopt);
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    button->resize(150, 40);
    EXPECT_EQ(area->geometry(), button->rect());
}

}
}
