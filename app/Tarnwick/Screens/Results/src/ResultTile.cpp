/*
 * Draws one result tile (thumbnail, badges, selection check, focus or selection ring, and a
 * two-line caption) and prepares the parts that are costly to rebuild on every frame. fill and
 * placeholder produce thumbnails already rounded at device resolution, and caption lays out the
 * name and size text ahead of time. A caller caches these results and passes them to paint, which
 * only blits them and draws the overlays. The selected argument is a progress value that drives
 * the check's scale and opacity and the cross-fade between the focus and accent rings. Opacity is
 * clamped to 0..1 but the scale is not.
 */
#include "ResultsScreen/ResultTile.hpp"

#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Model/ResultsCalendar.hpp"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace tarnwick::ResultTile {

namespace {

constexpr qreal kThumbnailRadius = 8;
// kInset is the distance of the badges and the check from the thumbnail's edges.
constexpr qreal kInset = 6;
constexpr qreal kBadgeGap = 4;
constexpr qreal kCheckDiameter = 18;

bool isVideo(const CarvedItem& item)
{
    // Only mp4 and mov count as video, which is what earns the play badge.
    return item.candidate.type == CarvedType::mp4 || item.candidate.type == CarvedType::mov;
}

QSizeF badgeSize(const Badge& badge)
{
    const QFontMetricsF metrics(Typeface::badge());
    // The width is 6 points of padding on each side, plus the symbol's side and a 3-point gap when
    // a symbol is present. The height is the text line plus 2 points above and 2 below.
    qreal width = metrics.horizontalAdvance(badge.text) + 12;
    if (!badge.symbol.isEmpty())
        width += Symbol::side(Glyph::badge()) + 3;
    return QSizeF(width, metrics.height() + 4);
}

void paintBadge(QPainter& painter, const QRectF& box, const Badge& badge)
{
    painter.fillPath(continuousRoundedRect(box, 5), Palette::imageBadge());
    qreal x = box.left() + 6;
    if (!badge.symbol.isEmpty()) {
        const qreal side = Symbol::side(Glyph::badge());
        Symbol::paint(painter, QRectF(x, box.center().y() - side / 2, side, side), badge.symbol, Glyph::badge(),
                      Palette::onImage());
        x += side + 3;
    }
    painter.setFont(Typeface::badge());
    painter.setPen(Palette::onImage());
    painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, badge.text);
}

void paintCheck(QPainter& painter, const QRectF& thumbnail, qreal selected)
{
    // The disc sits in the top-right corner, inset by 6. For example, a thumbnail 100 wide at x =
    // 0 puts the disc from 76 to 94.
    const QRectF disc(thumbnail.right() - kInset - kCheckDiameter, thumbnail.top() + kInset, kCheckDiameter, kCheckDiameter);
    painter.save();
    // The check mark scales and fades in about its own centre while the selection springs in.
    painter.setOpacity(std::clamp(selected, 0.0, 1.0));
    painter.translate(disc.center());
    // Scaling about the disc's centre means a progress of 0.5 draws a disc half as wide in the
    // same place.
    painter.scale(selected, selected);
    painter.translate(-disc.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::window());
    // A window-coloured disc 2 points larger is painted first, which separates the check from the
    // image beneath it.
    painter.drawEllipse(disc.adjusted(-2, -2, 2, 2));
    painter.setBrush(Palette::accent());
    painter.drawEllipse(disc);
    Symbol::paint(painter, disc, QStringLiteral("checkmark"), Glyph::check(), Palette::onAmber());
    painter.restore();
}

}

std::vector<Badge> badges(const CarvedItem& item)
{
    std::vector<Badge> result;
    if (isVideo(item)) {
        // A video with no known duration shows the word "Video" instead of a clock time.
        result.push_back({item.durationSeconds ? Fmt::clock(*item.durationSeconds) : QStringLiteral("Video"),
                          QStringLiteral("play.fill")});
    }
    // Badges are returned with the video badge first and Partial second, and paint lays them out
    // left to right in that order.
    if (item.candidate.confidence == Confidence::partial)
        result.push_back({QStringLiteral("Partial"), QString()});
    return result;
}

QString symbolName(const CarvedItem& item)
{
    switch (group(item.candidate.type)) {
    case CarvedTypeGroup::photo: return QStringLiteral("photo");
    case CarvedTypeGroup::raw: return QStringLiteral("camera.aperture");
    case CarvedTypeGroup::video: return QStringLiteral("film");
    }
    // This fallback covers any value group returns outside the three listed cases.
    return QStringLiteral("photo");
}

QString accessibilityText(const CarvedItem& item)
{
    // Name, type and size always appear. Date, camera, damage and duration follow in that fixed
    // order, each only when present.
    QStringList parts{QString::fromStdString(item.displayName), QString::fromStdString(item.typeLabel()),
                      Fmt::bytes(item.candidate.length)};
    if (item.captureDate)
        parts << QString::fromStdString(ResultsCalendar::taken(*item.captureDate));
    if (item.cameraModel)
        parts << QString::fromStdString(*item.cameraModel);
    if (item.candidate.confidence == Confidence::partial)
        parts << QStringLiteral("partly damaged");
    if (item.durationSeconds)
        parts << Fmt::clock(*item.durationSeconds) + QStringLiteral(" long");
    return parts.join(QStringLiteral(", "));
}

