#pragma once

#include "Model/CarvedItem.hpp"

#include <QTableView>

#include <vector>

namespace tarnwick {

class AppModel;
class ResultsTableModel;

/// The visible finds as a sortable table. Its row selection is the app model's recovery selection (finds
/// the filters hide keep theirs); a double click or Return previews a row.
class ResultsTable final : public QTableView {
    Q_OBJECT

public:
    explicit ResultsTable(AppModel& model, QWidget* parent = nullptr);

    /// The finds to show; they must stay valid until the next call.
    void setItems(const std::vector<const CarvedItem*>& items);
    ResultsTableModel* tableModel() const { return m_table; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    /// Selects the rows of the app model's selection.
    void showSelection();
    /// Writes the rows the user selected into the app model's selection.
    void takeSelection();
    void preview(const QModelIndex& index);

    AppModel& m_model;
    ResultsTableModel* m_table = nullptr;
    bool m_showing = false;
    bool m_taking = false;
};

}
