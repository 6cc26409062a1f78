/*
 * Checks the design tokens against fixed numbers: palette colours in both appearances, the order
 * of resource search folders, typeface sizes, weights and pitch, spring constants and how they
 * settle, brand font registration, optical size and tracking, and symbol tinting. Most tests walk
 * a table of cases and name the failing row in the message. The palette test pairs each accessor
 * with the asset name at the same index, and uitest::ScopedAppearance switches the current
 * appearance only while it lives.
 */
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Resources.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>

#include <functional>

namespace tarnwick {
namespace {

TEST(PaletteTest, EveryTokenResolvesItsAssetInBothAppearances)
{
    // Entry i is compared with Palette::named(names[i]), so this list must follow the order of
    // Palette::assetNames(); a new token needs both lists and both counts of 27 changed.
    const std::vector<std::function<QColor()>> tokens = {
        Palette::window, Palette::sidebar, Palette::card, Palette::panel, Palette::hairline, Palette::ink1,
        Palette::ink2, Palette::ink3, Palette::selection, Palette::highlight, Palette::highlightRing,
        Palette::accent, Palette::accentText, Palette::danger, Palette::amberTop, Palette::amberBottom,
        Palette::amberLip, Palette::onAmber, Palette::inkTop, Palette::inkBottom, Palette::inkLip,
        Palette::onInk, Palette::previewStage, Palette::shadow, Palette::imageBadge, Palette::onImage,
        Palette::onImageCream};
    const QStringList names = Palette::assetNames();
    // Both sizes are asserted before the loop because indexing tokens by the names' index would
    // run past the end if they differed.
    ASSERT_EQ(names.size(), 27);
    ASSERT_EQ(tokens.size(), 27u);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        // Declared inside the loop so the light scope is released at the end of its pass, before
        // the dark one is set.
        uitest::ScopedAppearance scoped(appearance);
        EXPECT_EQ(currentAppearance(), appearance);
        for (int i = 0; i < names.size(); ++i) {
            QColor expected = Palette::named(names[i], appearance);
            EXPECT_TRUE(expected.isValid()) << names[i].toStdString();
            EXPECT_EQ(tokens[i](), expected) << names[i].toStdString();
        }
    }
    // An unknown asset name yields an invalid QColor rather than a fallback colour.
    EXPECT_FALSE(Palette::named(QStringLiteral("NoSuchColour"), Appearance::light).isValid());
}

TEST(PaletteTest, DarkAppearanceDarkensTheBackgroundsAndLightensTheInk)
{
    // These read the asset colour for a fixed appearance directly, independent of the current
    // appearance, and compare HSL lightness.
    auto light = [](const char* name) { return Palette::named(QLatin1String(name), Appearance::light); };
    auto dark = [](const char* name) { return Palette::named(QLatin1String(name), Appearance::dark); };
    for (const char* background : {"WindowBackground", "Card", "InnerPanel", "Sidebar"})
        EXPECT_GT(light(background).lightness(), dark(background).lightness()) << background;
    EXPECT_LT(light("Ink1").lightness(), dark("Ink1").lightness());
}

TEST(ResourcesTest, SearchesBesideTheExecutableFirst)
{
    // Order matters: the folder beside the executable must come first, and the second entry must
    // end in share/tarnwick.
    QStringList folders = Resources::searchFolders();
    ASSERT_GE(folders.size(), 2);
    EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath());
    EXPECT_TRUE(folders[1].endsWith(QLatin1String("share/tarnwick")));
}

// One row per font accessor: expected point size, weight, and whether the resolved font is fixed
// pitch.
struct TypefaceCase {
    const char* name;
    QFont (*font)();
    qreal points;
    QFont::Weight weight;
    bool mono;
};

