#pragma once

#include "Model/CarvedItem.hpp"

#include <QAbstractTableModel>
#include <QUuid>

#include <vector>

namespace tarnwick {

/// The visible finds as rows of six columns (Name, Type, Date, Camera, Size, Quality), sorted by a list
/// of column keys: the first decides, later ones break its ties, and the finds' own order breaks the rest.
class ResultsTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name, type, date, camera, size, quality };
    static constexpr int kColumns = 6;
    struct SortKey {
        Column column;
        Qt::SortOrder order;
        bool operator==(const SortKey&) const = default;
    };

    /// The find of a row, as a role of column 0's index.
    static constexpr int kItemRole = Qt::UserRole + 1;

    explicit ResultsTableModel(QObject* parent = nullptr);

    /// The finds to show; they must stay valid until the next call.
    void setItems(const std::vector<const CarvedItem*>& items);
    /// When `items` are the finds shown now and their rows are still in sort order (finds enriched in place),
    /// tells the views their cells changed and returns true; otherwise changes nothing and returns false.
    bool refreshInPlace(const std::vector<const CarvedItem*>& items);
    const CarvedItem* itemAt(int row) const { return m_rows[static_cast<std::size_t>(row)]; }
    /// The row of the find with this identifier, or -1.
    int rowOf(const QUuid& id) const;

    const std::vector<SortKey>& sortOrder() const { return m_sortOrder; }
    /// Makes `column` the leading key in `order`; the earlier keys follow it.
    void sort(int column, Qt::SortOrder order) override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    /// "Intact", "Partial" or "Unreadable".
    static QString qualityLabel(Confidence confidence);
    /// The cell's text as the table shows it.
    static QString cellText(const CarvedItem& item, Column column);

private:
    void resort();
    bool rowBefore(const CarvedItem* a, const CarvedItem* b) const;

    std::vector<const CarvedItem*> m_items;
    std::vector<const CarvedItem*> m_rows;
    std::vector<SortKey> m_sortOrder{{date, Qt::DescendingOrder}};
};

}
