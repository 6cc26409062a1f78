#include "GridAccessibility.hpp"

#include "ResultsScreen/ResultTile.hpp"
#include "ResultsScreen/ResultsGrid.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace tarnwick {

namespace {

std::optional<int> indexInView(const ResultsGrid& grid, const QUuid& id)
{
    const std::vector<GridPosition> tiles = grid.tilesInView();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (grid.itemAt(tiles[i])->id == id)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

/// A painted tile has no object of its own: it stands for whichever tile in view shows its find.
class TileAccessible final : public QAccessibleInterface {
public:
    TileAccessible(ResultsGrid* grid, const QUuid& id) : m_grid(grid), m_id(id) {}

    const QUuid& id() const { return m_id; }

    bool isValid() const override { return position().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_grid ? m_grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_grid ? QAccessible::queryAccessibleInterface(m_grid.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        std::optional<GridPosition> at = position();
        if (kind != QAccessible::Name || !at)
            return {};
        return ResultTile::accessibilityText(*m_grid->itemAt(*at));
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        std::optional<GridPosition> at = position();
        if (!at)
            return {};
        const QRect tile = m_grid->tileRectInView(*at);
        return QRect(m_grid->viewport()->mapToGlobal(tile.topLeft()), tile.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!position()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = m_grid->isSelected(m_id);
        state.focusable = true;
        state.focused = m_grid->hasKeyFocus() && m_grid->focusedID() == m_id;
        return state;
    }

private:
    std::optional<GridPosition> position() const
    {
        if (!m_grid)
            return std::nullopt;
        for (GridPosition at : m_grid->tilesInView()) {
            if (m_grid->itemAt(at)->id == m_id)
                return at;
        }
        return std::nullopt;
    }

    QPointer<ResultsGrid> m_grid;
    QUuid m_id;
};

/// The grid as a list whose children are the tiles in view; tiles out of view are not exposed, as they are
/// not painted either.
class GridAccessible final : public QAccessibleWidget {
public:
    explicit GridAccessible(ResultsGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_tiles)) {
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return static_cast<int>(grid()->tilesInView().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const std::vector<GridPosition> tiles = grid()->tilesInView();
        if (index < 0 || static_cast<std::size_t>(index) >= tiles.size())
            return nullptr;
        return tile(grid()->itemAt(tiles[static_cast<std::size_t>(index)])->id, tiles.size());
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* tile = dynamic_cast<const TileAccessible*>(child);
        return tile ? indexInView(*grid(), tile->id()).value_or(-1) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint point = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        const std::vector<GridPosition> tiles = grid()->tilesInView();
        for (GridPosition at : tiles) {
            if (grid()->tileRectInView(at).contains(point))
                return tile(grid()->itemAt(at)->id, tiles.size());
        }
        return nullptr;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        return state;
    }

private:
    ResultsGrid* grid() const { return static_cast<ResultsGrid*>(widget()); }

    QAccessibleInterface* tile(const QUuid& id, std::size_t inView) const
    {
        if (auto known = m_tiles.constFind(id); known != m_tiles.constEnd()) {
            if (QAccessibleInterface* existing = QAccessible::accessibleInterface(*known))
                return existing;
        }
        // Tiles scrolled away are let go, so that the registry stays about the size of a screenful.
        if (static_cast<std::size_t>(m_tiles.size()) > 2 * inView + 32) {
            for (auto entry = m_tiles.begin(); entry != m_tiles.end();) {
                if (indexInView(*grid(), entry.key())) {
                    ++entry;
                    continue;
                }
                if (QAccessible::accessibleInterface(entry.value()))
                    QAccessible::deleteAccessibleInterface(entry.value());
                entry = m_tiles.erase(entry);
            }
        }
        auto* created = new TileAccessible(grid(), id);
        m_tiles.insert(id, QAccessible::registerAccessibleInterface(created));
        return created;
    }

    mutable QHash<QUuid, QAccessible::Id> m_tiles;
};

QAccessibleInterface* gridFactory(const QString&, QObject* object)
{
    if (auto* grid = qobject_cast<ResultsGrid*>(object))
        return new GridAccessible(grid);
    return nullptr;
}

}

void installGridAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void announceTileSelection(ResultsGrid& grid, const QUuid& id)
{
    if (!QAccessible::isActive())
        return;
    std::optional<int> index = indexInView(grid, id);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&grid);
    QAccessibleInterface* tile = list && index ? list->child(*index) : nullptr;
    if (!tile)
        return;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent event(tile, changed);
    QAccessible::updateAccessibility(&event);
}

}
