/*
 * Tests the component widgets and the shadow painter. The widgets covered are pills, section
 * labels, key-value rows, check rows, the app icon, hairlines, the header bar, text colour and
 * brand fonts. Accessibility is read through each widget's QAccessibleInterface. The keyvalue_rows
 * helpers build a column of rows at a fixed width and wait until the layout settles, then check
 * heights, shown lines and drawn ink in both appearances. referenceShadow reimplements the blur
 * directly, so that paintShadow's output can be compared with it pixel by pixel.
 */
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace tarnwick {
namespace {

// Returns an empty string when the widget has no accessible interface.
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

// Hidden means the accessible state is invisible. A widget with no interface counts as not hidden.
bool accessibleHidden(QWidget& widget)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
    return iface && iface->state().invisible;
}

// The advance in smallStrong rounded up to whole pixels, the font and rounding the expected pill
// widths are built on.
int textWidth(const QString& text)
{
    return static_cast<int>(std::ceil(QFontMetricsF(Typeface::smallStrong()).horizontalAdvance(text)));
}

// A pill is 22 tall and has 9 padding at each end. A dot adds 6 plus a 6 gap, and a symbol adds
// its side plus a 6 gap. Example: dotAndSymbol is 9 + 12 + side + 6 + text + 9.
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
    // The dot covers x 9 to 14 after the 9 padding, so (12, 11) is inside it at mid-height. The
    // dot is accent even on a quiet pill.
    EXPECT_EQ(image.pixelColor(12, 11).rgb(), Palette::accent().rgb());
    bool symbolInk = false;
    // The symbol starts at 9 + 6 + 6 = 21. Some pixel in its square must be ink3, the quiet tone's
    // colour.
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
    // The pill keeps its hinted width although the container is only 40 wide, so the layout does
    // not shrink it.
    EXPECT_EQ(pill->width(), pill->sizeHint().width());
    EXPECT_GT(pill->width(), 40);
}

// The shown text is upper-cased, and the accessible name uses the upper-cased text with the
// Heading role.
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
    // The row's height is whatever heightForWidth gives, so it is resized to that before its lines
    // are read at 360 wide.
    row.resize(360, row.heightForWidth(360));
    QStringList lines = row.shownValueLines();
    ASSERT_EQ(lines.size(), 2);
    QString shown = lines.join(QString());
    EXPECT_TRUE(shown.contains(QStringLiteral("\u2026")));
    // The text before the ellipsis must be the start of the value and the text after it its end,
    // so the cut is made in the middle.
    EXPECT_TRUE(value.startsWith(shown.section(QStringLiteral("\u2026"), 0, 0)));
    EXPECT_TRUE(value.endsWith(shown.section(QStringLiteral("\u2026"), 1)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("IMG_2044.CR3")));

    KeyValueRow shortRow(QStringLiteral("Camera"), QStringLiteral("Canon EOS R6"));
    shortRow.resize(360, shortRow.heightForWidth(360));
    EXPECT_EQ(shortRow.shownValueLines(), QStringList {QStringLiteral("Canon EOS R6")});
    // The accessible name is the label and the value joined by a comma and a space.
    EXPECT_EQ(accessibleName(shortRow), QStringLiteral("Camera, Canon EOS R6"));
    EXPECT_GT(row.heightForWidth(360), shortRow.heightForWidth(360));
}

namespace keyvalue_rows {

const QString kEllipsis = QStringLiteral("\u2026");

/// A column of rows as the preview's side panel stacks them: 300 wide with 20 of padding, no spacing, on the
/// window colour.
struct Column {
    // The rows are laid out with zero spacing in a fixed-width column. The width less 40 of
    // margins is each row's width: 300 gives 260.
    QWidget widget;
    QVBoxLayout* layout = new QVBoxLayout(&widget);
    std::vector<KeyValueRow*> rows;

