#include "DesignWidgets/Surfaces.hpp"

#include "DesignWidgets/Palette.hpp"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick {

namespace {

// One horizontal then vertical running-sum box blur of the alpha channel.
void boxBlurAlpha(QImage& image, int radius)
{
    if (radius < 1)
        return;
    const int width = image.width();
    const int height = image.height();
    std::vector<int> line(std::max(width, height));
    auto pass = [&](bool horizontal) {
        int lines = horizontal ? height : width;
        int length = horizontal ? width : height;
        for (int l = 0; l < lines; ++l) {
            auto pixel = [&](int i) -> QRgb& {
                int x = horizontal ? i : l;
                int y = horizontal ? l : i;
                return reinterpret_cast<QRgb*>(image.scanLine(y))[x];
            };
            for (int i = 0; i < length; ++i)
                line[i] = qAlpha(pixel(i));
            int sum = 0;
            int window = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? line[i] : 0;
            for (int i = 0; i < length; ++i) {
                pixel(i) = qRgba(0, 0, 0, sum / window);
                int out = i - radius;
                int in = i + radius + 1;
                sum -= (out >= 0 && out < length) ? line[out] : 0;
                sum += (in >= 0 && in < length) ? line[in] : 0;
            }
        }
    };
    pass(true);
    pass(false);
}

}

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    if (rect.isEmpty())
        return path;
    qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2.0);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // The curve starts 1.28 r from each corner (less where the side is short) and bends harder near the
    // corner than a circle does.
    qreal reach = std::min(r * 1.28, std::min(rect.width(), rect.height()) / 2.0);
    qreal pull = reach * 0.64;
    const qreal left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();
    path.moveTo(left + reach, top);
    path.lineTo(right - reach, top);
    path.cubicTo(right - reach + pull, top, right, top + reach - pull, right, top + reach);
    path.lineTo(right, bottom - reach);
    path.cubicTo(right, bottom - reach + pull, right - reach + pull, bottom, right - reach, bottom);
    path.lineTo(left + reach, bottom);
    path.cubicTo(left + reach - pull, bottom, left, bottom - reach + pull, left, bottom - reach);
    path.lineTo(left, top + reach);
    path.cubicTo(left, top + reach - pull, left + reach - pull, top, left + reach, top);
    path.closeSubpath();
    return path;
}

void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal blurRadius, qreal dx,
                 qreal dy)
{
    if (color.alpha() == 0 || shape.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (blurRadius <= 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(shape.translated(dx, dy));
        painter.restore();
        return;
    }
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QRectF bounds = shape.boundingRect().adjusted(-blurRadius, -blurRadius, blurRadius, blurRadius);
    QSize pixels(static_cast<int>(std::ceil(bounds.width() * ratio)), static_cast<int>(std::ceil(bounds.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter shapePainter(&image);
        shapePainter.setRenderHint(QPainter::Antialiasing);
        shapePainter.scale(ratio, ratio);
        shapePainter.translate(-bounds.topLeft());
        shapePainter.setPen(Qt::NoPen);
        shapePainter.setBrush(Qt::black);
        shapePainter.drawPath(shape);
    }
    // Three box passes approach a Gaussian whose spread matches the blur radius.
    int box = std::max(1, static_cast<int>(std::lround(blurRadius * ratio / 3.0)));
    for (int i = 0; i < 3; ++i)
        boxBlurAlpha(image, box);
    {
        QPainter tint(&image);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(image.rect(), color);
    }
    image.setDevicePixelRatio(ratio);
    painter.drawImage(bounds.topLeft() + QPointF(dx, dy), image);
    painter.restore();
}

void paintInnerRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width)
{
    if (width <= 0 || color.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    qreal inset = width / 2.0;
    painter.drawPath(continuousRoundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset)));
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, qreal width)
{
    QColor ring = Palette::accent();
    ring.setAlphaF(0.6f);
    paintInnerRing(painter, rect, radius, ring, width);
}

bool showsFocusRing(const QWidget& widget)
{
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintCardSurface(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& ring,
                      qreal ringWidth, bool shadow)
{
    QPainterPath shape = continuousRoundedRect(rect, radius);
    if (shadow) {
        QColor shade = Palette::shadow();
        shade.setAlphaF(shade.alphaF() * 0.1f);
        paintShadow(painter, shape, shade, 10, 0, 6);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, fill);
    painter.restore();
    paintInnerRing(painter, rect, radius, ring, ringWidth);
}

void paintPanelSurface(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect, radius), Palette::panel());
    painter.restore();
}

void paintHighlightSurface(QPainter& painter, const QRectF& rect, qreal radius, qreal ringWidth)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect, radius), Palette::highlight());
    painter.restore();
    paintInnerRing(painter, rect, radius, Palette::highlightRing(), ringWidth);
}

}
