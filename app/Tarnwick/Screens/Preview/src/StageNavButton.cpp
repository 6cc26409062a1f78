/*
 * Draws a round Previous or Next button for the preview stage and limits presses to its circle;
 * the constructor fixes its size and gives the label to the tooltip and accessibility.
 */
#include "StageNavButton.hpp"

#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QPainter>

namespace tarnwick {

StageNavButton::StageNavButton(QString symbolName, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_symbolName(std::move(symbolName))
{
    setAccessibleName(label);
    setToolTip(label);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kSide, kSide);
    pointingHandCursor(*this);
}

bool StageNavButton::hitButton(const QPoint& pos) const
{
    QPointF offset = QPointF(pos) - QRectF(rect()).center();
    // A press counts only inside the inscribed circle. With kSide 36 the radius is 18, so a press
    // at corner (0,0) is 18² + 18² = 648 from the centre, above 324, and misses.
    return offset.x() * offset.x() + offset.y() * offset.y() <= (kSide / 2.0) * (kSide / 2.0);
}

void StageNavButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.3);
    QColor disc = Palette::onImage();
    disc.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(rect()));
    Symbol::paint(painter, QRectF(rect()), m_symbolName, Glyph::stageNav(), Palette::onImageCream());
}

}
