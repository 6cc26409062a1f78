#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwick {

class AppModel;

/// Takes the place of the grid or table when no find is visible, and says why: nothing found (yet), or
/// filters that hide every find, with a button that clears the filters but not the two switches.
class EmptyResults final : public QWidget {
    Q_OBJECT

public:
    explicit EmptyResults(AppModel& model, QWidget* parent = nullptr);

    QString text() const;
    QString symbolName() const { return m_symbolName; }
    QPushButton* clearFiltersButton() const { return m_clear; }

private:
    void refresh();

    AppModel& m_model;
    QString m_symbolName;
    QLabel* m_symbol = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_clear = nullptr;
};

}
