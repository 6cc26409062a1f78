#pragma once

class QUuid;

namespace tarnwick {

class ResultsGrid;

/// Lets assistive technology see each tile in view as one selectable item of the grid (once per process).
void installGridAccessibility();
/// Tells assistive technology that the selected state of this tile in view changed.
void announceTileSelection(ResultsGrid& grid, const QUuid& id);

}
