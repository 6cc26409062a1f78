/*
 * Small painted widgets and helpers for the design system. Colour keepers re-apply a token's
 * colour to palette roles whenever the palette watcher fires. An accessibility factory exposes
 * painted widgets by a role stored in a dynamic property. The widgets include labels, hairlines,
 * pills, key-value and check rows, icons, symbols and a header bar. Pill and the row widgets route
 * every setter through changed(), which refreshes the accessible text, geometry and painting
 * together. The rows use height-for-width so that wrapped text gets the height it needs at the
 * width a layout gives it.
 */
#include "DesignWidgets/Components.hpp"

#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Resources.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "PaletteWatcher.hpp"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>

#include <vector>

#include <cmath>

namespace tarnwick {

namespace {

// Dynamic properties read by the factory: the accessible role to report, and whether to hide the
// widget from assistive tools.
const char* const kRoleProperty = "tarnwickAccessibleRole";
const char* const kHiddenProperty = "tarnwickAccessibleHidden";

class PaintedAccessible : public QAccessibleWidget {
public:
    PaintedAccessible(QWidget* widget, QAccessible::Role role, bool hidden)
        : QAccessibleWidget(widget, role)
        , m_hidden(hidden)
    {
    }

    // A hidden widget reports itself invisible and without children, so assistive tools skip it
    // and everything under it.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (m_hidden)
            state.invisible = true;
        return state;
    }

    int childCount() const override { return m_hidden ? 0 : QAccessibleWidget::childCount(); }

private:
    bool m_hidden;
};

QAccessibleInterface* paintedFactory(const QString&, QObject* object)
{
    // Returning null for objects without the role property lets Qt try other factories and then
    // its default interface.
    if (!object || !object->isWidgetType())
        return nullptr;
    QVariant role = object->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new PaintedAccessible(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()),
                                 object->property(kHiddenProperty).toBool());
}

void installFactoryOnce()
{
    // The static lambda runs once, so the factory is installed a single time however many widgets
    // call setAccessibility.
    static const bool installed = [] {
        QAccessible::installFactory(paintedFactory);
        return true;
    }();
    (void)installed;
}

QFont sectionFont()
{
    QFont font = Typeface::smallStrong();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.66);
    return font;
}

constexpr int kPillHeight = 22;
constexpr int kPillPadding = 9;
constexpr int kPillSpacing = 6;
constexpr int kPillDot = 6;

constexpr int kRowSpacing = 12;
constexpr int kRowMinimumGap = 8;

constexpr int kCheckSpacing = 10;

// Lines of `text` wrapped at `width`, as the text layout breaks them.
QStringList wrapLines(const QString& text, const QFont& font, qreal width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks inside a word when one word is wider than the line, so long unbroken values still
    // wrap.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Spaces at each break are trimmed off the returned line.
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

}

void brand(QWidget& widget, BrandRole role)
{
    widget.setFont(role.font());
}

namespace {

// Keeps one palette role of a widget in a token's colour across switches of appearance.
class ColorKeeper : public QObject {
public:
    ColorKeeper(QWidget* widget, std::vector<QPalette::ColorRole> roles, ColorToken color)
        : QObject(widget)
        , m_widget(widget)
        , m_roles(std::move(roles))
        , m_color(std::move(color))
    {
        connect(&PaletteWatcher::instance(), &PaletteWatcher::paletteChanged, this, &ColorKeeper::apply);
        apply();
    }

    // Matches on the first role only; the keeper made by setTextColor is found by WindowText.
    bool keeps(QPalette::ColorRole role) const { return m_roles.front() == role; }

    void setColor(ColorToken color)
    {
        m_color = std::move(color);
        apply();
    }

private:
    void apply()
    {
        QPalette colours = m_widget->palette();
        // An empty token falls back to ink1.
        QColor color = m_color ? m_color() : Palette::ink1();
        for (QPalette::ColorRole role : m_roles)
            colours.setColor(role, color);
        m_widget->setPalette(colours);
    }

    QWidget* m_widget;
    std::vector<QPalette::ColorRole> m_roles;
    ColorToken m_color;
};

void keepColor(QWidget& widget, std::vector<QPalette::ColorRole> roles, ColorToken color)
{
    // An existing keeper for the same first role is reused, so repeated calls do not stack keepers
    // that would overwrite each other's colour on every palette change.
    for (QObject* child : widget.children()) {
        auto* keeper = dynamic_cast<ColorKeeper*>(child);
        if (keeper && keeper->keeps(roles.front())) {
            keeper->setColor(std::move(color));
            return;
        }
    }
    // Parented to the widget, so it is deleted with the widget.
    new ColorKeeper(&widget, std::move(roles), std::move(color));
}

}