TEST(TypefaceTest, SizesWeightsAndDesigns)
{
    const TypefaceCase cases[] = {
        {"lead", Typeface::lead, 15, QFont::Normal, false},
        {"body", Typeface::body, 13, QFont::Normal, false},
        {"bodyMedium", Typeface::bodyMedium, 13, QFont::Medium, false},
        {"bodyStrong", Typeface::bodyStrong, 13, QFont::DemiBold, false},
        {"caption", Typeface::caption, 12, QFont::Normal, false},
        {"captionStrong", Typeface::captionStrong, 12, QFont::DemiBold, false},
        {"small", Typeface::small, 11, QFont::Normal, false},
        {"smallStrong", Typeface::smallStrong, 11, QFont::DemiBold, false},
        {"badge", Typeface::badge, 10, QFont::DemiBold, false},
        {"cardTitle", Typeface::cardTitle, 15, QFont::DemiBold, false},
        {"dayHeader", Typeface::dayHeader, 17, QFont::DemiBold, false},
        {"windowTitle", Typeface::windowTitle, 13, QFont::DemiBold, false},
        {"stageTitle", Typeface::stageTitle, 28, QFont::Bold, false},
        {"fileName", Typeface::fileName, 11, QFont::Normal, true},
        {"mono", Typeface::mono, 13, QFont::Normal, true},
        {"monoSmall", Typeface::monoSmall, 12, QFont::Normal, true},
        {"monoTiny", Typeface::monoTiny, 10.5, QFont::Normal, true},
        {"glyphBadge", Glyph::badge, 7, QFont::Bold, false},
        {"glyphCheck", Glyph::check, 9, QFont::ExtraBold, false},
        {"glyphDrive", Glyph::drive, 20, QFont::Normal, false},
        {"glyphTile", Glyph::tile, 22, QFont::Light, false},
        {"glyphEmpty", Glyph::empty, 28, QFont::Light, false},
    };
    for (const auto& c : cases) {
        QFont font = c.font();
        // Compared exactly, so fractional sizes such as 10.5 for monoTiny must come back unrounded
        // from fontPoints.
        EXPECT_DOUBLE_EQ(fontPoints(font), c.points) << c.name;
        EXPECT_EQ(font.weight(), c.weight) << c.name;
        // QFontInfo reports the font actually resolved on the system, so this checks the family
        // chosen, not just a request flag.
        EXPECT_EQ(QFontInfo(font).fixedPitch(), c.mono) << c.name;
    }
}

TEST(MotionTest, SpringsSettleOnTheirTarget)
{
    struct Case {
        const char* name;
        Spring spring;
        double response;
        double damping;
    };
    // Each case pairs a spring from Motion with its expected response and damping fraction.
    for (const Case& c : {Case{"selection", Motion::selection(), 0.28, 0.82},
                          Case{"photoStack", Motion::photoStack(), 0.7, 0.62}}) {
        EXPECT_DOUBLE_EQ(c.spring.response, c.response) << c.name;
        EXPECT_DOUBLE_EQ(c.spring.dampingFraction, c.damping) << c.name;
        EXPECT_DOUBLE_EQ(c.spring.blendDuration, 0) << c.name;
        EXPECT_DOUBLE_EQ(c.spring.valueAt(0), 0) << c.name;
        // valueAt takes seconds while durationMs is in milliseconds, hence the division; at the
        // end of the duration the value must be within 0.002 of the target 1.
        EXPECT_NEAR(c.spring.valueAt(c.spring.durationMs() / 1000.0), 1.0, 0.002) << c.name;
        // The easing curve must start at exactly 0 and end within the same 0.002 of 1 as the
        // spring itself.
        QEasingCurve curve = c.spring.easingCurve();
        EXPECT_NEAR(curve.valueForProgress(0), 0, 1e-9) << c.name;
        EXPECT_NEAR(curve.valueForProgress(1), 1, 0.002) << c.name;
    }
    // The less damped photo stack overshoots visibly; the selection spring barely does.
    double peak = 0;
    // Samples the photo stack spring every 5 ms over its whole duration and keeps the highest
    // value.
    for (int ms = 0; ms < Motion::photoStack().durationMs(); ms += 5)
        peak = std::max(peak, Motion::photoStack().valueAt(ms / 1000.0));
    // A peak above 1.05 means at least 5% overshoot past the target.
    EXPECT_GT(peak, 1.05);
}

