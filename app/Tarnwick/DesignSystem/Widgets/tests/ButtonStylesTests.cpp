/*
 * Tests TarnwickButtonStyle and TextLinkStyle: the metrics table, size hints, cursors, pressed
 * drawing, the clickable region, disabled drawing and link tones. Size hints are checked against
 * the width of the label in the demibold system font plus per-environment padding. Stage wraps one
 * button in a window with 20-pixel margins and grabs it, so that pixel colours below, on and
 * beside the face can be compared with Palette colours.
 */
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tarnwick {
namespace {

// The tall flag overrides the control size: every tall case yields {14, 20, 40}. Mini and small
// share {12, 12, 28}.
TEST(TarnwickButtonStyleTest, MetricsPerEnvironment)
{
    struct Case {
        const char* name;
        bool tall;
        ControlSize size;
        TarnwickButtonStyle::Metrics expected;
    };
    const Case cases[] = {
        {"regular", false, ControlSize::regular, {13, 14, 32}},
        {"mini", false, ControlSize::mini, {12, 12, 28}},
        {"small", false, ControlSize::small, {12, 12, 28}},
        {"large", false, ControlSize::large, {14, 18, 36}},
        {"tallRegular", true, ControlSize::regular, {14, 20, 40}},
        {"tallMini", true, ControlSize::mini, {14, 20, 40}},
        {"tallLarge", true, ControlSize::large, {14, 20, 40}},
    };
    for (const Case& c : cases) {
        auto m = TarnwickButtonStyle::metrics(c.tall, c.size);
        EXPECT_EQ(m.fontSize, c.expected.fontSize) << c.name;
        EXPECT_EQ(m.horizontalPadding, c.expected.horizontalPadding) << c.name;
        EXPECT_EQ(m.minimumHeight, c.expected.minimumHeight) << c.name;
    }
}

// Measures text in the demibold system font, the weight that labelFont is expected to report for
// every kind.
int labelWidth(const QString& text, int points)
{
    return QFontMetrics(systemFont(points, QFont::DemiBold)).horizontalAdvance(text);
}

TEST(TarnwickButtonStyleTest, SizeFollowsLabelAndEnvironmentForEveryKind)
{
    const QString label = QStringLiteral("Scan this card");
    QWidget container;
    auto* amber = TarnwickButtonStyle::create(label, TarnwickButtonStyle::Kind::amber, &container);
    auto* ink = TarnwickButtonStyle::create(label, TarnwickButtonStyle::Kind::ink, &container);
    auto* card = TarnwickButtonStyle::create(label, TarnwickButtonStyle::Kind::plainCard, &container);
    for (QPushButton* button : {amber, ink, card}) {
        // Regular metrics are {13, 14, 32}. The width is therefore the label at 13 points plus 14
        // padding on each side (28), and the height is 32.
        EXPECT_EQ(button->sizeHint(), QSize(labelWidth(label, 13) + 28, 32));
        EXPECT_EQ(TarnwickButtonStyle::labelFont(*button).weight(), QFont::DemiBold);
    }

    // Setting tall on the container reaches the buttons inside it. The tall metrics {14, 20, 40}
    // give the label at 14 points plus 40, and a height of 40.
    tallButtons(container);
    for (QPushButton* button : {amber, ink, card})
        EXPECT_EQ(button->sizeHint(), QSize(labelWidth(label, 14) + 40, 40));

    // With tall turned off and the size set to large, {14, 18, 36} gives the label at 14 points
    // plus 36, and a height of 36.
    tallButtons(container, false);
    setControlSize(container, ControlSize::large);
    EXPECT_EQ(amber->sizeHint(), QSize(labelWidth(label, 14) + 36, 36));
}

TEST(TarnwickButtonStyleTest, LongLabelStaysOnOneLine)
{
    const QString label = QStringLiteral("A very long label that would wrap in a narrow space of the window");
    auto* button = TarnwickButtonStyle::create(label, TarnwickButtonStyle::Kind::ink);
    // The button has no parent, so the unique_ptr deletes it at the end of the test.
    std::unique_ptr<QPushButton> owner(button);
    // A height of 32 and the full label width mean the label is neither wrapped nor elided.
    EXPECT_EQ(button->sizeHint().height(), 32);
    EXPECT_EQ(button->sizeHint().width(), labelWidth(label, 13) + 28);
}

// For both styles the cursor follows the enabled state. Disabling unsets WA_SetCursor, so the
// cursor falls back to the arrow, and enabling restores the pointing hand.
TEST(ButtonCursorTest, PointingHandOnlyWhileEnabled)
{
    QWidget window;
    auto* solid = TarnwickButtonStyle::create(QStringLiteral("Recover"), TarnwickButtonStyle::Kind::amber, &window);
    auto* link = TextLinkStyle::create(QStringLiteral("Help"), TextLinkStyle::Tone::accent, &window);
    for (QPushButton* button : {solid, link}) {
        EXPECT_TRUE(button->testAttribute(Qt::WA_SetCursor));
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
        button->setEnabled(false);
        EXPECT_FALSE(button->testAttribute(Qt::WA_SetCursor));
        EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
        button->setEnabled(true);
        EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
    }
}

// A container in the window colour around one button, grabbed with the button's lip and shadow.
struct Stage {
    QWidget window;
    QPushButton* button;

    explicit Stage(QPushButton* made)
        : button(made)
    {
        // An auto-filled background makes the grab show the window colour around the button rather
        // than transparency.
        window.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&window);
        // The 20-pixel margins leave room below the face, where the lip and the shadow are drawn.
        layout->setContentsMargins(20, 20, 20, 20);
        // addWidget reparents the button into the Stage's window, which then owns it.
        layout->addWidget(button);
        window.resize(window.sizeHint());
        window.show();
        QTest::qWaitForWindowExposed(&window);
    }

    // Converting to RGB32 drops alpha, so pixel colours can be compared directly.
    QImage grab() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    QPoint faceCenter() const { return button->geometry().center(); }
    // The first row under the button's geometry, where the resting lip shows.
    QPoint belowFace() const { return QPoint(button->geometry().center().x(), button->geometry().bottom() + 1); }
};

// This runs for the amber and the ink kinds. At rest, the row under the face is the lip colour
// within 6. When pressed, the same row is the bottom gradient colour within 20, and the top row
// has changed.
TEST(TarnwickButtonStyleTest, PressingMovesTheFaceDownAndHidesTheLip)
{
    for (auto kind : {TarnwickButtonStyle::Kind::amber, TarnwickButtonStyle::Kind::ink}) {
        Stage stage(TarnwickButtonStyle::create(QStringLiteral("Recover"), kind));
        QColor lip = kind == TarnwickButtonStyle::Kind::amber ? Palette::amberLip() : Palette::inkLip();
        QImage resting = stage.grab();
        EXPECT_TRUE(uitest::colorsClose(resting.pixelColor(stage.belowFace()), lip, 6)) << resting.pixelColor(stage.belowFace()).name().toStdString();
        // The grab names carry the kind as an integer, so each kind keeps its own image.
        uitest::saveGrab(stage.window, QStringLiteral("button-resting-%1").arg(static_cast<int>(kind)));

        stage.button->setDown(true);
        QImage pressed = stage.grab();
        uitest::saveGrab(stage.window, QStringLiteral("button-pressed-%1").arg(static_cast<int>(kind)));
        // The face itself now covers the row under its resting edge: bottom gradient colour, not the lip.
        QColor bottom = kind == TarnwickButtonStyle::Kind::amber ? Palette::amberBottom() : Palette::inkBottom();
        EXPECT_TRUE(uitest::colorsClose(pressed.pixelColor(stage.belowFace()), bottom, 20))
            << pressed.pixelColor(stage.belowFace()).name().toStdString();
        // And the top edge moved: the row that was the face's first is now the window behind.
        QPoint top(stage.faceCenter().x(), stage.button->geometry().top());
        EXPECT_FALSE(uitest::colorsClose(pressed.pixelColor(top), resting.pixelColor(top), 2));
    }
}

TEST(TarnwickButtonStyleTest, OnlyTheRoundedFaceTakesClicks)
{
    Stage stage(TarnwickButtonStyle::create(QStringLiteral("Recover"), TarnwickButtonStyle::Kind::amber));
    QSignalSpy clicked(stage.button, &QPushButton::clicked);
    // The point (1, 1) lies in the corner outside the rounded face, so the click is ignored. The
    // top edge at mid-width is inside the face and clicks.
    QTest::mouseClick(stage.button, Qt::LeftButton, {}, QPoint(1, 1)); // QPoint(0, 0) would mean the centre
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(stage.button, Qt::LeftButton, {}, QPoint(stage.button->width() / 2, 1));
    EXPECT_EQ(clicked.count(), 1);
}

// The probe sits 4 pixels inside the left edge at the vertical centre. When enabled it reads
// Palette::card within 2. When disabled it must match uitest::blend of card and window at 0.4,
// within 3.
TEST(TarnwickButtonStyleTest, DisabledButtonIsDrawnAtFortyPercent)
{
    Stage stage(TarnwickButtonStyle::create(QStringLiteral("Recover"), TarnwickButtonStyle::Kind::plainCard));
    QPoint probe(stage.button->geometry().left() + 4, stage.faceCenter().y());
    QColor enabled = stage.grab().pixelColor(probe);
    EXPECT_TRUE(uitest::colorsClose(enabled, Palette::card(), 2));
    stage.button->setEnabled(false);
    QColor disabled = stage.grab().pixelColor(probe);
    EXPECT_TRUE(uitest::colorsClose(disabled, uitest::blend(Palette::card(), Palette::window(), 0.4), 3))
        << disabled.name().toStdString();
}

// kindOf gives nullopt for a link, so links are not one of the button kinds. A link's size hint
// width is exactly the demibold advance of its text, with no padding. The darkest pixel of each
// link must be close to its tone's colour: ink3 for quiet and accentText for accent.
TEST(TextLinkStyleTest, ToneColourWeightAndOpacity)
{
    std::unique_ptr<QPushButton> accent(TextLinkStyle::create(QStringLiteral("Help"), TextLinkStyle::Tone::accent));
    std::unique_ptr<QPushButton> quiet(TextLinkStyle::create(QStringLiteral("Help"), TextLinkStyle::Tone::quiet));
    EXPECT_EQ(TextLinkStyle::toneOf(*accent), TextLinkStyle::Tone::accent);
    EXPECT_EQ(TarnwickButtonStyle::kindOf(*accent), std::nullopt);
    QFontMetrics semibold([&] { QFont f = accent->font(); f.setWeight(QFont::DemiBold); return f; }());
    EXPECT_EQ(accent->sizeHint().width(), semibold.horizontalAdvance(QStringLiteral("Help")));

    // Scans only the button's geometry and keeps the pixel with the lowest lightness, starting
    // from white.
    auto darkestInk = [](QPushButton& button) {
        Stage stage(&button);
        QImage image = stage.grab();
        QColor darkest = Qt::white;
        for (int y = button.geometry().top(); y <= button.geometry().bottom(); ++y)
            for (int x = button.geometry().left(); x <= button.geometry().right(); ++x)
                if (image.pixelColor(x, y).lightness() < darkest.lightness())
                    darkest = image.pixelColor(x, y);
        // Detaching the button keeps the Stage's window from deleting it, because the unique_ptr
        // still owns the button.
        stage.button->setParent(nullptr);
        return darkest;
    };
    EXPECT_TRUE(uitest::colorsClose(darkestInk(*quiet), Palette::ink3(), 12)) << darkestInk(*quiet).name().toStdString();
    EXPECT_TRUE(uitest::colorsClose(darkestInk(*accent), Palette::accentText(), 12));
}

}
}