void setTextColor(QWidget& widget, ColorToken color)
{
    keepColor(widget, {QPalette::WindowText, QPalette::Text}, std::move(color));
}

void setBackgroundColor(QWidget& widget, ColorToken color)
{
    keepColor(widget, {QPalette::Window}, std::move(color));
    // Without automatic fill the Window role would not be painted behind the widget.
    widget.setAutoFillBackground(true);
}

void setPaletteColor(QWidget& widget, QPalette::ColorRole role, ColorToken color)
{
    keepColor(widget, {role}, std::move(color));
}

// TextLabel

TextLabel::TextLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent)
    : QLabel(text, parent)
{
    setForegroundRole(QPalette::WindowText);
    setFont(font);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
    // The keeper sets both WindowText and Text, so the label keeps the colour in either role.
    setTextColor(*this, std::move(color));
}

void TextLabel::setColor(ColorToken color)
{
    setTextColor(*this, std::move(color));
}

void TextLabel::setRichText(std::function<QString()> html)
{
    m_html = std::move(html);
    setTextFormat(Qt::RichText);
    // An empty function clears the text while still switching the label to rich text.
    setText(m_html ? m_html() : QString());
}

void TextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // The kept text colour sets the label's palette after each switch of appearance.
    if (event->type() == QEvent::PaletteChange && m_html)
        setText(m_html());
}

void setAccessibility(QWidget& widget, QAccessible::Role role, const QString& name, bool hidden)
{
    installFactoryOnce();
    // The factory reads these properties when Qt builds the widget's accessible interface.
    widget.setProperty(kRoleProperty, static_cast<int>(role));
    widget.setProperty(kHiddenProperty, hidden);
    widget.setAccessibleName(name);
}

// Hairline

Hairline::Hairline(bool vertical, QWidget* parent)
    : QWidget(parent)
    , m_vertical(vertical)
{
    if (vertical)
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    else
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibility(*this, QAccessible::Separator, {}, true);
}

QSize Hairline::sizeHint() const
{
    // Only the thin axis has a size; the other stays zero and is stretched by the expanding
    // policy.
    return m_vertical ? QSize(1, 0) : QSize(0, 1);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(m_vertical ? QRect(0, 0, 1, height()) : QRect(0, 0, width(), 1), Palette::hairline());
}

// SectionLabel

SectionLabel::SectionLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void SectionLabel::setText(const QString& text)
{
    m_text = text;
    setAccessibility(*this, QAccessible::Heading, shownText());
    updateGeometry();
    update();
}

QString SectionLabel::shownText() const
{
    // The painted, measured and accessible text is upper-cased, while m_text keeps the original
    // case.
    return m_text.toUpper();
}

QSize SectionLabel::sizeHint() const
{
    QFontMetrics fm(sectionFont());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(shownText()))), fm.height()};
}

void SectionLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(sectionFont());
    painter.setPen(Palette::ink3());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

// Pill

Pill::Pill(const QString& text, Tone tone, const QString& symbol, bool dot, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_tone(tone)
    , m_symbol(symbol)
    , m_dot(dot)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    changed();
}

void Pill::setText(const QString& text)
{
    m_text = text;
    changed();
}

void Pill::setTone(Tone tone)
{
    m_tone = tone;
    changed();
}

void Pill::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    changed();
}

void Pill::setDot(bool dot)
{
    m_dot = dot;
    changed();
}

void Pill::changed()
{
    setAccessibility(*this, QAccessible::StaticText, m_text);
    // The fixed size follows the new hint, so a change of text, symbol or dot resizes the pill.
    setFixedSize(sizeHint());
    update();
}