TEST(BrandFontTest, RegistersOnceAndResolvesTheBrandFamily)
{
    // The family count is taken first so the two registered() calls below can be shown to add no
    // family to the database.
    int familiesBefore = QFontDatabase::families().size();
    EXPECT_TRUE(BrandFont::registered());
    EXPECT_TRUE(BrandFont::registered());
    EXPECT_EQ(QFontDatabase::families().size(), familiesBefore);
    // The sizes reach below 12 and above 96, past the optical size limits, yet the point size must
    // still come back unchanged.
    for (qreal size : {8.0, 24.0, 34.0, 64.0, 120.0}) {
        QFont font = BrandFont::font(size);
        EXPECT_EQ(QFontInfo(font).family(), QLatin1String(BrandFont::kFamily)) << size;
        EXPECT_DOUBLE_EQ(fontPoints(font), size);
    }
}

TEST(BrandFontTest, OpticalSizeIsClampedAndTrackingFollowsTheSize)
{
    // opticalSize clamps into the range 12 to 96: 8 becomes 12, 120 becomes 96, and 34 passes
    // through.
    EXPECT_DOUBLE_EQ(BrandFont::opticalSize(8), 12);
    EXPECT_DOUBLE_EQ(BrandFont::opticalSize(34), 34);
    EXPECT_DOUBLE_EQ(BrandFont::opticalSize(120), 96);
    // Each expected tracking is -0.035 times the size, e.g. 34 × -0.035 = -1.19 and 24 × -0.035 =
    // -0.84.
    const std::pair<qreal, qreal> tracking[] = {{24, -0.84}, {28, -0.98}, {30, -1.05}, {34, -1.19}, {38, -1.33}};
    for (auto [size, expected] : tracking) {
        BrandRole role {size};
        EXPECT_NEAR(role.tracking(), expected, 1e-9) << size;
        QFont font = role.font();
        // Tracking is applied as absolute spacing, not as a percentage of the font's default
        // spacing.
        EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
        // QFont keeps spacing in 1/64 steps.
        EXPECT_NEAR(font.letterSpacing(), expected, 1.0 / 64) << size;
    }
}

TEST(SymbolTest, RendersTintedAndRejectsUnknownNames)
{
    EXPECT_TRUE(Symbol::exists(QStringLiteral("sdcard")));
    EXPECT_FALSE(Symbol::exists(QStringLiteral("no.such.symbol")));
    // An empty name is rejected just like an unknown one.
    EXPECT_FALSE(Symbol::exists(QString()));
    // Asking for an unknown symbol gives a null pixmap instead of a placeholder.
    EXPECT_TRUE(Symbol::pixmap(QStringLiteral("no.such.symbol"), Glyph::drive(), Qt::red).isNull());

    QPixmap symbol = Symbol::pixmap(QStringLiteral("checkmark.circle.fill"), Glyph::drive(), QColor(200, 10, 10));
    ASSERT_FALSE(symbol.isNull());
    // The pixmap's width follows the glyph font through Symbol::side, so symbols scale with the
    // typeface they sit beside.
    EXPECT_EQ(symbol.width(), Symbol::side(Glyph::drive()));
    QImage image = symbol.toImage().convertToFormat(QImage::Format_ARGB32);
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor pixel = image.pixelColor(x, y);
            // Only fully opaque pixels are checked, which skips anti-aliased edges whose alpha is
            // partial; each opaque pixel must carry exactly the requested tint.
            if (pixel.alpha() == 255) {
                EXPECT_EQ(pixel.rgb(), QColor(200, 10, 10).rgb());
                ++tinted;
            }
        }
    // More than a quarter of the area must be opaque tint, e.g. over 144 pixels in a 24 × 24
    // image, so a nearly empty drawing fails.
    EXPECT_GT(tinted, image.width() * image.height() / 4);
}

}
}
