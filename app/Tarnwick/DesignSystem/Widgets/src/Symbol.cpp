/*
 * Draws named SVG icons from the resource bundle as tinted images sized to a font. svgData() reads
 * each file once and rewrites its 2-unit strokes to a width set by the font weight. render()
 * rasterises the result and paints the colour over whatever it drew. pixmap() caches the results
 * in QPixmapCache for paint(), while paintFitted() renders again at the target size on every call.
 */
#include "DesignWidgets/Symbol.hpp"

#include "DesignWidgets/Resources.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace tarnwick::Symbol {

namespace {

QString fileFor(const QString& name)
{
    return Resources::path(QStringLiteral("symbols/%1.svg").arg(name));
}

// The icon set draws 2-unit strokes on a 24-unit grid; heavier glyph weights draw thicker strokes.
QByteArray strokeWidth(int weight)
{
    // Thin maps to 1.25 and Black to 2.75, linearly in between. Example: with Thin = 100 and Black
    // = 900, Normal = 400 gives 1.25 + 300 · 1.5 / 800 ≈ 1.81, written as "1.81".
    double width = 1.25 + (weight - QFont::Thin) * (1.5 / (QFont::Black - QFont::Thin));
    return QByteArray::number(width, 'f', 2);
}

QByteArray svgData(const QString& name, int weight)
{
    // Holds the raw file bytes per name. A failed read is stored as empty bytes, so a missing file
    // is not read again.
    static QHash<QString, QByteArray> sources;
    auto it = sources.find(name);
    if (it == sources.end()) {
        QFile file(fileFor(name));
        it = sources.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    QByteArray data = *it;
    // Only the exact text stroke-width="2" is rewritten; any other width or spelling in a file is
    // drawn as written.
    data.replace("stroke-width=\"2\"", "stroke-width=\"" + strokeWidth(weight) + "\"");
    return data;
}

QImage render(const QString& name, int weight, QSize pixels, const QColor& color)
{
    QSvgRenderer renderer(svgData(name, weight));
    // Empty or unparsable data, or a zero size, gives a null image, which the callers take as
    // nothing to draw.
    if (!renderer.isValid() || pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The files draw in currentColor; tint whatever they drew.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

}

bool exists(const QString& name)
{
    return !name.isEmpty() && QFile::exists(fileFor(name));
}

int side(const QFont& glyph)
{
    // The side in logical pixels is 1.2 times fontPoints(glyph), rounded. Example: 13 gives 15.6,
    // which rounds to 16.
    return static_cast<int>(std::lround(fontPoints(glyph) * 1.2));
}

QPixmap pixmap(const QString& name, const QFont& glyph, const QColor& color, qreal devicePixelRatio)
{
    int logical = side(glyph);
    int pixels = static_cast<int>(std::ceil(logical * devicePixelRatio));
    // Name, weight, pixel size and colour each change the rendered image, so each one is in the
    // key. A pixmap that QPixmapCache has evicted is simply rendered again.
    QString key = QStringLiteral("tarnwick-symbol|%1|%2|%3|%4")
                      .arg(name)
                      .arg(glyph.weight())
                      .arg(pixels)
                      .arg(color.rgba(), 0, 16);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage image = render(name, glyph.weight(), QSize(pixels, pixels), color);
    if (image.isNull())
        return {};
    cached = QPixmap::fromImage(image);
    cached.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, cached);
    return cached;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QFont& glyph, const QColor& color)
{
    // The icon is never larger than the glyph's side nor than rect, and the pixmap is scaled down
    // into target when rect is smaller.
    qreal logical = std::min<qreal>({static_cast<qreal>(side(glyph)), rect.width(), rect.height()});
    QRectF target(0, 0, logical, logical);
    target.moveCenter(rect.center());
    QPixmap image = pixmap(name, glyph, color, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    if (!image.isNull())
        painter.drawPixmap(target, image, QRectF(image.rect()));
}

// Fills the shorter side of rect whatever the font size, uses the glyph only for its weight, and
// does not go through the pixmap cache.
void paintFitted(QPainter& painter, const QRectF& rect, const QString& name, const QFont& glyph,
                 const QColor& color)
{
    qreal logical = std::min(rect.width(), rect.height());
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QSize pixels(static_cast<int>(std::ceil(logical * ratio)), static_cast<int>(std::ceil(logical * ratio)));
    QImage image = render(name, glyph.weight(), pixels, color);
    if (image.isNull())
        return;
    QRectF target(0, 0, logical, logical);
    target.moveCenter(rect.center());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

}