QSize Pill::sizeHint() const
{
    int width = 2 * kPillPadding;
    int items = 0;
    if (m_dot) {
        width += kPillDot;
        ++items;
    }
    if (!m_symbol.isEmpty()) {
        width += Symbol::side(Glyph::pill());
        ++items;
    }
    width += static_cast<int>(std::ceil(QFontMetricsF(Typeface::smallStrong()).horizontalAdvance(m_text)));
    // One spacing follows each leading item; for example, a dot, no symbol and 40-pixel text give
    // 18 + 6 + 40 + 6 = 70.
    width += items * kPillSpacing;
    return {width, kPillHeight};
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds(0, 0, sizeHint().width(), kPillHeight);
    bool accent = m_tone == Tone::accent;
    // A radius of half the height makes the ends fully round.
    painter.fillPath(continuousRoundedRect(bounds, kPillHeight / 2.0), accent ? Palette::highlight() : Palette::panel());
    QColor ink = accent ? Palette::accentText() : Palette::ink3();
    qreal x = kPillPadding;
    qreal middle = bounds.center().y();
    if (m_dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent());
        painter.drawEllipse(QRectF(x, middle - kPillDot / 2.0, kPillDot, kPillDot));
        x += kPillDot + kPillSpacing;
    }
    if (!m_symbol.isEmpty()) {
        int side = Symbol::side(Glyph::pill());
        Symbol::paint(painter, QRectF(x, middle - side / 2.0, side, side), m_symbol, Glyph::pill(), ink);
        x += side + kPillSpacing;
    }
    painter.setFont(Typeface::smallStrong());
    painter.setPen(ink);
    painter.drawText(QRectF(x, 0, bounds.width() - x, kPillHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     m_text);
}

// KeyValueRow

KeyValueRow::KeyValueRow(const QString& label, const QString& value, bool mono, qreal verticalPadding,
                         QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_value(value)
    , m_mono(mono)
    , m_padding(verticalPadding)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    changed();
}

void KeyValueRow::setValue(const QString& value)
{
    m_value = value;
    changed();
}

void KeyValueRow::setLabel(const QString& label)
{
    m_label = label;
    changed();
}

void KeyValueRow::changed()
{
    setAccessibility(*this, QAccessible::StaticText, m_label + QStringLiteral(", ") + m_value);
    updateGeometry();
    update();
}

QFont KeyValueRow::valueFont() const
{
    return m_mono ? Typeface::monoSmall() : Typeface::bodyMedium();
}

int KeyValueRow::valueWidth(int width) const
{
    int label = QFontMetrics(Typeface::body()).horizontalAdvance(m_label);
    // The value gets what remains after the label, two spacings and the gap, never less than 1;
    // for example, width 300 with an 80-pixel label leaves 300 - 80 - 24 - 8 = 188.
    return std::max(1, width - label - 2 * kRowSpacing - kRowMinimumGap);
}

QStringList KeyValueRow::valueLines(int width) const
{
    QFont font = valueFont();
    qreal available = valueWidth(width);
    QStringList lines = wrapLines(m_value, font, available);
    // Values that wrap to two lines or fewer are shown as they are.
    if (lines.size() <= 2)
        return lines;
    // Keep as much of the beginning and the end as still fits two lines around an ellipsis.
    int low = 0;
    int high = static_cast<int>(m_value.size());
    // The ellipsis alone is the result if even one kept character overflows two lines.
    QStringList best = wrapLines(QStringLiteral("\u2026"), font, available);
    while (low < high) {
        // Binary search on how many characters to keep, with the odd one at the front; for
        // example, keeping 7 gives the first 4 and the last 3 around the ellipsis. The +1 makes
        // the midpoint round up, so low always advances and the loop ends.
        int kept = (low + high + 1) / 2;
        int front = (kept + 1) / 2;
        QString shortened = m_value.left(front) + QStringLiteral("\u2026") + m_value.right(kept - front);
        QStringList candidate = wrapLines(shortened, font, available);
        if (candidate.size() <= 2) {
            best = candidate;
            low = kept;
        } else {
            high = kept - 1;
        }
    }
    return best;
}

QStringList KeyValueRow::shownValueLines() const
{
    return valueLines(width());
}

int KeyValueRow::heightForWidth(int width) const
{
    QFontMetrics label(Typeface::body());
    QFontMetrics value(valueFont());
    int lines = std::max<int>(1, static_cast<int>(valueLines(width).size()));
    int ascent = std::max(label.ascent(), value.ascent());
    // Each value line after the first adds one line spacing below the shared baseline; for
    // example, two lines add one lineSpacing to the value's descent.
    int descent = std::max(label.descent(), value.descent() + (lines - 1) * value.lineSpacing());
    // One pixel for the top hairline plus the padding above and below, rounded up.
    return 1 + static_cast<int>(std::ceil(2 * m_padding)) + ascent + descent;
}

