/*
 * Turns the grid's painted days and tiles into accessible elements and carries out their actions.
 * Each element gets a key: "day:N" and "link:N" for section N's heading and its select link, or
 * "tile:" plus the find's identifier without braces. doGridElementAction parses these keys back,
 * and announceTileSelection rebuilds the same tile key.
 */
#include "GridAccessibility.hpp"

#include "ResultsScreen/ResultTile.hpp"
#include "ResultsScreen/ResultsGrid.hpp"

#include <QAccessibleActionInterface>
#include <QScrollBar>
#include <QUuid>
#include <QWidget>

namespace tarnwick {

namespace {

const QString kPreviewAction = QStringLiteral("Preview");

QString tileKey(const QUuid& id)
{
    return QStringLiteral("tile:") + id.toString(QUuid::WithoutBraces);
}

QString headingKey(std::size_t section)
{
    return QStringLiteral("day:") + QString::number(section);
}

QString linkKey(std::size_t section)
{
    return QStringLiteral("link:") + QString::number(section);
}

// Rectangles arrive in viewport coordinates; only the top-left corner is mapped to global screen
// coordinates, and the size stays as is.
QRect onScreen(const ResultsGrid& grid, const QRect& inView)
{
    return QRect(grid.viewport()->mapToGlobal(inView.topLeft()), inView.size());
}

}

std::vector<PaintedElement> gridElements(const ResultsGrid& grid)
{
    std::vector<PaintedElement> elements;
    const std::vector<GridPosition> tiles = grid.tilesInView();
    const qreal top = grid.verticalScrollBar()->value();
    // One iterator walks the tiles in view across the whole section loop, so they must come
    // grouped by section in the same ascending order as these sections.
    auto [first, last] = grid.layout().sectionsIn(top, top + grid.viewport()->height());
    auto tile = tiles.begin();
    for (std::size_t section = first; section < last; ++section) {
        const QRectF header = grid.layout().headerRect(section).translated(0, -top);
        // The header is shifted into viewport coordinates and listed only while part of it lies
        // below the viewport's top edge; a section whose header has scrolled off still lists its
        // tiles.
        if (header.bottom() > 0) {
            const QString title = grid.dayTitle(section);
            PaintedElement heading {headingKey(section), QAccessible::Heading, title, {},
                onScreen(grid, header.toAlignedRect()), {}, {}};
            PaintedElement link {linkKey(section), QAccessible::Link,
                (grid.isDaySelected(section) ? QStringLiteral("Clear ") : QStringLiteral("Select all of ")) + title,
                {}, onScreen(grid, grid.dayLinkRectInView(section)), {},
                {QAccessibleActionInterface::pressAction()}};
            link.state.focusable = true;
            elements.push_back(std::move(heading));
            elements.push_back(std::move(link));
        }
        for (; tile != tiles.end() && tile->section == section; ++tile) {
            const CarvedItem& item = *grid.itemAt(*tile);
            PaintedElement button {tileKey(item.id), QAccessible::Button, ResultTile::accessibilityText(item),
                QStringLiteral("Toggles this file for recovery"), onScreen(grid, grid.tileRectInView(*tile)), {},
                {QAccessibleActionInterface::pressAction(), kPreviewAction}};
            button.state.focusable = true;
            button.state.focused = grid.hasKeyFocus() && grid.focusedID() == item.id;
            button.state.selectable = true;
            button.state.selected = grid.isSelected(item.id);
            elements.push_back(std::move(button));
        }
    }
    return elements;
}

void doGridElementAction(ResultsGrid& grid, const QString& key, const QString& action)
{
    if (key.startsWith(QStringLiteral("link:"))) {
        // A number that does not parse gives 0; the bounds check ignores sections that no longer
        // exist.
        const std::size_t section = key.section(':', 1).toULongLong();
        if (section < grid.sections().size())
            grid.toggleDay(section);
        return;
    }
    // Heading keys have no action and stop here.
    if (!key.startsWith(QStringLiteral("tile:")))
        return;
    const QUuid id(key.section(':', 1));
    // An identifier no longer in the grid does nothing.
    if (!grid.position(id))
        return;
    // Only "Preview" opens the tile; the press action and any other name toggle its selection.
    if (action == kPreviewAction)
        grid.openTile(id);
    else
        grid.toggleTile(id);
}

void announceTileSelection(ResultsGrid& grid, const QUuid& id)
{
    // Only the selected flag is set, marking which part of the state changed.
    QAccessible::State changed;
    changed.selected = true;
    announcePaintedElementState(grid, tileKey(id), changed);
}

}