    Column(int width, const std::vector<std::pair<QString, QString>>& values)
    {
        setBackgroundColor(widget, Palette::window);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(0);
        for (const auto& [label, value] : values) {
            // The 9 here is the figure inkBelowFirstLine subtracts from the one-line height.
            rows.push_back(new KeyValueRow(label, value, false, 9));
            layout->addWidget(rows.back());
        }
        // The trailing stretch takes the spare height, so each row stays at its own height.
        layout->addStretch(1);
        widget.setFixedWidth(width);
        widget.resize(width, 600);
        widget.show();
    }

    // True once every row's height equals heightForWidth of its width and each row starts on the
    // pixel after the previous one. Layout runs later, so tests poll this with qWaitFor.
    bool settled() const
    {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i]->height() != rows[i]->heightForWidth(rows[i]->width()))
                return false;
            if (i + 1 < rows.size() && rows[i + 1]->y() != rows[i]->geometry().bottom() + 1)
                return false;
        }
        return true;
    }
};

/// How many pixels of value ink lie in the row below its first line, where only a second line draws.
int inkBelowFirstLine(QWidget& column, const KeyValueRow& row, int oneLine)
{
    // Grabs only this row's rectangle of the column.
    const QImage image = column.grab(row.geometry()).toImage();
    int count = 0;
    // The first line's descent ends at the one-line row's height less its bottom padding.
    for (int y = oneLine - 9; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x)
            count += uitest::colorsClose(image.pixelColor(x, y), Palette::ink1(), 60) ? 1 : 0;
    return count;
}

}

// Every row is 260 wide. A value takes one or two lines: the lens wraps whole, while the longer
// values are cut with an ellipsis and keep at least 8 characters at each end. Each extra line adds
// one bodyMedium line spacing to the height.
TEST(KeyValueRowTest, RowsAtThePanelWidthTakeTheLinesTheirValuesNeed)
{
    using namespace keyvalue_rows;
    const QString lens = QStringLiteral("EF100mm f/2.8L Macro IS USM");
    const QString longLens = QStringLiteral("RF100-500mm F4.5-7.1 L IS USM with Extender RF 1.4x behind an adapter "
                                            "EF-EOS R 0.71x and a ring of its own that reports itself at length");
    const QString longCamera = QStringLiteral("Canon EOS R6 Mark II Full Frame Body No. 0123456789 in its Battery Grip "
                                              "BG-R10 as the maker's firmware 1.8.0 names it");
    struct Case {
        const char* name;
        QString value;
        int lines;
        bool whole;
    };
    const Case cases[] = {
        {"short", QStringLiteral("Canon EOS R6"), 1, true},
        {"lensOnTwoLines", lens, 2, true},
        {"longLens", longLens, 2, false},
        {"longCamera", longCamera, 2, false},
    };
    std::vector<std::pair<QString, QString>> values;
    for (const Case& c : cases)
        values.emplace_back(QString::fromLatin1(c.name), c.value);
    // A last row gives every case row a neighbour below, whose position settled() checks.
    values.emplace_back(QStringLiteral("Size"), QStringLiteral("1.4 MB"));
    Column column(300, values);
    ASSERT_TRUE(column.settled());

    // The one-line height is read from the first, "short", row.
    const int oneLine = column.rows.front()->height();
    const int lineSpacing = QFontMetrics(Typeface::bodyMedium()).lineSpacing();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        KeyValueRow& row = *column.rows[i];
        EXPECT_EQ(row.width(), 260) << c.name;
        const QStringList lines = row.shownValueLines();
        ASSERT_EQ(lines.size(), c.lines) << c.name << ": " << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(row.height(), oneLine + (c.lines - 1) * lineSpacing) << c.name;
        // Joining the lines with a space must give back the value, so a wrap breaks at a space and
        // drops it.
        const QString shown = lines.join(QLatin1Char(' '));
        if (c.whole) {
            EXPECT_EQ(shown, c.value) << c.name;
        } else {
            ASSERT_TRUE(shown.contains(kEllipsis)) << c.name;
            // Trimmed, because spaces may sit beside the ellipsis.
            const QString front = shown.section(kEllipsis, 0, 0).trimmed();
            const QString back = shown.section(kEllipsis, 1).trimmed();
            EXPECT_GE(front.size(), 8) << c.name;
            EXPECT_GE(back.size(), 8) << c.name;
            EXPECT_TRUE(c.value.startsWith(front)) << c.name << ": " << front.toStdString();
            EXPECT_TRUE(c.value.endsWith(back)) << c.name << ": " << back.toStdString();
        }
        // The second line is drawn inside the row, above the next row's hairline, in either appearance.
        for (Appearance appearance : {Appearance::light, Appearance::dark}) {
            uitest::ScopedAppearance scoped(appearance);
            // Ink under the first line must appear exactly when the row has two lines, in either
            // appearance.
            EXPECT_EQ(inkBelowFirstLine(column.widget, row, oneLine) > 0, c.lines == 2) << c.name;
        }
    }
    EXPECT_EQ(accessibleName(*column.rows[1]), QStringLiteral("lensOnTwoLines, ") + lens);
}