QSize KeyValueRow::sizeHint() const
{
    int width = QFontMetrics(Typeface::body()).horizontalAdvance(m_label) + 2 * kRowSpacing + kRowMinimumGap
        + QFontMetrics(valueFont()).horizontalAdvance(m_value);
    // Long values cap the preferred width at 480, and valueLines wraps them instead.
    width = std::min(width, 480);
    // Once placed, the row asks for the height its value takes at the width it was given, so that layouts
    // that never ask heightForWidth() still leave room for a second line.
    return {width, heightForWidth(testAttribute(Qt::WA_Resized) ? this->width() : width)};
}

QSize KeyValueRow::minimumSizeHint() const
{
    int width = QFontMetrics(Typeface::body()).horizontalAdvance(m_label) + 2 * kRowSpacing + kRowMinimumGap + 40;
    // Before the first resize, the minimum height assumes the largest possible width, so the value
    // wraps as little as it can.
    return {width, heightForWidth(testAttribute(Qt::WA_Resized) ? this->width() : QWIDGETSIZE_MAX)};
}

void KeyValueRow::resizeEvent(QResizeEvent* event)
{
    // The hints' height follows the width; a change of height alone changes nothing in them.
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

void KeyValueRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The hairline sits in the first pixel row, which heightForWidth counts as its leading 1.
    painter.fillRect(QRect(0, 0, width(), 1), Palette::hairline());
    QFontMetrics label(Typeface::body());
    QFontMetrics value(valueFont());
    int baseline = 1 + static_cast<int>(std::round(m_padding)) + std::max(label.ascent(), value.ascent());
    painter.setFont(Typeface::body());
    painter.setPen(Palette::ink3());
    painter.drawText(QPoint(0, baseline), m_label);
    painter.setFont(valueFont());
    painter.setPen(Palette::ink1());
    int y = baseline;
    for (const QString& line : valueLines(width())) {
        // Each value line is right-aligned to the widget's edge.
        painter.drawText(QPoint(width() - value.horizontalAdvance(line), y), line);
        y += value.lineSpacing();
    }
}

// CheckRow

CheckRow::CheckRow(bool ok, const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_ok(ok)
    , m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    changed();
}

void CheckRow::setOk(bool ok)
{
    m_ok = ok;
    changed();
}

void CheckRow::setText(const QString& text)
{
    m_text = text;
    changed();
}

void CheckRow::changed()
{
    // The prefix tells assistive tools the state that the symbol shows only visually.
    setAccessibility(*this, QAccessible::StaticText,
                     (m_ok ? QStringLiteral("Passed: ") : QStringLiteral("Problem: ")) + m_text);
    updateGeometry();
    update();
}

namespace {

// Where the symbol's centre and the text's top sit so that the symbol lines up with the first line.
struct CheckRowMetrics {
    int side;
    qreal symbolCentre;
    qreal textTop;
};

CheckRowMetrics checkRowMetrics()
{
    QFontMetricsF fm(Typeface::body());
    int side = Symbol::side(Glyph::checkRow());
    // The middle of the capitals, measured from the line's top: ascent minus half the cap height.
    qreal lineMiddle = fm.ascent() - fm.capHeight() / 2.0;
    // A symbol taller than the capitals' middle allows sits at the top, and the text moves down to
    // match; for example, side 20 and a middle of 7 give centre 10 and textTop 3.
    qreal centre = std::max(side / 2.0, lineMiddle);
    return {side, centre, centre - lineMiddle};
}

}

QRect CheckRow::textRect(int width) const
{
    auto metrics = checkRowMetrics();
    int left = metrics.side + kCheckSpacing;
    QRect bounds = QFontMetrics(Typeface::body())
                       .boundingRect(QRect(0, 0, std::max(1, width - left), 100000), Qt::TextWordWrap, m_text);
    return {left, static_cast<int>(std::round(metrics.textTop)), std::max(1, width - left), bounds.height()};
}

int CheckRow::heightForWidth(int width) const
{
    auto metrics = checkRowMetrics();
    QRect text = textRect(width);
    // The row is as tall as the lower of the text's bottom and the symbol's bottom; bottom() is
    // inclusive, hence the +1.
    return std::max(text.bottom() + 1, static_cast<int>(std::ceil(metrics.symbolCentre + metrics.side / 2.0)));
}

QSize CheckRow::sizeHint() const
{
    int width = checkRowMetrics().side + kCheckSpacing + QFontMetrics(Typeface::body()).horizontalAdvance(m_text);
    width = std::min(width, 480);
    return {width, heightForWidth(width)};
}

