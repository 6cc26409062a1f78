#pragma once

#include "ResultsScreen/ResultsView.hpp"

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace tarnwick {

class AppModel;
class Pill;
class ViewModePicker;

/// The results screen's header bar: the way back to the drive list, the source, the number of all finds,
/// the search field (bound to the app model's search text) and the choice between grid and list.
class ResultsHeader final : public QWidget {
    Q_OBJECT

public:
    explicit ResultsHeader(AppModel& model, QWidget* parent = nullptr);

    /// Shows `mode` as the chosen segment.
    void setViewMode(ResultsView::ViewMode mode);

    QToolButton* backButton() const { return m_back; }
    QLineEdit* searchField() const { return m_search; }
    /// "1,204 found".
    QString foundText() const;
    ViewModePicker* viewModePicker() const { return m_picker; }

signals:
    /// The user chose a segment.
    void viewModeRequested(ResultsView::ViewMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showFound();
    void showSearch();

    AppModel& m_model;
    QToolButton* m_back = nullptr;
    Pill* m_found = nullptr;
    QLineEdit* m_search = nullptr;
    ViewModePicker* m_picker = nullptr;
};

/// Two segments, "Grid" and "List"; a click on the other segment reports it.
class ViewModePicker final : public QWidget {
    Q_OBJECT

public:
    explicit ViewModePicker(QWidget* parent = nullptr);

    ResultsView::ViewMode mode() const { return m_mode; }
    void setMode(ResultsView::ViewMode mode);
    /// The rectangle of a segment, for clicks and tests.
    QRect segmentRect(ResultsView::ViewMode mode) const;

    QSize sizeHint() const override;

signals:
    void modeRequested(ResultsView::ViewMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ResultsView::ViewMode m_mode = ResultsView::ViewMode::grid;
};

}
