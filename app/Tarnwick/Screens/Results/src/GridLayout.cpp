/*
 * Places the results grid's day sections, headers and tiles for a given width, and maps points and
 * scroll ranges back to sections, rows and tiles. layOut must run first: it fixes the column count
 * and tile width and records each section's top and size, which every other query reads. vertical
 * is static and needs only the sections, for keyboard moves between rows.
 */
#include "ResultsScreen/GridLayout.hpp"

#include <algorithm>
#include <cmath>

namespace tarnwick {

int GridLayout::columnCount(qreal width)
{
    // n tiles and n−1 gaps fit when n·(min tile + spacing) − spacing ≤ width − 2·inset, so adding
    // one spacing to the available width and dividing by tile plus spacing gives the largest n.
    const qreal fit = std::floor((width - 2 * kInsetX + kSpacing) / (kSpacing + kMinTileWidth));
    // At least two columns even when narrow; the cap keeps the int conversion in range for huge
    // widths.
    return fit < 2 ? 2 : static_cast<int>(std::min<qreal>(fit, 10'000));
}

qreal GridLayout::rowsHeight(std::size_t count) const
{
    // Rounds up so a partly filled last row counts: 7 finds in 3 columns take 3 rows.
    const std::size_t rows = (count + static_cast<std::size_t>(m_columns) - 1) / static_cast<std::size_t>(m_columns);
    return static_cast<qreal>(rows) * (tileHeight() + kSpacing);
}

void GridLayout::layOut(const std::vector<DaySection>& sections, qreal width, qreal headerHeight, qreal lineHeight)
{
    m_columns = columnCount(width);
    // Tiles share the width left after insets and gaps evenly, never narrower than 10.
    m_tileWidth = std::max<qreal>(10, (width - 2 * kInsetX - kSpacing * (m_columns - 1)) / m_columns);
    m_headerHeight = headerHeight;
    m_lineHeight = lineHeight;
    m_sectionTops.clear();
    m_sectionSizes.clear();
    // One top per section plus a final entry at the end of the last section, which sectionsIn
    // treats as that section's bottom.
    m_sectionTops.reserve(sections.size() + 1);
    m_sectionSizes.reserve(sections.size());
    qreal y = kInsetTop;
    for (const DaySection& section : sections) {
        m_sectionTops.push_back(y);
        m_sectionSizes.push_back(section.items.size());
        // The header row and every tile row are each followed by the row spacing.
        y += m_headerHeight + kSpacing + rowsHeight(section.items.size());
    }
    m_sectionTops.push_back(y);
    // The last row's trailing spacing gives way to the bottom inset; no sections means no height.
    m_contentHeight = sections.empty() ? 0 : y - kSpacing + kInsetBottom;
}

QRectF GridLayout::headerRect(std::size_t section) const
{
    return QRectF(kInsetX, m_sectionTops[section], m_columns * m_tileWidth + (m_columns - 1) * kSpacing, m_headerHeight);
}

QRectF GridLayout::tileRect(GridPosition position) const
{
    const auto columns = static_cast<std::size_t>(m_columns);
    const std::size_t row = position.index / columns;
    const std::size_t column = position.index % columns;
    const qreal top = m_sectionTops[position.section] + m_headerHeight + kSpacing + row * (tileHeight() + kSpacing);
    return QRectF(kInsetX + column * (m_tileWidth + kSpacing), top, m_tileWidth, tileHeight());
}

QRectF GridLayout::thumbnailRect(GridPosition position) const
{
    QRectF tile = tileRect(position);
    tile.setHeight(thumbnailHeight());
    return tile;
}

std::pair<std::size_t, std::size_t> GridLayout::sectionsIn(qreal top, qreal bottom) const
{
    const std::size_t count = sectionCount();
    if (count == 0)
        return {0, 0};
    // The first section whose next section starts below `top`.
    auto first = std::upper_bound(m_sectionTops.begin() + 1, m_sectionTops.end(), top);
    // Sections starting before `bottom`; the result is the half-open range [begin, end). Tops 10,
    // 110, 260, 400 for three sections with top 120 and bottom 300 give begin 1 and end 3.
    auto last = std::lower_bound(m_sectionTops.begin(), m_sectionTops.end() - 1, bottom);
    const auto begin = static_cast<std::size_t>(first - (m_sectionTops.begin() + 1));
    const auto end = static_cast<std::size_t>(last - m_sectionTops.begin());
    return {std::min(begin, count), std::max(std::min(end, count), std::min(begin, count))};
}

std::pair<std::size_t, std::size_t> GridLayout::rowsIn(std::size_t section, qreal top, qreal bottom) const
{
    const std::size_t rows = (m_sectionSizes[section] + static_cast<std::size_t>(m_columns) - 1) / static_cast<std::size_t>(m_columns);
    const qreal firstTop = m_sectionTops[section] + m_headerHeight + kSpacing;
    const qreal pitch = tileHeight() + kSpacing;
    // The pitch includes the gap below each row, so a y in that gap counts as the row above;
    // tileAt checks the tile's rectangle itself.
    const qreal from = std::floor((top - firstTop) / pitch);
    const qreal to = std::ceil((bottom - firstTop) / pitch);
    const auto begin = static_cast<std::size_t>(std::clamp<qreal>(from, 0, static_cast<qreal>(rows)));
    const auto end = static_cast<std::size_t>(std::clamp<qreal>(to, 0, static_cast<qreal>(rows)));
    return {begin, std::max(begin, end)};
}

std::optional<GridPosition> GridLayout::tileAt(QPointF point) const
{
    auto [first, last] = sectionsIn(point.y(), point.y() + 0.5);
    for (std::size_t section = first; section < last; ++section) {
        auto [rowBegin, rowEnd] = rowsIn(section, point.y(), point.y() + 0.5);
        for (std::size_t row = rowBegin; row < rowEnd; ++row) {
            const qreal column = std::floor((point.x() - kInsetX) / (m_tileWidth + kSpacing));
            if (column < 0 || column >= m_columns)
                continue;
            GridPosition position{section, row * static_cast<std::size_t>(m_columns) + static_cast<std::size_t>(column)};
            // Rejects points past the section's last tile and points in the gaps between tiles.
            if (position.index < m_sectionSizes[section] && tileRect(position).contains(point))
                return position;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> GridLayout::headerAt(QPointF point) const
{
    auto [first, last] = sectionsIn(point.y(), point.y() + 0.5);
    for (std::size_t section = first; section < last; ++section) {
        if (headerRect(section).contains(point))
            return section;
    }
    return std::nullopt;
}

GridPosition GridLayout::vertical(const std::vector<DaySection>& sections, GridPosition from, int columns, bool up)
{
    const auto c = static_cast<std::size_t>(columns);
    const std::size_t s = from.section;
    const std::size_t i = from.index;
    // Expects every section to hold at least one find and `columns` to be positive.
    const std::size_t n = sections[s].items.size();
    const std::size_t column = i % c;
    if (up) {
        if (i >= c)
            return {s, i - c};
        if (s == 0)
            return from;
        const std::size_t p = sections[s - 1].items.size();
        // Lands in the previous section's last row at the same column, or on its last find when
        // that row is shorter: 4 columns, 6 finds there and column 3 give min(5, 7) = 5.
        return {s - 1, std::min(p - 1, (p - 1) / c * c + column)};
    }
    if (i + c < n)
        return {s, i + c};
    const std::size_t lastRow = (n - 1) / c * c;
    // The row below is a shorter last row without this column, so the move goes to the section's
    // last find: with 4 columns and 6 finds, index 3 moves to 5.
    if (i < lastRow)
        return {s, n - 1};
    if (s + 1 == sections.size())
        return from;
    const std::size_t q = sections[s + 1].items.size();
    return {s + 1, std::min(q - 1, column)};
}

}
