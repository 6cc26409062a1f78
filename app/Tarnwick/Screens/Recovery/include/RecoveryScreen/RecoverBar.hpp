#pragma once

#include "Model/CarvedItem.hpp"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;

namespace tarnwick {

class AppModel;
class ElidedLine;

/// The strip along the bottom of the results screen: what a recovery would take now (the selected finds, or
/// every shown find when none is selected), "Select all" and "Clear", a hint, and the button that asks for
/// the recover sheet. It keeps no state: it redraws from the model on every change.
class RecoverBar : public QWidget {
    Q_OBJECT
public:
    explicit RecoverBar(AppModel& model, QWidget* parent = nullptr);

    /// The identifiers of the finds the results screen shows now, after its filters. Only identifiers are
    /// kept, so that a search keystroke over many finds costs no copies of them.
    void setVisibleIds(std::vector<QUuid> visible);

    /// The counts line as plain text.
    QString countsText() const;
    ElidedLine& countsLine() const { return *m_counts; }
    QString hintText() const;
    QPushButton* selectAllButton() const { return m_selectAll; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* recoverButton() const { return m_recover; }

    /// "Recover 1 file…", "Recover 1,204 files…"
    static QString recoverLabel(std::size_t targets);

signals:
    void recoverRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void selectAll();

    AppModel& m_model;
    std::vector<QUuid> m_visible;
    ElidedLine* m_counts = nullptr;
    QLabel* m_hint = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_recover = nullptr;
};

}
