#pragma once

#include "AppModel/LoadRequest.hpp"
#include "DesignWidgets/PaintedElements.hpp"
#include "Model/CarvedItem.hpp"

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QUuid>

#include <optional>
#include <vector>

class QVariantAnimation;

namespace tarnwick {

class AppModel;

/// The row of small thumbnails under the preview stage, the current find ringed and kept in the middle. Only
/// tiles near the visible part are painted and load thumbnails (from the model's shared cache first); a
/// tile that scrolls away cancels its load. A click reports the tile's find.
class FilmStrip : public QAbstractScrollArea, public PaintedElements {
    Q_OBJECT
public:
    static constexpr int kHeight = 89;
    static constexpr int kTileWidth = 76;
    static constexpr int kTileHeight = 57;
    static constexpr int kSpacing = 8;
    static constexpr int kSidePadding = 18;
    static constexpr int kTopPadding = 12;

    explicit FilmStrip(AppModel& model, QWidget* parent = nullptr);
    ~FilmStrip() override;

    /// The finds and the current one; a changed current find scrolls to the centre (animated unless first
    /// shown or motion is reduced).
    void setOrder(std::vector<CarvedItem> order, std::optional<QUuid> currentID);

    /// The tile rectangle of position `index` in viewport coordinates.
    QRect tileRect(qsizetype index) const;
    qsizetype tileCount() const { return static_cast<qsizetype>(m_order.size()); }
    /// Positions of the tiles with a load under way.
    int loadsInFlight() const { return static_cast<int>(m_requests.size()); }
    /// The position of the current find, if it is among the finds.
    std::optional<qsizetype> currentIndex() const;

    /// Each tile near the view as a button named after its find, the current one selected.
    std::vector<PaintedElement> paintedElements() const override;
    void doPaintedElementAction(const QString& key, const QString& action) override;

signals:
    void selected(const QUuid& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void updateScrollRange();
    void scrollToCurrent(bool animated);
    void loadVisibleTiles();
    std::pair<qsizetype, qsizetype> visibleRange() const;
    int contentWidth() const;

    AppModel& m_model;
    std::vector<CarvedItem> m_order;
    std::optional<QUuid> m_currentID;
    QHash<QUuid, QPixmap> m_images;
    QHash<QUuid, LoadRequest> m_requests;
    QVariantAnimation* m_animation = nullptr;
    bool m_shownOnce = false;
};

}
