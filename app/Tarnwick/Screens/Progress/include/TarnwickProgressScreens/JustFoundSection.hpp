#pragma once

#include "ThumbnailKit/StripFeeder.hpp"

#include <QHash>
#include <QPixmap>
#include <QUuid>
#include <QWidget>

#include <vector>

namespace tarnwick {

class AppModel;
class ElidedLine;

/// One tile of the just-found strip: the find's preview cropped to 4 : 3, or a symbol for its kind.
class JustFoundTileView : public QWidget {
    Q_OBJECT

public:
    /// Makes the tile's pixmap here, on the GUI thread, from the image the thumbnail service decoded.
    JustFoundTileView(const JustFoundTile& tile, QWidget* parent = nullptr);

    const QUuid& tileID() const { return m_id; }
    bool hasImage() const { return !m_pixmap.isNull(); }
    /// "film" for videos, "photo" for everything else; empty when the tile has an image.
    QString symbolName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QUuid m_id;
    CarvedType m_type;
    QPixmap m_pixmap;
};

/// The "Just found" heading and one row of the newest tiles, newest first, as many as the width allows,
/// with placeholders in the slots no tile fills yet.
class JustFoundSection : public QWidget {
    Q_OBJECT

public:
    explicit JustFoundSection(AppModel& model, QWidget* parent = nullptr);

    /// The tile views in slot order.
    std::vector<JustFoundTileView*> tileViews() const;
    /// Slots of the current width that no tile fills.
    int placeholderCount() const;
    ElidedLine& note() const { return *m_note; }

private:
    class Strip;

    AppModel& m_model;
    Strip* m_strip = nullptr;
    ElidedLine* m_note = nullptr;
};

}
