#pragma once

#include "AppModel/RecoveryTypes.hpp"

#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace tarnwick {

class AppModel;
class Desktop;
class PhotoStack;

/// The main window's content after a recovery run: a few of the recovered photos, what was saved where,
/// the counts, and ways to the folder, the report and back to the results.
class DoneView : public QWidget {
    Q_OBJECT

public:
    /// `desktop` reveals the folder and opens the report; without one, the session's desktop.
    DoneView(AppModel& model, RecoveryOutcome outcome, bool animatesStack = true, QWidget* parent = nullptr,
             std::shared_ptr<Desktop> desktop = {});
    ~DoneView() override;

    const RecoveryOutcome& outcome() const { return m_outcome; }
    PhotoStack& photoStack() const { return *m_stack; }

    /// "Your memories are back.", "Nothing could be saved.", or "Recovery stopped." for a run stopped
    /// before it tried every find.
    static QString headline(const RecoveryOutcome& outcome);
    /// "Saved to <folder>, <how they are arranged>." with the folder shown below `home`.
    static QString savedToLine(const RecoveryOutcome& outcome, const QString& home);
    /// How many finds a stopped run left untried; empty for a run that tried them all.
    static QString stoppedNote(const RecoveryOutcome& outcome);
    /// Which report could not be written and what to do about it; empty when both were written.
    static QString reportsNote(const RecoveryOutcome& outcome);

private:
    void revealFolder();
    void openReport();
    void backToResults();
    Desktop& desktop();

    AppModel& m_model;
    RecoveryOutcome m_outcome;
    std::shared_ptr<Desktop> m_desktop;
    PhotoStack* m_stack = nullptr;
};

}
