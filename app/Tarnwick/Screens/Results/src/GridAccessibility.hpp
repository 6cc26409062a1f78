#pragma once

#include "DesignWidgets/PaintedElements.hpp"

#include <vector>

class QUuid;

namespace tarnwick {

class ResultsGrid;

/// What assistive technology sees of the grid's view: each day in view as a heading followed by its
/// "Select all of …" or "Clear …" link, and each tile in view as a button that picks its find, with a
/// "Preview" action.
std::vector<PaintedElement> gridElements(const ResultsGrid& grid);
void doGridElementAction(ResultsGrid& grid, const QString& key, const QString& action);
/// Tells assistive technology that the selected state of this tile in view changed.
void announceTileSelection(ResultsGrid& grid, const QUuid& id);

}
