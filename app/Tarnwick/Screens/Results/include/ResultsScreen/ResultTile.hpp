#pragma once

#include "Model/CarvedItem.hpp"

#include <QPixmap>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <string>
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

/// The name and size lines under a tile, laid out once for a tile width: painting them again shapes no text.
struct Caption {
    QStaticText name;
    QStaticText size;
    /// What the lines were made from; a find renamed in place or a new width needs new lines.
    std::string displayName;
    std::int64_t length = 0;
    qreal width = 0;

    bool shows(const CarvedItem& item, qreal tileWidth) const
    {
        return width == tileWidth && length == item.candidate.length && displayName == item.displayName;
    }
};
/// The name, cut in the middle to `width`, and the size.
Caption caption(const CarvedItem& item, qreal width);

/// Draws the tile into `tile` (the whole tile), with `thumbnailHeight` for the image box. `image` comes from
/// fill() and is drawn as it is; a null one shows the symbol. `selected` runs from 0 (not selected) to 1
/// (selected), in between while the selection animates; the spring may carry it a little past 1.
void paint(QPainter& painter, const QRectF& tile, qreal thumbnailHeight, const CarvedItem& item, const QPixmap& image,
           const Caption& caption, qreal selected, bool focused);

/// The image scaled to fill `size` (cropped to it) at `devicePixelRatio`, its corners already rounded like
/// the thumbnail box's, so that a tile is painted without clipping.
QPixmap fill(const QImage& image, QSizeF size, qreal devicePixelRatio);
/// The box of a tile without its picture: the panel colour with the symbol of the find's kind (symbolName())
/// in its middle, in the current appearance; paint() draws it like a picture.
QPixmap placeholder(const QString& symbol, QSizeF size, qreal devicePixelRatio);

}

}
