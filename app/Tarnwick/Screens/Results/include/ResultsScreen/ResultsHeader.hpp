#pragma once

#include "ResultsScreen/ResultsView.hpp"

#include <QWidget>

class QToolButton;

namespace tarnwick {

class AppModel;
class FilledSegmentedControl;
class HeaderBar;
class Pill;
class SearchField;

/// The results screen's header bar: the way back to the drive list, the source, the number of all finds,
/// the search field (bound to the app model's search text) and the choice between grid and list.
class ResultsHeader final : public QWidget {
    Q_OBJECT

public:
    explicit ResultsHeader(AppModel& model, QWidget* parent = nullptr);

    /// Shows `mode` as the chosen segment.
    void setViewMode(ResultsView::ViewMode mode);

    QToolButton* backButton() const { return m_back; }
    SearchField* searchField() const { return m_search; }
    /// "1,204 found".
    QString foundText() const;
    FilledSegmentedControl* viewModePicker() const { return m_picker; }

signals:
    /// The user chose a segment.
    void viewModeRequested(ResultsView::ViewMode mode);

private:
    void showFound();
    void showSearch();

    AppModel& m_model;
    HeaderBar* m_bar = nullptr;
    QToolButton* m_back = nullptr;
    Pill* m_found = nullptr;
    SearchField* m_search = nullptr;
    FilledSegmentedControl* m_picker = nullptr;
};

}
