#pragma once

#include "AppModel/LoadRequest.hpp"
#include "DesignWidgets/PaintedElements.hpp"
#include "Model/ResultsQuery.hpp"
#include "ResultsScreen/GridLayout.hpp"
#include "ResultsScreen/ResultTile.hpp"

#include <QAbstractScrollArea>
#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <optional>
#include <vector>

namespace tarnwick {

class AppModel;

/// The finds of the results screen as a scrolling grid of tiles grouped by capture day. It paints only
/// the headers and tiles in view and loads thumbnails only for the tiles in view. Arrow keys move a focus
/// ring from tile to tile across days, Return picks the focused find for recovery or drops it, Space
/// opens it in Quick Look; a click picks a tile, a double click previews it.
class ResultsGrid final : public QAbstractScrollArea, public PaintedElements {
    Q_OBJECT

public:
    enum class Key { left, right, up, down, space, returnKey };

    explicit ResultsGrid(AppModel& model, QWidget* parent = nullptr);

    /// The day sections to show; they must stay valid until the next call (the results screen keeps them).
    void setSections(const std::vector<DaySection>& sections);
    const std::vector<DaySection>& sections() const { return *m_sections; }

    /// The grid's reaction to one key press; false when it was not for the grid.
    bool handle(Key key);

    const std::optional<QUuid>& focusedID() const { return m_focusedID; }
    /// Whether the grid has the keyboard, so that the focused tile shows its ring.
    bool hasKeyFocus() const { return hasFocus(); }
    const GridLayout& layout() const { return m_layout; }
    /// The first section and index of the find with this identifier.
    std::optional<GridPosition> position(const QUuid& id) const;
    /// The tile's rectangle in viewport coordinates.
    QRect tileRectInView(GridPosition position) const;
    /// The "Select day" or "Clear day" link of a section, in viewport coordinates.
    QRect dayLinkRectInView(std::size_t section) const;
    /// "Select day", or "Clear day" when every find of the day is selected.
    QString dayLinkText(std::size_t section) const;
    /// The section's date as its header shows it, or "No date".
    QString dayTitle(std::size_t section) const;
    /// Whether every find of the section is picked for recovery.
    bool isDaySelected(std::size_t section) const;
    /// What the day link does: picks every find of the day, or drops them all when all are picked.
    void toggleDay(std::size_t section);
    /// What a click on a tile does once it is known not to be a double click.
    void toggleTile(const QUuid& id);
    /// What a double click on a tile does: previews its find.
    void openTile(const QUuid& id);
    /// Finds whose thumbnail load runs now.
    int loadsRunning() const { return static_cast<int>(m_requests.size()); }
    /// The tiles in view, in reading order.
    std::vector<GridPosition> tilesInView() const;
    const CarvedItem* itemAt(GridPosition position) const;
    /// Whether the find is picked for recovery.
    bool isSelected(const QUuid& id) const;
    /// How selected the find's tile is drawn: 0 or 1, in between while its selection animates.
    qreal selectionProgress(const QUuid& id) const;
    /// Finds whose tile's selection animates now.
    int selectionMotions() const { return static_cast<int>(m_motions.size()); }

    std::vector<PaintedElement> paintedElements() const override;
    void doPaintedElementAction(const QString& key, const QString& action) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void relayout();
    void paintHeader(QPainter& painter, std::size_t section, const QRectF& rect);
    QPixmap thumbnailFor(const CarvedItem& item, QSizeF size);
    const ResultTile::Caption& captionFor(const CarvedItem& item, qreal width);
    void scheduleLoads();
    /// Starts loads for the tiles in view and cancels those of tiles that left it.
    void loadVisible();
    void scrollToShow(GridPosition position);
    QString subtitle(std::size_t section);
    QRectF linkRect(std::size_t section) const;
    void tap(GridPosition position);
    void selectionChanged();
    void stepMotions();

    AppModel& m_model;
    const std::vector<DaySection>* m_sections;
    std::vector<DaySection> m_none;
    GridLayout m_layout;
    std::vector<std::optional<QString>> m_subtitles;
    std::optional<QUuid> m_focusedID;

    /// What each tile in view loaded itself; none until its load returns.
    QHash<QUuid, std::optional<QImage>> m_loaded;
    QHash<QUuid, LoadRequest> m_requests;
    struct Scaled {
        QPixmap pixmap;
        qint64 source = 0;
    };
    /// Thumbnails scaled to the tile, by find; rebuilt when the image or the tile size changes.
    QCache<QUuid, Scaled> m_pixmaps{400};
    /// Name and size lines of the tiles painted lately.
    QCache<QUuid, ResultTile::Caption> m_captions{400};
    /// Boxes of tiles whose picture is not at hand, by symbol, size and colours.
    QHash<QString, QPixmap> m_placeholders;
    bool m_loadsPending = false;

    /// A single click waits out the double-click interval, so that a double click only previews.
    QTimer m_clickTimer;
    std::optional<QUuid> m_pendingTap;

    struct SelectionMotion {
        qint64 startMs = 0;
        qreal from = 0;
        qreal to = 1;
    };
    /// Only tiles in view whose selection changed recently; entries go when their spring settles.
    QHash<QUuid, SelectionMotion> m_motions;
    QSet<QUuid> m_shownSelection;
    QElapsedTimer m_motionClock;
    /// Repaints while any motion runs.
    QTimer m_motionTimer;
};

}
