#pragma once

#include "Model/ResultsQuery.hpp"

#include <QRectF>
#include <QUuid>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

/// A find's place in the grid: its day section and its index within that day.
struct GridPosition {
    std::size_t section = 0;
    std::size_t index = 0;
    bool operator==(const GridPosition&) const = default;
};

/// Where the grid puts day headers and tiles: every tile the same size, each day starting on a new row.
/// Section tops are prefix sums, so finding what a rectangle shows is a binary search, whatever the number
/// of finds.
class GridLayout {
public:
    static constexpr qreal kSpacing = 14;
    static constexpr qreal kInsetX = 22;
    static constexpr qreal kInsetTop = 18;
    static constexpr qreal kInsetBottom = 18;
    static constexpr qreal kMinTileWidth = 150;
    /// Between the thumbnail and the name, and between the two text lines.
    static constexpr qreal kTextGap = 6;
    static constexpr qreal kLineGap = 2;

    /// max(2, ⌊(width − 44 + 14) ÷ 164⌋).
    static int columnCount(qreal width);

    /// Lays out `sections` in `width`; `headerHeight` and `lineHeight` are those of the day title row and of
    /// one line of tile text.
    void layOut(const std::vector<DaySection>& sections, qreal width, qreal headerHeight, qreal lineHeight);

    int columns() const { return m_columns; }
    qreal tileWidth() const { return m_tileWidth; }
    qreal thumbnailHeight() const { return m_tileWidth * 3 / 4; }
    qreal tileHeight() const { return thumbnailHeight() + kTextGap + m_lineHeight * 2 + kLineGap; }
    qreal headerHeight() const { return m_headerHeight; }
    qreal lineHeight() const { return m_lineHeight; }
    qreal contentHeight() const { return m_contentHeight; }
    std::size_t sectionCount() const { return m_sectionTops.empty() ? 0 : m_sectionTops.size() - 1; }

    QRectF headerRect(std::size_t section) const;
    /// The whole tile: thumbnail and the two lines under it.
    QRectF tileRect(GridPosition position) const;
    QRectF thumbnailRect(GridPosition position) const;

    /// The sections that reach into [top, bottom), as a half-open range.
    std::pair<std::size_t, std::size_t> sectionsIn(qreal top, qreal bottom) const;
    /// The rows of tiles of `section` that reach into [top, bottom), as a half-open range.
    std::pair<std::size_t, std::size_t> rowsIn(std::size_t section, qreal top, qreal bottom) const;
    std::optional<GridPosition> tileAt(QPointF point) const;
    std::optional<std::size_t> headerAt(QPointF point) const;

    /// Where Up or Down moves the focus from `from`: the same column a row up or down, across day
    /// boundaries; the day's last find when the row below is shorter; the same find at the grid's ends.
    static GridPosition vertical(const std::vector<DaySection>& sections, GridPosition from, int columns, bool up);

private:
    qreal rowsHeight(std::size_t count) const;

    int m_columns = 2;
    qreal m_tileWidth = kMinTileWidth;
    qreal m_headerHeight = 0;
    qreal m_lineHeight = 0;
    qreal m_contentHeight = 0;
    /// Top of each section's header, and one more entry: where a next section would start.
    std::vector<qreal> m_sectionTops;
    std::vector<std::size_t> m_sectionSizes;
};

}
