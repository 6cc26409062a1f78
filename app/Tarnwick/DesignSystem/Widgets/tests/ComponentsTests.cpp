#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>

#include <cmath>
#include <memory>

namespace tarnwick {
namespace {

QString accessibleName(QWidget& widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QAccessible::Role accessibleRole(QWidget& widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
    return iface ? iface->role() : QAccessible::NoRole;
}

bool accessibleHidden(QWidget& widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
    return iface && iface->state().invisible;
}

int textWidth(const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(Typeface::smallStrong()).horizontalAdvance(text)));
}

TEST(PillTest, LayoutOfDotSymbolAndText)
{
    const QString text = QStringLiteral("Scanning · read-only");
    struct Case {
        const char* name;
        QString symbol;
        bool dot;
        int extra;
    };
    int side = Symbol::side(Glyph::pill());
    const Case cases[] = {
        {"textOnly", {}, false, 0},
        {"dot", {}, true, 6 + 6},
        {"symbol", QStringLiteral("checkmark"), false, side + 6},
        {"dotAndSymbol", QStringLiteral("checkmark"), true, 6 + 6 + side + 6},
    };
    for (const Case& c : cases) {
        Pill pill(text, Pill::Tone::accent, c.symbol, c.dot);
        EXPECT_EQ(pill.size(), QSize(9 + c.extra + textWidth(text) + 9, 22)) << c.name;
        EXPECT_EQ(accessibleName(pill), text) << c.name;
    }

    // Dot first, then the symbol, then the text.
    uitest::ScopedAppearance light(Appearance::light);
    Pill both(QStringLiteral("Both"), Pill::Tone::quiet, QStringLiteral("exclamationmark.triangle.fill"), true);
    QImage image = both.grab().toImage();
    EXPECT_EQ(image.pixelColor(12, 11).rgb(), Palette::accent().rgb());
    bool symbolInk = false;
    for (int x = 21; x < 21 + side; ++x)
        for (int y = 3; y < 19; ++y)
            symbolInk = symbolInk || image.pixelColor(x, y).rgb() == Palette::ink3().rgb();
    EXPECT_TRUE(symbolInk);
}

TEST(PillTest, KeepsItsSizeInANarrowerSpace)
{
    QWidget narrow;
    auto* layout = new QHBoxLayout(&narrow);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pill = new Pill(QStringLiteral("A rather long status text"), Pill::Tone::quiet);
    layout->addWidget(pill);
    narrow.resize(40, 22);
    narrow.show();
    layout->activate();
    EXPECT_EQ(pill->width(), pill->sizeHint().width());
    EXPECT_GT(pill->width(), 40);
}

TEST(SectionLabelTest, CapitalsAndHeading)
{
    SectionLabel label(QStringLiteral("Recovery layout"));
    EXPECT_EQ(label.shownText(), QStringLiteral("RECOVERY LAYOUT"));
    EXPECT_EQ(accessibleRole(label), QAccessible::Heading);
    EXPECT_EQ(accessibleName(label), QStringLiteral("RECOVERY LAYOUT"));
}

TEST(KeyValueRowTest, LongValueKeepsItsBeginningAndEndOnTwoLines)
{
    const QString value = QStringLiteral("/media/alex/BACKUP/Recovered/2024/2024-06 Holiday in the mountains/Day three/"
                                         "Evening by the lake/a folder with a long name/IMG_2044.CR3");
    KeyValueRow row(QStringLiteral("Saved to"), value, true);
    row.resize(360, row.heightForWidth(360));
    QStringList lines = row.shownValueLines();
    ASSERT_EQ(lines.size(), 2);
    QString shown = lines.join(QString());
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026")));
    EXPECT_TRUE(value.startsWith(shown.section(QStringLiteral("\u2026"), 0, 0)));
    EXPECT_TRUE(value.endsWith(shown.section(QStringLiteral("\u2026"), 1)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("IMG_2044.CR3")));

    KeyValueRow shortRow(QStringLiteral("Camera"), QStringLiteral("Canon EOS R6"));
    shortRow.resize(360, shortRow.heightForWidth(360));
    EXPECT_EQ(shortRow.shownValueLines(), QStringList {QStringLiteral("Canon EOS R6")});
    EXPECT_EQ(accessibleName(shortRow), QStringLiteral("Camera, Canon EOS R6"));
    EXPECT_GT(row.heightForWidth(360), shortRow.heightForWidth(360));
}

TEST(CheckRowTest, AccessibilityLabelAndWrapping)
{
    CheckRow passed(true, QStringLiteral("The destination is on another drive."));
    CheckRow failed(false, QStringLiteral("Not enough free space."));
    EXPECT_EQ(accessibleName(passed), QStringLiteral("Passed: The destination is on another drive."));
    EXPECT_EQ(accessibleName(failed), QStringLiteral("Problem: Not enough free space."));

    CheckRow longRow(false, QStringLiteral("Not enough free space: 12.3 GB are needed and only 4.1 GB are free on "
                                           "this drive. Choose another destination."));
    int oneLine = longRow.heightForWidth(2000);
    int wrapped = longRow.heightForWidth(200);
    EXPECT_GE(wrapped, oneLine + 2 * QFontMetrics(Typeface::body()).height() - 2);
}

TEST(AppIconImageTest, FillsItsSquareAndIsHidden)
{
    AppIconImage icon(88);
    EXPECT_EQ(icon.size(), QSize(88, 88));
    EXPECT_FALSE(AppIconImage::image().isNull());
    EXPECT_TRUE(accessibleHidden(icon));
    QImage image = icon.grab().toImage();
    EXPECT_GT(image.pixelColor(44, 44).alpha(), 0);
}

TEST(HairlineTest, OnePointAcrossTheOfferedSpace)
{
    uitest::ScopedAppearance dark(Appearance::dark);
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* vertical = new Hairline(true);
    layout->addWidget(vertical);
    host.resize(100, 60);
    host.show();
    layout->activate();
    EXPECT_EQ(vertical->width(), 1);
    EXPECT_GT(vertical->height(), 30);
    EXPECT_TRUE(accessibleHidden(*vertical));
    EXPECT_EQ(vertical->grab().toImage().pixelColor(0, 10).rgb(), Palette::hairline().rgb());
}

TEST(HeaderBarTest, PaddingHeightAndViewsAtEitherEnd)
{
    auto* leading = new QLabel(QStringLiteral("SD Card · 32 GB"));
    auto* trailing = new Pill(QStringLiteral("12 found"));
    HeaderBar bar(leading, trailing);
    bar.resize(800, 80);
    bar.show();
    bar.layout()->activate();
    EXPECT_EQ(bar.height(), 52);
    EXPECT_EQ(leading->x(), 86);
    EXPECT_EQ(trailing->geometry().right(), 800 - 16 - 1);
    EXPECT_EQ(trailing->y() + trailing->height() / 2, 26);

    auto* replacement = new QLabel(QStringLiteral("Other"));
    bar.setTrailing(replacement);
    bar.layout()->activate();
    EXPECT_EQ(bar.trailing(), replacement);
    EXPECT_EQ(replacement->geometry().right(), 800 - 16 - 1);

    // Both ends can change after construction, including to the view they already hold.
    QPointer<QLabel> newLeading = new QLabel(QStringLiteral("USB Drive"));
    bar.setLeading(newLeading);
    bar.setLeading(newLeading);
    bar.setTrailing(replacement);
    bar.layout()->activate();
    ASSERT_TRUE(newLeading);
    EXPECT_EQ(bar.leading(), newLeading);
    EXPECT_EQ(newLeading->x(), 86);
    EXPECT_TRUE(newLeading->isVisible());
    EXPECT_EQ(bar.trailing(), replacement);
    EXPECT_EQ(replacement->geometry().right(), 800 - 16 - 1);
    EXPECT_EQ(bar.layout()->count(), 3);
}

TEST(TextColorTest, FollowsTheAppearance)
{
    uitest::ScopedAppearance light(Appearance::light);
    QLabel label(QStringLiteral("Camera"));
    setTextColor(label, Palette::ink2);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Palette::named(QStringLiteral("Ink2"), Appearance::light));
    uitest::setAppearance(Appearance::dark);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Palette::named(QStringLiteral("Ink2"), Appearance::dark));
    setTextColor(label, Palette::danger);
    EXPECT_EQ(label.palette().color(QPalette::WindowText), Palette::named(QStringLiteral("Danger"), Appearance::dark));
}

TEST(BrandTest, SetsTheRoleFont)
{
    QLabel title(QStringLiteral("Recover 12 files"));
    brand(title, BrandRole {24});
    EXPECT_EQ(title.font().family(), BrandRole {24}.font().family());
    EXPECT_NEAR(title.font().letterSpacing(), -0.84, 1.0 / 64);
    EXPECT_DOUBLE_EQ(fontPoints(title.font()), 24);
}

}
}
