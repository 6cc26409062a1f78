/*
 * Drawing helpers for rounded surfaces: a rounded-rectangle path with a softer corner than a
 * circular arc, blurred drop shadows, inset rings, focus rings, and painters for card, panel and
 * highlight surfaces. paintShadow() renders the shape's alpha into an offscreen image at the
 * device pixel ratio, blurs it with three box passes and tints it. It keeps the result in a small
 * per-thread cache, so a repeated shadow costs a lookup and a drawImage. The helpers that use
 * Palette tokens read them at each call, so they follow the current appearance.
 */
#include "DesignWidgets/Surfaces.hpp"

#include "DesignWidgets/Palette.hpp"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tarnwick {

namespace {

// `passes` times a horizontal then a vertical running-sum box blur of the alpha channel, zero beyond the
// edges. The passes run over a plain alpha buffer, divide through a table and the vertical one keeps a sum
// per column while it walks the rows in order: a shadow under a whole preview costs a few milliseconds.
void boxBlurAlpha(QImage& image, int radius, int passes)
{
    if (radius < 1 || passes < 1)
        return;
    const int width = image.width();
    const int height = image.height();
    // Example: radius 2 gives a window of 5 pixels. A full window sums to at most 255·5 = 1275, so
    // the table needs 1276 entries, and a lookup replaces each division.
    const int window = 2 * radius + 1;
    std::vector<std::uint8_t> quotient(static_cast<std::size_t>(255 * window + 1));
    for (std::size_t sum = 0; sum < quotient.size(); ++sum)
        quotient[sum] = static_cast<std::uint8_t>(sum / static_cast<std::size_t>(window));

    const auto stride = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> alpha(stride * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> source(alpha.size());
    auto rowOf = [&](std::vector<std::uint8_t>& plane, int y) { return plane.data() + static_cast<std::size_t>(y) * stride; };
    // Only alpha is read in. Colour is discarded and rewritten as black at the end, so the caller
    // tints afterwards.
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* line = rowOf(alpha, y);
        for (int x = 0; x < width; ++x)
            line[x] = static_cast<std::uint8_t>(qAlpha(row[x]));
    }
    std::vector<int> sums(stride);
    for (int pass = 0; pass < passes; ++pass) {
        // Copying first gives the pass an unchanging input while it writes its output in place.
        source = alpha;
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = rowOf(source, y);
            std::uint8_t* out = rowOf(alpha, y);
            int sum = 0;
            // Primes the sum with the window for x = 0. Its left half lies outside the image and
            // counts as zero, which is why the edges fade.
            for (int x = 0; x <= radius && x < width; ++x)
                sum += in[x];
            // After writing out[x], the window slides to x + 1: the pixel at x − radius leaves and
            // the one at x + radius + 1 enters, so each row costs O(width) whatever the radius.
            for (int x = 0; x < width; ++x) {
                out[x] = quotient[static_cast<std::size_t>(sum)];
                if (x - radius >= 0)
                    sum -= in[x - radius];
                if (x + radius + 1 < width)
                    sum += in[x + radius + 1];
            }
        }
        // The vertical pass reads the rows that the horizontal pass just blurred.
        source = alpha;
        std::fill(sums.begin(), sums.end(), 0);
        // Primes each column's sum with rows 0 to radius, the window for row 0.
        for (int y = 0; y <= radius && y < height; ++y) {
            const std::uint8_t* in = rowOf(source, y);
            for (int x = 0; x < width; ++x)
                sums[x] += in[x];
        }
        for (int y = 0; y < height; ++y) {
            std::uint8_t* out = rowOf(alpha, y);
            for (int x = 0; x < width; ++x)
                out[x] = quotient[static_cast<std::size_t>(sums[x])];
            // Same slide as the horizontal pass, done for the whole row at once, so memory is read
            // row by row.
            if (y - radius >= 0) {
                const std::uint8_t* leaving = rowOf(source, y - radius);
                for (int x = 0; x < width; ++x)
                    sums[x] -= leaving[x];
            }
            if (y + radius + 1 < height) {
                const std::uint8_t* entering = rowOf(source, y + radius + 1);
                for (int x = 0; x < width; ++x)
                    sums[x] += entering[x];
            }
        }
    }
    // Premultiplied black with alpha a is just (0, 0, 0, a), so every written pixel is valid
    // ARGB32_Premultiplied.
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const std::uint8_t* line = rowOf(alpha, y);
        for (int x = 0; x < width; ++x)
            row[x] = qRgba(0, 0, 0, line[x]);
    }
}

// Shadows painted lately, newest first. Cards, drive tiles and the preview stage paint the same shadow again on
// every hover, spring frame and partial repaint; only a new shape, colour, blur or pixel ratio pays the blur.
class ShadowCache {
public:
    // The offset dx/dy is not part of the key, because it only moves the finished image.
    struct Key {
        QPainterPath shape; // moved so that its shadow's bounds start at the origin
        qreal blur;
        qreal ratio;
        QRgb color;
        bool operator==(const Key& other) const
        {
            // Compares the scalar fields first, so most misses end before the paths are compared.
            return blur == other.blur && ratio == other.ratio && color == other.color && shape == other.shape;
        }
    };