// Layout follows changes only later, so each step polls settled() until the rows have the height
// of their new value and width.
TEST(KeyValueRowTest, RowsGrowAndShrinkWithTheirValueAndWidth)
{
    using namespace keyvalue_rows;
    const QString lens = QStringLiteral("EF100mm f/2.8L Macro IS USM");
    Column column(420, {{QStringLiteral("Taken"), QStringLiteral("6 Sept 2025, 20:24")},
                        {QStringLiteral("Lens"), QStringLiteral("—")},
                        {QStringLiteral("Size"), QStringLiteral("1.4 MB")}});
    KeyValueRow& row = *column.rows[1];
    const int oneLine = row.height();

    // Wide enough for one line: the value arriving later keeps the row one line tall.
    row.setValue(lens);
    ASSERT_TRUE(QTest::qWaitFor([&] { return column.settled(); }));
    EXPECT_EQ(row.shownValueLines(), QStringList {lens});
    EXPECT_EQ(row.height(), oneLine);

    // At the panel's width it takes a second line, and the row below moves down with it.
    column.widget.setFixedWidth(300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.height() > oneLine && column.settled(); }));
    EXPECT_EQ(row.shownValueLines().size(), 2);
    // The next row starts directly under the taller row, so the row's growth has moved it down.
    EXPECT_EQ(column.rows[2]->y(), row.y() + row.height());

    // Back to a short value, the row gives the line back.
    row.setValue(QStringLiteral("—"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return row.height() == oneLine && column.settled(); }));
}

// The window is asked to be 1 pixel tall and is clamped to its minimum. The row must still get its
// two-line height at 260 wide, so its minimum size has to include the second line.
TEST(KeyValueRowTest, KeepsItsSecondLineInAWindowShrunkToItsMinimum)
{
    // A window's minimum height comes from its children's minimum sizes, not from heightForWidth().
    QWidget window;
    window.setFixedWidth(300);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(20, 0, 20, 0);
    auto* row = new KeyValueRow(QStringLiteral("Lens"), QStringLiteral("EF100mm f/2.8L Macro IS USM"), false, 9);
    layout->addWidget(row);
    window.show();
    window.resize(300, 1);
    EXPECT_EQ(row->width(), 260);
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->height() == row->heightForWidth(260); }));
    EXPECT_EQ(row->shownValueLines().size(), 2);
}

TEST(CheckRowTest, AccessibilityLabelAndWrapping)
{
    CheckRow passed(true, QStringLiteral("The destination is on another drive."));
    CheckRow failed(false, QStringLiteral("Not enough free space."));
    // The accessible name is the text prefixed with "Passed: " or "Problem: " according to the
    // flag.
    EXPECT_EQ(accessibleName(passed), QStringLiteral("Passed: The destination is on another drive."));
    EXPECT_EQ(accessibleName(failed), QStringLiteral("Problem: Not enough free space."));

    CheckRow longRow(false, QStringLiteral("Not enough free space: 12.3 GB are needed and only 4.1 GB are free on "
                                           "this drive. Choose another destination."));
    int oneLine = longRow.heightForWidth(2000);
    int wrapped = longRow.heightForWidth(200);
    // Wrapping at 200 wide must add at least two lines of body height over the single line at
    // 2000, with 2 pixels of slack.
    EXPECT_GE(wrapped, oneLine + 2 * QFontMetrics(Typeface::body()).height() - 2);
}

