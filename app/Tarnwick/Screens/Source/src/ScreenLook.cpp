/*
 * Drawing and button helpers shared by the source screen's views. Buttons, shadows and focus rings
 * come from the design system's calls. The app icon is rendered into an offscreen image at the
 * target's pixel density, then turned grey.
 */
#include "ScreenLook.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"

#include <QImage>
#include <QPushButton>

namespace tarnwick::sourcelook {

QPushButton* solidButton(const QString& title, TarnwickButtonStyle::Kind kind, ControlSize size, QWidget* parent)
{
    // Created, sized, then styled, so the style is applied at the final control size.
    QPushButton* button = TarnwickButtonStyle::create(title, kind, parent);
    setControlSize(*button, size);
    TarnwickButtonStyle::apply(*button, kind);
    return button;
}

void paintElevation(QPainter& painter, const QRectF& rect, qreal radius, double opacity)
{
    if (opacity <= 0)
        return;
    QColor colour = Palette::shadow();
    // The palette's shadow alpha is scaled by opacity; an alpha of 0.3 at opacity 0.5 gives 0.15.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    paintShadow(painter, continuousRoundedRect(rect, radius), colour, 10, 0, 6);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius)
{
    paintInnerRing(painter, rect, radius, Palette::highlightRing(), 2);
}

void paintDesaturatedAppIcon(QPainter& painter, const QRectF& rect)
{
    // Falls back to ratio 1 when the painter has no device.
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The buffer is sized in device pixels: a 72×72 rect at ratio 2 becomes 144×144.
    QImage layer((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter icon(&layer);
        icon.setRenderHint(QPainter::Antialiasing);
        icon.setRenderHint(QPainter::SmoothPixmapTransform);
        AppIconImage::paint(icon, QRectF(QPointF(0, 0), rect.size()));
    }
    // Each pixel becomes its weighted grey, with alpha kept. The grey of premultiplied channels
    // never exceeds alpha, so the image stays valid.
    for (int y = 0; y < layer.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x) {
            int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    painter.drawImage(rect.topLeft(), layer);
}

}