    // A hit rotates its entry to the front, so the list runs from most to least recently used. The
    // returned QImage shares its data with the cached one.
    std::optional<QImage> find(const Key& key)
    {
        auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& entry) { return entry.first == key; });
        if (found == m_entries.end())
            return std::nullopt;
        std::rotate(m_entries.begin(), found, found + 1);
        return m_entries.front().second;
    }

    // The new image goes in front. Entries are then kept from the front while there are fewer than
    // 24 and their bytes stay within 48 MiB; the first entry that doesn't fit ends the scan, so
    // smaller entries behind it go too. Example: with three 20 MiB images, the first two fit in 40
    // MiB and the third is dropped.
    void insert(Key key, const QImage& image)
    {
        m_entries.insert(m_entries.begin(), {std::move(key), image});
        qsizetype bytes = 0;
        std::size_t kept = 0;
        while (kept < m_entries.size() && kept < kEntries && bytes + m_entries[kept].second.sizeInBytes() <= kBytes)
            bytes += m_entries[kept++].second.sizeInBytes();
        // At least the newest entry stays, even when it alone exceeds the byte limit.
        m_entries.resize(std::max<std::size_t>(kept, 1));
    }

private:
    static constexpr std::size_t kEntries = 24;
    static constexpr qsizetype kBytes = 48 << 20;
    std::vector<std::pair<Key, QImage>> m_entries;
};

}

// An empty rectangle gives an empty path. The radius is clamped between 0 and half the shorter
// side, and a zero radius gives a plain rectangle.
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
    // pull is how far each control point sits from its curve end. Example: for 100×40 with radius
    // 30, r clamps to 20, reach = min(25.6, 20) = 20, and pull = 12.8.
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

// The painter's state is saved and restored, so callers keep their pen, brush and hints. A fully
// transparent colour or an empty shape draws nothing. A blur of zero or less fills the shape
// sharply at the offset.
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
    // A painter with no device counts as ratio 1.
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Grows the shape's bounds by the blur on every side so the fading edge fits. Example: a
    // 200×100 shape with blur 10 gives a 220×120 region, and at ratio 2 a 440×240 pixel image.
    QRectF bounds = shape.boundingRect().adjusted(-blurRadius, -blurRadius, blurRadius, blurRadius);
    // One cache per thread, so painting on several threads needs no lock on it.
    thread_local ShadowCache cache;
    // Translating the shape to the region's origin lets the same shape drawn at different places
    // share one cache entry.
    ShadowCache::Key key{shape.translated(-bounds.topLeft()), blurRadius, ratio, color.rgba()};
    QImage image;
    if (auto cached = cache.find(key)) {
        image = std::move(*cached);
    } else {
        QSize pixels(static_cast<int>(std::ceil(bounds.width() * ratio)), static_cast<int>(std::ceil(bounds.height() * ratio)));
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter shapePainter(&image);
            shapePainter.setRenderHint(QPainter::Antialiasing);
            shapePainter.scale(ratio, ratio);
            shapePainter.setPen(Qt::NoPen);
            shapePainter.setBrush(Qt::black);
            shapePainter.drawPath(key.shape);
        }
        // Three box passes approach a Gaussian whose spread matches the blur radius.
        int box = std::max(1, static_cast<int>(std::lround(blurRadius * ratio / 3.0)));
        // Example: blur 10 at ratio 2 gives a box radius of round(20 / 3) = 7 pixels for each of
        // the three passes; the radius is never below 1.
        boxBlurAlpha(image, box, 3);
        {
            QPainter tint(&image);
            // SourceIn keeps the blurred alpha and paints the shadow colour into it, so the final
            // alpha is the colour's alpha times the blur's alpha.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(image.rect(), color);
        }
        // Setting the ratio makes drawImage place the image at its logical size, which matches
        // bounds.
        image.setDevicePixelRatio(ratio);
        cache.insert(std::move(key), image);
    }
    // The offset is applied only when drawing, so the cached image stays independent of it.
    painter.drawImage(bounds.topLeft() + QPointF(dx, dy), image);
    painter.restore();
}

// A pen is centred on its path, so insetting by half the width keeps the whole stroke inside rect,
// and the radius shrinks by the same amount so the curve follows the outer edge. Example: width 2
// on a 100×40 rect with radius 12 strokes a 98×38 path with radius 11. A zero width or a
// transparent colour draws nothing.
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
    // Replaces the token's own alpha with a fixed 0.6.
    ring.setAlphaF(0.6f);
    paintInnerRing(painter, rect, radius, ring, width);
}

bool showsFocusRing(const QWidget& widget)
{
    // True only while the widget has focus and its window has seen keyboard focus navigation, so
    // focus gained by a mouse click shows no ring.
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintCardSurface(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& ring,
                      qreal ringWidth, bool shadow)
{
    QPainterPath shape = continuousRoundedRect(rect, radius);
    // The same shadow as ShadowCaster draws: a tenth of the Shadow alpha, blur 10, offset 6 pixels
    // down. It is painted first so the fill covers its middle.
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
