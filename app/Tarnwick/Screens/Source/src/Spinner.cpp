/*
 * Draws a 16-point busy indicator of eight round-capped spokes around its centre. While the widget
 * is shown, an 80 ms timer advances which spoke is faintest and repaints, so the fade pattern
 * appears to turn.
 */
#include "Spinner.hpp"

#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QPainter>

namespace tarnwick {

namespace {
constexpr int kSpokes = 8;
}

Spinner::Spinner(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(16, 16);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer runs only between show and hide events, so a hidden spinner stops stepping and
    // repainting.
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        QColor colour = Palette::ink3();
        // The fade starts at 0.25 on the spoke at m_step and climbs by 0.75/7 per spoke. With
        // m_step 3: spoke 3 gives 0 → 0.25, and spoke 2 gives (2-3+8)%8 = 7 → 1.0. Adding kSpokes
        // keeps the dividend non-negative, because % keeps the sign of a negative left side.
        colour.setAlphaF(static_cast<float>(0.25 + 0.75 * ((spoke - m_step + kSpokes) % kSpokes) / (kSpokes - 1)));
        painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
        painter.rotate(360.0 / kSpokes);
    }
}

}