TEST(AppIconImageTest, FillsItsSquareAndIsHidden)
{
    // The icon fills an 88 square and is hidden from accessibility. Its grabbed centre pixel must
    // not be transparent.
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
    // A vertical hairline is 1 wide and takes the height the layout offers. It is hidden from
    // accessibility and drawn in the hairline colour of the dark appearance in force.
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
    // The bar is 52 tall, with 16 padding at each end. The trailing view is centred at y 26.
    EXPECT_EQ(bar.height(), 52);
    EXPECT_EQ(leading->x(), 16);
    // right() is x + width − 1, so 800 − 16 − 1 puts the trailing view's last pixel 16 from the
    // bar's end.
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
    EXPECT_EQ(newLeading->x(), 16);
    EXPECT_TRUE(newLeading->isVisible());
    EXPECT_EQ(bar.trailing(), replacement);
    EXPECT_EQ(replacement->geometry().right(), 800 - 16 - 1);
    // Setting the same views again adds no layout items.
    EXPECT_EQ(bar.layout()->count(), 3);
}

TEST(TextColorTest, FollowsTheAppearance)
{
    uitest::ScopedAppearance light(Appearance::light);
    QLabel label(QStringLiteral("Camera"));
    // A colour function is passed rather than a colour, and the palette entry is resolved again
    // when the appearance switches.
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
    // The letter spacing for a size of 24 is −0.84, within 1/64.
    EXPECT_NEAR(title.font().letterSpacing(), -0.84, 1.0 / 64);
    // 24 is whole, so the size comes back through the pixel-size path of fontPoints.
    EXPECT_DOUBLE_EQ(fontPoints(title.font()), 24);
}

// The shadow as the plain definition draws it: the shape's coverage, three times a box blur along the rows then
// the columns (zero beyond the edges, each sum divided down), tinted with the colour.
QImage referenceShadow(const QPainterPath& shape, const QColor& color, qreal blur, qreal ratio)
{
    // The bounds grow by the blur on every side, and the image size is that in device pixels
    // rounded up.
    QRectF bounds = shape.boundingRect().adjusted(-blur, -blur, blur, blur);
    QImage image(static_cast<int>(std::ceil(bounds.width() * ratio)), static_cast<int>(std::ceil(bounds.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.translate(-bounds.topLeft());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawPath(shape);
    }
    const int w = image.width(), h = image.height();
    // The box radius is blur × ratio / 3, rounded and at least 1. Blur 10 at ratio 1 gives 3, blur
    // 10 at ratio 2 gives 7, and blur 25 gives 8.
    const int r = std::max(1, static_cast<int>(std::lround(blur * ratio / 3.0)));
    std::vector<int> a(static_cast<std::size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            a[y * w + x] = qAlpha(image.pixel(x, y));
    // Even passes blur along rows and odd passes along columns, three of each.
    for (int pass = 0; pass < 6; ++pass) {
        const bool rows = pass % 2 == 0;
        std::vector<int> b(a.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                for (int k = -r; k <= r; ++k) {
                    int u = rows ? x + k : x, v = rows ? y : y + k;
                    if (u >= 0 && u < w && v >= 0 && v < h)
                        sum += a[v * w + u];
                }
                // Out-of-range neighbours add nothing but the sum is still divided by 2r + 1, so
                // alpha fades toward the edges. The integer division truncates.
                b[y * w + x] = sum / (2 * r + 1);
            }
        a = std::move(b);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, a[y * w + x]));
    // SourceIn keeps the blurred alpha and takes the colour, so the result's alpha is the colour's
    // alpha times the coverage.
    QPainter tint(&image);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), color);
    return image;
}

