#pragma once

#include "Model/CarvedItem.hpp"

#include <QPixmap>
#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace tarnwick {

/// One find of the results grid, painted: a 4:3 thumbnail or the symbol of the find's kind, badges for a
/// video's length and for partial damage, a check mark while selected, a ring for selection or keyboard
/// focus, and the name and size underneath.
namespace ResultTile {

/// A small label over the thumbnail.
struct Badge {
    QString text;
    /// A symbol name, or empty.
    QString symbol;
    bool operator==(const Badge&) const = default;
};

/// The video badge (duration or "Video"), then "Partial" for a partly damaged find.
std::vector<Badge> badges(const CarvedItem& item);
/// "photo", "camera.aperture" or "film": what stands in for a thumbnail not at hand.
QString symbolName(const CarvedItem& item);
/// Name, type, size, date, camera, damage and length, as far as known, joined by ", ".
QString accessibilityText(const CarvedItem& item);

/// Draws the tile into `tile` (the whole tile), with `thumbnailHeight` for the image box. `image` is drawn
/// to fill the box, cropped; a null one shows the symbol. `selected` runs from 0 (not selected) to 1
/// (selected), in between while the selection animates; the spring may carry it a little past 1.
void paint(QPainter& painter, const QRectF& tile, qreal thumbnailHeight, const CarvedItem& item, const QPixmap& image,
           qreal selected, bool focused);

/// The image scaled to fill `size` (cropped to it) at `devicePixelRatio`; what paint() expects.
QPixmap fill(const QImage& image, QSizeF size, qreal devicePixelRatio);

}

}
