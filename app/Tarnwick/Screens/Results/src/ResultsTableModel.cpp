/*
 * Table model behind the results list. It keeps the finds as handed in (m_items) and a sorted copy
 * (m_rows) that every row number refers to. Sorting has several keys: each sort call moves the
 * clicked column to the front of m_sortOrder, and resort stable-sorts a fresh copy of m_items by
 * those keys in turn, so earlier clicks break ties. sort keeps persistent indexes such as the
 * view's selection and current cell on the same finds by remembering the find behind each one and
 * looking up its new row by id. refreshInPlace lets a caller skip a reset while the list and its
 * order still hold.
 */
#include "ResultsScreen/ResultsTableModel.hpp"

#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Model/ResultsCalendar.hpp"

#include <QFont>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <limits>
#include <numeric>

namespace tarnwick {

namespace {

// Kept in Column order; headerData indexes it by section, so its length must match kColumns.
constexpr std::string_view kTitles[] = {"Name", "Type", "Date", "Camera", "Size", "Quality"};

// A find without a date sorts as the earliest date there is.
double sortDate(const CarvedItem& item)
{
    // Minus infinity sorts undated finds last under the table's descending date order; a NaN date
    // is folded in as well, because NaN compares false both ways and would break the sort's
    // ordering.
    if (!item.captureDate || std::isnan(item.captureDate->sinceReference))
        return -std::numeric_limits<double>::infinity();
    return item.captureDate->sinceReference;
}

std::string_view cameraSortKey(const CarvedItem& item)
{
    // A missing camera gives an empty view, which is less than any named camera and equal to an
    // empty one, so ascending order puts these finds first.
    return item.cameraModel ? std::string_view(*item.cameraModel) : std::string_view();
}

// Texts compare by their UTF-8 bytes, which order as their Unicode scalars do: no locale, no case folding.
// Type codes order alike in either case, and "Intact" < "Partial" < "Unreadable" follows the enumeration.
int compare(const CarvedItem& a, const CarvedItem& b, ResultsTableModel::Column column)
{
    // Three-way result built from operator< alone: -1, 1, or 0 when neither is less, and 0 lets
    // rowBefore move on to the next key.
    auto three = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
    case ResultsTableModel::name: return three(std::string_view(a.displayName), std::string_view(b.displayName));
    case ResultsTableModel::type: return three(rawValue(a.candidate.type), rawValue(b.candidate.type));
    case ResultsTableModel::date: return three(sortDate(a), sortDate(b));
    case ResultsTableModel::camera: return three(cameraSortKey(a), cameraSortKey(b));
    case ResultsTableModel::size: return three(a.candidate.length, b.candidate.length);
    case ResultsTableModel::quality:
        return three(static_cast<int>(a.candidate.confidence), static_cast<int>(b.candidate.confidence));

    }
    // Reached only for a value outside the enumeration; a 0 means such a key never decides an
    // order.
    return 0;
}

}

ResultsTableModel::ResultsTableModel(QObject* parent) : QAbstractTableModel(parent) { }

QString ResultsTableModel::qualityLabel(Confidence confidence)
{
    switch (confidence) {
    case Confidence::intact: return QStringLiteral("Intact");
    case Confidence::partial: return QStringLiteral("Partial");
    case Confidence::unreadable: return QStringLiteral("Unreadable");
    }
    return QString();
}

QString ResultsTableModel::cellText(const CarvedItem& item, Column column)
{
    switch (column) {
    case name: return QString::fromStdString(item.displayName);
    case type: return QString::fromStdString(item.typeLabel());
    case date:
        return item.captureDate ? QString::fromStdString(ResultsCalendar::listDate(*item.captureDate)) : QStringLiteral("—");
    case camera: return item.cameraModel ? QString::fromStdString(*item.cameraModel) : QStringLiteral("—");
    case size: return Fmt::bytes(item.candidate.length);
    case quality: return qualityLabel(item.candidate.confidence);
    }
    return QString();
}

void ResultsTableModel::setItems(const std::vector<const CarvedItem*>& items)
{
    beginResetModel();
    m_items = items;
    resort();
    endResetModel();
}

void ResultsTableModel::sort(int column, Qt::SortOrder order)
{
    // Out-of-range columns, negative ones included, are ignored and leave the sort keys as they
    // were.
    if (column < 0 || column >= columnCount())
        return;
    const auto key = static_cast<Column>(column);
    // A column appears at most once in the keys. With [date descending], a click on Size ascending
    // gives [size ascending, date descending]: equal sizes fall back to newest first.
    std::erase_if(m_sortOrder, [key](const SortKey& sortKey) { return sortKey.column == key; });
    m_sortOrder.insert(m_sortOrder.begin(), SortKey{key, order});
    // Announced before persistentIndexList is read, so the views have turned their indexes into
    // persistent ones that are reported here.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const CarvedItem*> old;
    old.reserve(static_cast<std::size_t>(before.size()));
    // Rows are about to move, so each persistent index is tied to its find's pointer first.
    for (const QModelIndex& index : before)
        old.push_back(m_rows[static_cast<std::size_t>(index.row())]);
    resort();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(index(rowOf(old[static_cast<std::size_t>(i)]->id), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Lexicographic over the keys: with size descending, a 2 MB find against a 1 MB one gives compare
// 1, so a comes first. All keys equal gives false, and the stable sort then keeps m_items order.
bool ResultsTableModel::rowBefore(const CarvedItem* a, const CarvedItem* b) const
{
    for (const SortKey& key : m_sortOrder) {
        const int order = compare(*a, *b, key.column);
        if (order != 0)
            return key.order == Qt::AscendingOrder ? order < 0 : order > 0;
    }
    return false;
}

void ResultsTableModel::resort()
{
    // Sorting always starts from the handed order, so ties come out the same way on every resort.
    m_rows = m_items;
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](const CarvedItem* a, const CarvedItem* b) { return rowBefore(a, b); });
}

bool ResultsTableModel::refreshInPlace(const std::vector<const CarvedItem*>& items)
{
    // A check in one pass instead of a sort and a reset, which would also drop the view's row layout: while
    // a scan or the thumbnails enrich finds, this runs every few frames over every row.
    if (items != m_items
        || !std::is_sorted(m_rows.begin(), m_rows.end(),
                           [this](const CarvedItem* a, const CarvedItem* b) { return rowBefore(a, b); }))
        return false;
    // With no rows, index(-1, ...) would be invalid, so no change is announced.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
    return true;
}

int ResultsTableModel::rowOf(const QUuid& id) const
{
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row]->id == id)
            return static_cast<int>(row);
    }
    // Callers take -1 as "not shown".
    return -1;
}

int ResultsTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ResultsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ResultsTableModel::data(const QModelIndex& index, int role) const
{
    // Guards against an index kept from before the rows shrank.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CarvedItem& item = *m_rows[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<Column>(index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return cellText(item, column);
    case Qt::FontRole:
        if (column == name)
            return Typeface::fileName();
        if (column == size)
            return Typeface::monoSmall();
        return {};
    // The find's address for delegates; it stays valid only as long as the caller's finds stay
    // where its vector points.
    case kItemRole: return QVariant::fromValue(static_cast<const void*>(&item));
    default: return {};
    }
}

QVariant ResultsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the horizontal header gets titles.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    const std::string_view title = kTitles[section];
    return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

}
