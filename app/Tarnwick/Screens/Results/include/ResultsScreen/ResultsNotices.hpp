#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tarnwick {

class AppModel;
class Pill;
class ProgressBar;

/// The line at the top of the content column: how far a running scan has come (with the way back to its
/// screen and a way to stop it), or after the scan a note on where the finds come from; above either, the
/// app model's error message when it has one. Nothing at all when there is nothing to say.
class ResultsNotices final : public QWidget {
    Q_OBJECT

public:
    explicit ResultsNotices(AppModel& model, QWidget* parent = nullptr);

    /// The after-scan note; nothing when there is nothing to say.
    std::optional<QString> note() const;
    /// How much of the source the running scan has read; 0 before its first report.
    double fraction() const;
    /// The whole percentage of a running scan, rounded down.
    int percent() const;

    bool showsScanBar() const;
    bool showsNote() const;
    bool showsError() const;
    QString pillText() const;
    QString noteText() const;
    QString errorText() const;
    QPushButton* backToProgressButton() const { return m_backToProgress; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* scanAgainButton() const { return m_scanAgain; }

private:
    void refresh();

    AppModel& m_model;
    QWidget* m_errorLine = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_scanBar = nullptr;
    Pill* m_pill = nullptr;
    ProgressBar* m_progress = nullptr;
    QPushButton* m_backToProgress = nullptr;
    QPushButton* m_stop = nullptr;
    QWidget* m_noteLine = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_scanAgain = nullptr;
};

}
