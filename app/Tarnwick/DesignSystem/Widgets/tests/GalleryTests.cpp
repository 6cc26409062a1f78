// Renders every sample of the design system in both appearances, saves the grabs under build/screens for
// review by eye, and checks sizes, colours and cursors of the key states.
#include "DesignGallery/Gallery.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Palette.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <memory>

namespace tarnwick {
namespace {

// Used both for the names of saved grabs and for the test name suffixes; any value other than
// light maps to "dark".
const char* appearanceName(Appearance appearance)
{
    return appearance == Appearance::light ? "light" : "dark";
}

// Owns the sample widget so that parts found in it and mapTo stay valid while the grab is
// inspected; the image is a snapshot taken once after the first exposure and does not follow later
// state changes.
struct Shown {
    std::unique_ptr<QWidget> widget;
    QImage image;
};

// Looks the sample up by exact name, builds it, lets settleSize lay it out, shows it and waits for
// exposure before grabbing, so the image holds the painted window. The grab is converted to RGB32
// so every pixel read is opaque and in one format. An unknown name records a non-fatal failure and
// returns a Shown with a null widget.
Shown show(const QString& name)
{
    for (const auto& sample : gallery::samples()) {
        if (sample.name != name)
            continue;
        Shown shown {std::unique_ptr<QWidget>(sample.make()), {}};
        uitest::settleSize(*shown.widget);
        shown.widget->show();
        // gtest's ASSERT macros return void, so a function returning Shown can only use EXPECT
        // here.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.widget.get()));
        shown.image = shown.widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return shown;
    }
    ADD_FAILURE() << "no sample " << name.toStdString();
    return {};
}

// A missing part and a part of the wrong type both come back null with a non-fatal failure naming
// the part, so callers that go on to use the pointer must check it, as the ASSERT_TRUE lines below
// do.
template <typename T = QWidget>
T* part(Shown& shown, const char* name)
{
    auto* widget = qobject_cast<T*>(gallery::findPart(*shown.widget, QLatin1String(name)));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

QColor pixelAt(Shown& shown, QWidget* widget, QPoint local)
{
    // Maps a point given in the part's own coordinates into the top-level widget's coordinates
    // before reading the grab; e.g. a part at (20, 40) probed at (8, 6) reads (28, 46).
    return shown.image.pixelColor(widget->mapTo(shown.widget.get(), local));
}

// Every test runs once per Appearance value; SetUp installs the appearance before the body builds
// any sample, and TearDown releases it before the next run.
class GalleryTest : public testing::TestWithParam<Appearance> {
protected:
    void SetUp() override { m_appearance = std::make_unique<uitest::ScopedAppearance>(GetParam()); }
    void TearDown() override { m_appearance.reset(); }

private:
    std::unique_ptr<uitest::ScopedAppearance> m_appearance;
};

TEST_P(GalleryTest, EverySampleRendersAndIsSaved)
{
    for (const auto& sample : gallery::samples()) {
        std::unique_ptr<QWidget> widget(sample.make());
        // Each grab is saved under a name combining sample and appearance, such as
        // gallery-buttons-dark, so both runs keep separate files.
        QString path = uitest::saveGrab(*widget, QStringLiteral("gallery-%1-%2").arg(sample.name, appearanceName(GetParam())));
        // An empty path means the save failed; ASSERT ends the whole test, skipping the remaining
        // samples.
        ASSERT_FALSE(path.isEmpty()) << sample.name.toStdString();
        QImage image(path);
        ASSERT_FALSE(image.isNull());
        // Something beyond the background was drawn.
        QColor background = image.pixelColor(1, 1);
        bool drawn = false;
        // The !drawn conditions stop both loops at the first pixel that differs.
        for (int y = 0; y < image.height() && !drawn; y += 3)
            for (int x = 0; x < image.width() && !drawn; x += 3)
                drawn = !uitest::colorsClose(image.pixelColor(x, y), background, 10);
        EXPECT_TRUE(drawn) << sample.name.toStdString();
    }
}

TEST_P(GalleryTest, ButtonsInTheirKeyStates)
{
    Shown shown = show(QStringLiteral("buttons"));
    // Each face pairs a button part with the palette function for its top colour; its disabled
    // twin is found by appending "Disabled", so "ink" pairs with "inkDisabled".
    struct Face {
        const char* name;
        QColor (*top)();
    };
    for (const Face& face : {Face{"amber", Palette::amberTop}, Face{"ink", Palette::inkTop}, Face{"plainCard", Palette::card}}) {
        QString base = QLatin1String(face.name);
        auto* enabled = part<QAbstractButton>(shown, face.name);
        auto* disabled = part<QAbstractButton>(shown, (base + QStringLiteral("Disabled")).toLatin1().constData());
        // part only records failures, so both pointers are checked before they are used.
        ASSERT_TRUE(enabled && disabled);
        EXPECT_EQ(enabled->height(), 32) << face.name;
        EXPECT_EQ(enabled->cursor().shape(), Qt::PointingHandCursor) << face.name;
        EXPECT_EQ(disabled->cursor().shape(), Qt::ArrowCursor) << face.name;
        // Just under the top highlight, near the left end where the label does not reach.
        QPoint probe(8, 6);
        QColor enabledFace = pixelAt(shown, enabled, probe);
        // Tolerance 14 allows for the gradient between the top colour and the probe point.
        EXPECT_TRUE(uitest::colorsClose(enabledFace, face.top(), 14)) << face.name << " " << enabledFace.name().toStdString();
        QColor disabledFace = pixelAt(shown, disabled, probe);
        // The expected disabled colour is derived from the measured enabled pixel, blended with
        // the window colour by 0.4, so a tight tolerance of 4 still holds even when the enabled
        // face drifts from its token.
        EXPECT_TRUE(uitest::colorsClose(disabledFace, uitest::blend(enabledFace, Palette::window(), 0.4), 4))
            << face.name << " " << disabledFace.name().toStdString();
    }

    auto* tall = part<QAbstractButton>(shown, "tallAmber");
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->height(), 40);
    // These two are read through part's pointer without a null check.
    EXPECT_EQ(part(shown, "smallInk")->height(), 28);
    EXPECT_EQ(part(shown, "largeInk")->height(), 36);

    // Hover changes neither the cursor nor the size; a press keeps the pointing hand.
    auto* amber = part<QAbstractButton>(shown, "amber");
    // Hover alone must leave the pointing hand in place.
    QTest::mouseMove(amber, amber->rect().center());
    EXPECT_EQ(amber->cursor().shape(), Qt::PointingHandCursor);
    // Between press and release the button reports isDown.
    QTest::mousePress(amber, Qt::LeftButton, {}, amber->rect().center());
    EXPECT_TRUE(amber->isDown());
    EXPECT_EQ(amber->cursor().shape(), Qt::PointingHandCursor);
    // Released so the button is not left pressed.
    QTest::mouseRelease(amber, Qt::LeftButton, {}, amber->rect().center());

    auto* link = part<QAbstractButton>(shown, "linkAccent");
    auto* disabledLink = part<QAbstractButton>(shown, "linkDisabled");
    ASSERT_TRUE(link && disabledLink);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(disabledLink->cursor().shape(), Qt::ArrowCursor);
}

TEST_P(GalleryTest, ComponentSizesAndColours)
{
    Shown pills = show(QStringLiteral("pills"));
    for (const char* name : {"pillDot", "pillSymbol", "pillQuiet", "pillPlain", "pillBoth"})
        EXPECT_EQ(part(pills, name)->height(), 22) << name;
    // The probe (3, 11) sits near the left edge at mid height of a 22-high pill, clear of any
    // label.
    EXPECT_TRUE(uitest::colorsClose(pixelAt(pills, part(pills, "pillPlain"), {3, 11}), Palette::highlight(), 6));
    EXPECT_TRUE(uitest::colorsClose(pixelAt(pills, part(pills, "pillQuiet"), {3, 11}), Palette::panel(), 6));
    EXPECT_EQ(part(pills, "hairline")->height(), 1);
    EXPECT_EQ(part(pills, "hairlineVertical")->width(), 1);
    EXPECT_TRUE(uitest::colorsClose(pixelAt(pills, part(pills, "hairline"), {10, 0}), Palette::hairline(), 2));

    Shown header = show(QStringLiteral("header"));
    QWidget* bar = part(header, "headerBar");
    EXPECT_EQ(bar->height(), 52);
    EXPECT_TRUE(uitest::colorsClose(pixelAt(header, bar, {40, 20}), Palette::panel(), 2));
    // Row 51 is the last row of the 52-high bar and must show the hairline, while row 20 shows the
    // panel.
    EXPECT_TRUE(uitest::colorsClose(pixelAt(header, bar, {40, 51}), Palette::hairline(), 2));

    Shown icons = show(QStringLiteral("icons"));
    EXPECT_EQ(part(icons, "icon88")->size(), QSize(88, 88));

    Shown surfaces = show(QStringLiteral("surfaces"));
    EXPECT_TRUE(uitest::colorsClose(pixelAt(surfaces, part(surfaces, "cardSurface"), {90, 80}), Palette::card(), 2));
    EXPECT_TRUE(uitest::colorsClose(pixelAt(surfaces, part(surfaces, "panelSurface"), {90, 80}), Palette::panel(), 2));
    EXPECT_TRUE(uitest::colorsClose(pixelAt(surfaces, part(surfaces, "highlightSurface"), {90, 80}), Palette::highlight(), 2));
    // Row 0 of the highlight surface is its edge, checked against the ring colour with a loose
    // tolerance of 40.
    EXPECT_TRUE(uitest::colorsClose(pixelAt(surfaces, part(surfaces, "highlightSurface"), {90, 0}), Palette::highlightRing(), 40));
}

TEST_P(GalleryTest, KeyboardFocusDrawsARing)
{
    Shown controls = show(QStringLiteral("controls"));
    QWidget* segmented = part(controls, "segmented");
    QWidget* window = controls.widget.get();
    // Key events only move focus in an active window, hence the wait before tabbing.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* start = part(controls, "searchFilled");
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Tab);
    // ASSERT because the pixel checks below mean nothing if Tab landed anywhere else.
    ASSERT_EQ(QApplication::focusWidget(), segmented);
    // A fresh grab is needed: controls.image was taken before focus and still shows the unfocused
    // track.
    QImage focused = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    uitest::saveGrab(*window, QStringLiteral("gallery-focus-%1").arg(appearanceName(GetParam())));
    // The ring replaces the hairline on the track's left edge, at mid height.
    QPoint edge = segmented->mapTo(window, QPoint(0, segmented->height() / 2));
    // The expected ring is the accent blended with the window colour by 0.6.
    QColor ring = uitest::blend(Palette::accent(), Palette::window(), 0.6);
    EXPECT_TRUE(uitest::colorsClose(focused.pixelColor(edge), ring, 24)) << focused.pixelColor(edge).name().toStdString();
    // The grab taken before focus must show the hairline at the same point, proving the ring
    // replaced it.
    EXPECT_TRUE(uitest::colorsClose(controls.image.pixelColor(edge), Palette::hairline(), 24));
}

// The name generator gives readable names, such as
// Appearances/GalleryTest.ButtonsInTheirKeyStates/light.
INSTANTIATE_TEST_SUITE_P(Appearances, GalleryTest, testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return std::string(appearanceName(info.param)); });

}
}