// Paints `shape`'s shadow onto a clear canvas of `size` points at `ratio`.
QImage paintedShadow(const QPainterPath& shape, const QColor& color, qreal blur, qreal ratio, QSize size = {160, 120})
{
    // The canvas is in device pixels, and its device pixel ratio lets the painter work in points.
    QImage canvas(size * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    paintShadow(painter, shape, color, blur, 0, 0);
    return canvas;
}

// Returns the largest channel difference over b's area, reading a at the offset. a must reach past
// b's area plus the offset.
int largestDifference(const QImage& a, const QImage& b, QPoint offset = {})
{
    int largest = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            QRgb p = a.pixel(x + offset.x(), y + offset.y()), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

TEST(ShadowTest, MatchesThePlainBlurAtEveryRatioAndStaysTheSameWhenPaintedAgain)
{
    struct Case {
        QRectF rect;
        qreal radius;
        qreal blur;
        qreal ratio;
        QColor color;
    };
    // The cases cover a doubled ratio, a blur wider than the shape, a 4×3 shape and the fractional
    // ratio 1.5.
    const Case cases[] = {
        {{30, 30, 80, 50}, 12, 10, 1, QColor(0, 0, 0, 40)},
        {{30, 30, 80, 50}, 12, 10, 2, QColor(0, 0, 0, 40)},
        {{30, 30, 60, 50}, 6, 25, 1, QColor(200, 40, 10, 150)},
        {{40, 40, 4, 3}, 2, 14, 1.5, QColor(10, 20, 200)},
    };
    for (const Case& c : cases) {
        QPainterPath shape = continuousRoundedRect(c.rect, c.radius);
        QImage expected = referenceShadow(shape, c.color, c.blur, c.ratio);
        // The reference image's top-left corner lies at (rect corner − blur) × ratio in the
        // canvas, for example (30 − 10) × 2 = 40.
        QPoint corner = ((c.rect.topLeft() - QPointF(c.blur, c.blur)) * c.ratio).toPoint();
        // Each of two paintings of the same shadow must match the reference within 1, so repeating
        // a painting changes nothing.
        for (int time = 0; time < 2; ++time)
            EXPECT_LE(largestDifference(paintedShadow(shape, c.color, c.blur, c.ratio), expected, corner), 1)
                << c.blur << " at " << c.ratio << ", painting " << time;
    }
}

TEST(ShadowTest, AShadowPaintedBeforeNeverStandsInForAnotherColourShapeOrPlace)
{
    QPainterPath shape = continuousRoundedRect({20, 20, 60, 40}, 8);
    QImage red = paintedShadow(shape, QColor(255, 0, 0, 120), 10, 1);
    QImage blue = paintedShadow(shape, QColor(0, 0, 255, 120), 10, 1);
    QRgb centre = blue.pixel(50, 40);
    // Blue at the centre with no red means the red shadow painted just before was not reused for
    // the blue one.
    EXPECT_EQ(qRed(centre), 0);
    EXPECT_GT(qBlue(centre), 60);
    // The same shadow moved is the same pixels moved.
    QImage moved = paintedShadow(shape.translated(30, 25), QColor(255, 0, 0, 120), 10, 1);
    // The shadow moved by (30, 25) must equal the first one shifted by the same amount, over a
    // region that stays inside the 160×120 canvas.
    EXPECT_EQ(moved.copy(30, 25, 130, 95), red.copy(0, 0, 130, 95));
    // A wider shape reaches further.
    QImage wider = paintedShadow(continuousRoundedRect({20, 20, 90, 40}, 8), QColor(255, 0, 0, 120), 10, 1);
    // The red shape ends at x 80, so with a blur of 10 nothing reaches x 100. The wider shape ends
    // at 110, so the same point is inside it.
    EXPECT_EQ(qAlpha(red.pixel(100, 40)), 0);
    EXPECT_GT(qAlpha(wider.pixel(100, 40)), 60);
}

}
}