QPixmap fill(const QImage& image, QSizeF size, qreal devicePixelRatio)
{
    // The target size is in device pixels. For example, 120x90 at a ratio of 2 gives 240x180.
    const QSize pixels = (size * devicePixelRatio).toSize();
    // A null image or a zero-sized target returns a null pixmap, and paint then draws the
    // placeholder instead.
    if (image.isNull() || pixels.isEmpty())
        return {};
    // Scaling by expanding covers the target, and the centred crop trims the overflow. For
    // example, a 400x200 image for a 240x180 target scales to 360x180 and is cropped starting at x
    // = 60.
    QImage scaled = image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2, pixels.width(),
                     pixels.height());
    // Rounded once here rather than clipped on every paint: an antialiased clip path costs more than the
    // rest of a tile.
    QImage rounded(pixels, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    {
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(scaled.copy(crop)));
        // The radius is multiplied by the ratio because this painter works in device pixels.
        painter.drawPath(continuousRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), kThumbnailRadius * devicePixelRatio));
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(rounded));
    // Setting the ratio makes the pixmap draw at the logical size the caller asked for.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QPixmap placeholder(const QString& symbol, QSizeF size, qreal devicePixelRatio)
{
    const QSize pixels = (size * devicePixelRatio).toSize();
    if (pixels.isEmpty())
        return {};
    QPixmap pixmap(pixels);
    // The ratio is set before the painter opens, so the drawing below uses logical coordinates,
    // unlike fill.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), size);
    painter.fillPath(continuousRoundedRect(box, kThumbnailRadius), Palette::panel());
    const qreal side = Symbol::side(Glyph::tile());
    Symbol::paint(painter, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), symbol,
                  Glyph::tile(), Palette::ink3());
    return pixmap;
}

Caption caption(const CarvedItem& item, qreal width)
{
    const QFontMetricsF metrics(Typeface::fileName());
    Caption lines;
    // Records the name, length and width the lines were made for, so a cached caption can be
    // checked against the current item and width.
    lines.displayName = item.displayName;
    lines.length = item.candidate.length;
    lines.width = width;
    // Middle elision keeps both the start of the name and its extension visible.
    lines.name.setText(metrics.elidedText(QString::fromStdString(item.displayName), Qt::ElideMiddle, width));
    lines.size.setText(Fmt::bytes(item.candidate.length));
    for (QStaticText* line : {&lines.name, &lines.size}) {
        line->setTextFormat(Qt::PlainText);
        // Preparing with the same font paint uses lets drawStaticText reuse the prepared layout.
        line->prepare(QTransform(), Typeface::fileName());
    }
    return lines;
}

void paint(QPainter& painter, const QRectF& tile, qreal thumbnailHeight, const CarvedItem& item, const QPixmap& image,
           const Caption& caption, qreal selected, bool focused)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF thumbnail(tile.left(), tile.top(), tile.width(), thumbnailHeight);
    if (!image.isNull()) {
        // The pixmap is drawn unscaled at the top-left, so it must already be thumbnail-sized, as
        // fill makes it.
        painter.drawPixmap(thumbnail.topLeft(), image);
    } else {
        painter.fillPath(continuousRoundedRect(thumbnail, kThumbnailRadius), Palette::panel());
        const qreal side = Symbol::side(Glyph::tile());
        Symbol::paint(painter, QRectF(thumbnail.center().x() - side / 2, thumbnail.center().y() - side / 2, side, side),
                      symbolName(item), Glyph::tile(), Palette::ink3());
    }

    qreal x = thumbnail.left() + kInset;
    for (const Badge& badge : badges(item)) {
        const QSizeF size = badgeSize(badge);
        paintBadge(painter, QRectF(QPointF(x, thumbnail.bottom() - kInset - size.height()), size), badge);
        // Badges run rightward from the bottom-left corner, with a 4-point gap between them.
        x += size.width() + kBadgeGap;
    }
    if (selected > 0)
        paintCheck(painter, thumbnail, selected);

    // The ring's outer edge lies 2.5 points outside the thumbnail; the stroke runs inward from it. While the
    // selection changes, the accent ring cross-fades with the focus ring (or with none).
    const QRectF ringEdge = thumbnail.adjusted(-2.5, -2.5, 2.5, 2.5);
    const qreal accent = std::clamp(selected, 0.0, 1.0);
    // The focus ring fades out as the accent ring fades in. For example, a progress of 0.3 draws
    // the focus ring at 0.7 opacity and the accent ring at 0.3.
    if (focused && accent < 1) {
        painter.setOpacity(1 - accent);
        paintInnerRing(painter, ringEdge, 10.5, Palette::highlightRing(), 2.0);
    }
    if (accent > 0) {
        painter.setOpacity(accent);
        paintInnerRing(painter, ringEdge, 10.5, Palette::accent(), 2.5);
    }
    painter.setOpacity(1);

    const QFont font = Typeface::fileName();
    const qreal lineHeight = QFontMetricsF(font).height();
    // The name sits 6 points below the thumbnail, and the size sits one line height plus 2 below
    // the name.
    const QPointF nameAt(tile.left(), thumbnail.bottom() + 6);
    painter.setFont(font);
    painter.setPen(Palette::ink2());
    painter.drawStaticText(nameAt, caption.name);
    painter.setPen(Palette::ink3());
    painter.drawStaticText(nameAt + QPointF(0, lineHeight + 2), caption.size);
    painter.restore();
}

}
