/*
 * Paints a count in a brand font over a single-line caption and sizes the widget to fit both.
 * `sizeHint` and `paintEvent` share `digitCell`, `tabularWidth` and `kLineSpacing`, so the width
 * and height asked for match what is drawn. The value and label setters do nothing on an equal
 * value; otherwise they renew the accessible name, the geometry and the painting. The colour
 * setter only repaints.
 */
#include "ProgressViews/BigNumber.hpp"

#include "DesignSystem/Fmt.hpp"

#include <QPainter>

#include <algorithm>

namespace tarnwick {

namespace {

// Pixels between the number line and the caption, used by both the size hint and the painting.
constexpr int kLineSpacing = 4;

/// The widest digit of `metrics`: each digit is drawn centred in a cell this wide.
qreal digitCell(const QFontMetricsF& metrics)
{
    qreal widest = 0;
    for (QChar digit = u'0'; digit <= u'9'; digit = QChar(digit.unicode() + 1))
        widest = std::max(widest, metrics.horizontalAdvance(digit));
    return widest;
}

// Digits take one cell each, and other characters such as group separators take their own advance:
// "1,234" is four cells plus the comma's width.
qreal tabularWidth(const QString& text, const QFontMetricsF& metrics)
{
    qreal cell = digitCell(metrics);
    qreal width = 0;
    for (QChar each : text)
        width += each.isDigit() ? cell : metrics.horizontalAdvance(each);
    return width;
}

}

BigNumber::BigNumber(std::int64_t value, QString label, BrandRole role, ColorToken color, QFont labelFont,
    ColorToken labelColor, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_label(std::move(label))
    , m_role(role)
    , m_color(std::move(color))
    , m_labelFont(std::move(labelFont))
    , m_labelColor(std::move(labelColor))
{
    // Expanding across, fixed down: it takes the width offered, and its height comes from the
    // hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The accessible name is set here so it exists before any setter runs.
    updateAccessibleName();
}

void BigNumber::setValue(std::int64_t value)
{
    // Equal values return early, sparing a relayout and a repaint.
    if (value == m_value)
        return;
    m_value = value;
    updateAccessibleName();
    // The width depends on the number of digits, so the layout must ask for the size again.
    updateGeometry();
    update();
}

void BigNumber::setLabel(QString label)
{
    if (label == m_label)
        return;
    m_label = std::move(label);
    updateAccessibleName();
    updateGeometry();
    update();
}

void BigNumber::setColor(ColorToken color)
{
    // A colour changes only the painting, not the size, so there is no `updateGeometry`.
    m_color = std::move(color);
    update();
}

QString BigNumber::valueText() const
{
    return Fmt::count(m_value);
}

void BigNumber::updateAccessibleName()
{
    // The grouped count and the label, joined by a space: 1234 and "photos" read as "1,234 photos"
    // in an English locale.
    setAccessibleName(valueText() + QLatin1Char(' ') + m_label);
}

QFont BigNumber::numberFont() const
{
    return m_role.font();
}

QSize BigNumber::sizeHint() const
{
    QFontMetricsF number(numberFont());
    QFontMetricsF label(m_labelFont);
    // Wide enough for the wider of the tabular number and the caption.
    qreal width = std::max(tabularWidth(valueText(), number), label.horizontalAdvance(m_label));
    // Height is the number line, then 4 px of spacing, then the caption line.
    return {static_cast<int>(std::ceil(width)),
        static_cast<int>(std::ceil(number.height() + kLineSpacing + label.height()))};
}

QSize BigNumber::minimumSizeHint() const
{
    QSize hint = sizeHint();
    // The minimum width is capped at 40 px so a layout can squeeze the widget; the caption is
    // elided when painted.
    return {std::min(hint.width(), 40), hint.height()};
}

void BigNumber::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = numberFont();
    QFontMetricsF number(font);
    painter.setFont(font);
    painter.setPen(m_color());
    qreal cell = digitCell(number);
    qreal x = 0;
    // The baseline sits at the ascent, so the number's line starts at the top edge.
    qreal baseline = number.ascent();
    for (QChar each : valueText()) {
        qreal advance = each.isDigit() ? cell : number.horizontalAdvance(each);
        // A digit is centred in its cell, shifted by half the difference between the cell and its
        // own advance.
        qreal offset = each.isDigit() ? (cell - number.horizontalAdvance(each)) / 2 : 0;
        painter.drawText(QPointF(x + offset, baseline), QString(each));
        x += advance;
    }

    QFontMetricsF label(m_labelFont);
    painter.setFont(m_labelFont);
    painter.setPen(m_labelColor());
    // The caption starts where `sizeHint` put it: below the number line and the spacing.
    QRectF labelRect(0, number.height() + kLineSpacing, width(), label.height());
    // Only the caption is elided to the current width.
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
        label.elidedText(m_label, Qt::ElideRight, width()));
}

}