QSize CheckRow::minimumSizeHint() const
{
    // Layouts ask heightForWidth() at the real width; the minimum only has to hold one line.
    int width = checkRowMetrics().side + kCheckSpacing + 60;
    return {width, std::max(checkRowMetrics().side, QFontMetrics(Typeface::body()).height())};
}

void CheckRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    auto metrics = checkRowMetrics();
    QRectF symbol(0, metrics.symbolCentre - metrics.side / 2.0, metrics.side, metrics.side);
    if (m_ok)
        Symbol::paint(painter, symbol, QStringLiteral("checkmark.circle.fill"), Glyph::checkRow(), Palette::accentText());
    else
        Symbol::paint(painter, symbol, QStringLiteral("exclamationmark.triangle.fill"), Glyph::checkRow(),
                      Palette::danger());
    painter.setFont(Typeface::body());
    painter.setPen(Palette::ink1());
    painter.drawText(textRect(width()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
}

// AppIconImage

AppIconImage::AppIconImage(qreal size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    setAccessibility(*this, QAccessible::Graphic, {}, true);
}

QImage AppIconImage::image()
{
    // Loaded once; if the file is missing, every call returns the same null image.
    static const QImage icon(Resources::path(QStringLiteral("tarnwick-icon.png")));
    return icon;
}

void AppIconImage::paint(QPainter& painter, const QRectF& rect)
{
    QImage icon = image();
    if (icon.isNull()) {
        // Without the bundled image, a symbol is drawn in the accent colour instead.
        Symbol::paintFitted(painter, rect, QStringLiteral("camera.aperture"), Glyph::illustration(), Palette::accent());
        return;
    }
    // The icon is scaled to fit without distortion and centred in the given rectangle.
    QSizeF fitted = QSizeF(icon.size()).scaled(rect.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(rect.center());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(target, icon);
    painter.restore();
}

QSize AppIconImage::sizeHint() const
{
    int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void AppIconImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(0, 0, m_size, m_size));
}

// SymbolView

SymbolView::SymbolView(const QString& symbol, QFont glyph, ColorToken color, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_glyph(std::move(glyph))
    , m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibility(*this, QAccessible::Graphic, {}, true);
}

void SymbolView::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolView::setGlyph(const QFont& glyph)
{
    m_glyph = glyph;
    updateGeometry();
    update();
}

void SymbolView::setColor(ColorToken color)
{
    m_color = std::move(color);
    update();
}

QSize SymbolView::sizeHint() const
{
    int side = Symbol::side(m_glyph);
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Symbol::paint(painter, QRectF(rect()), m_symbol, m_glyph, m_color ? m_color() : Palette::ink1());
}

// HeaderBar

HeaderBar::HeaderBar(QWidget* leading, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* dragArea = new WindowDragArea(this);
    // Lowering keeps the drag area beneath the bar's other children, so it only receives presses
    // on empty parts of the bar.
    dragArea->lower();
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 0, 16, 0);
    m_row->setSpacing(14);
    // The expanding spacer separates the leading view (inserted at 0) from the trailing one
    // (appended at -1), pushing them to opposite ends.
    m_row->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    setLeading(leading);
    setTrailing(trailing);
}

void HeaderBar::replace(QPointer<QWidget>& slot, QWidget* view, int index)
{
    // Handing back the view the bar already holds would delete it and then insert the dangling pointer.
    if (view && view == slot)
        return;
    if (slot) {
        m_row->removeWidget(slot);
        // The bar deletes whatever view a slot held, and the QPointer makes a view deleted
        // elsewhere read as empty here.
        delete slot;
    }
    // A null view becomes an empty placeholder, so the slot keeps its place in the row for a later
    // replacement.
    slot = view ? view : new QWidget(this);
    m_row->insertWidget(index, slot, 0, Qt::AlignVCenter);
    // A view added to a bar already on screen shows too, unless its owner hid it on purpose.
    if (isVisible() && !slot->testAttribute(Qt::WA_WState_ExplicitShowHide))
        slot->show();
}

void HeaderBar::setLeading(QWidget* leading)
{
    replace(m_leading, leading, 0);
}

void HeaderBar::setTrailing(QWidget* trailing)
{
    replace(m_trailing, trailing, -1);
}

void HeaderBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::panel());
    painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::hairline());
}

}
