/*
 * Paints three small decorative widgets by hand: a one-pixel separator, a capsule label with an
 * optional dot, and an uppercase section title. Colours come from Palette and fonts from Typeface
 * at paint time. Pill and SectionLabel compute their size hints from the same font metrics they
 * paint with, so layouts reserve the width that is actually drawn.
 */
#include "Parts.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QFontMetricsF>
#include <QPainter>

namespace tarnwick {

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), m_orientation(orientation)
{
    // Only the thin dimension is fixed, leaving the layout free to stretch the line along the
    // other.
    if (orientation == Qt::Vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
}

void Hairline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::hairline());
}

Pill::Pill(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void Pill::setText(const QString& text)
{
    // Equal text returns early, avoiding a needless relayout and repaint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void Pill::setDot(bool dot)
{
    // There is no equality check here, so every call triggers a relayout and a repaint.
    m_dot = dot;
    updateGeometry();
    update();
}

QSize Pill::sizeHint() const
{
    QFontMetricsF metrics(Typeface::smallStrong());
    // The width is 8 points of padding on each side, plus 11 when the dot is shown (a 6-point disc
    // and a 5-point gap). For example, a text advance of 40 with the dot gives 67.
    qreal width = metrics.horizontalAdvance(m_text) + 16 + (m_dot ? 11 : 0);
    // The height adds 3 points above and 3 below the text line.
    return QSize(qCeil(width), qCeil(metrics.height() + 6));
}

void Pill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased edge inside the widget. A radius of half the
    // height makes both ends fully round.
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(continuousRoundedRect(box, box.height() / 2), Palette::highlight());
    qreal x = 8;
    if (m_dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent());
        // The dot's centre sits at x = 11, so the disc spans 8 to 14 and the text starts at 19.
        painter.drawEllipse(QPointF(x + 3, box.center().y()), 3, 3);
        x += 11;
    }
    painter.setFont(Typeface::smallStrong());
    painter.setPen(Palette::accentText());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
{
    setAccessibleName(text);
}

QSize SectionLabel::sizeHint() const
{
    QFontMetricsF metrics(Typeface::smallStrong());
    // Measures the uppercased text because that is the string paintEvent draws.
    return QSize(qCeil(metrics.horizontalAdvance(m_text.toUpper())), qCeil(metrics.height()));
}

void SectionLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(Typeface::smallStrong());
    painter.setPen(Palette::ink3());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, m_text.toUpper());
}

}
