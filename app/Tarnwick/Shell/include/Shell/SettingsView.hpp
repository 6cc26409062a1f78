#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tarnwick {

class AppModel;
class Updater;

/// The settings window's content: the user's four lasting choices. The first three live in the app model, which
/// stores each change at once; the fourth in the update checker. Nothing here stores anything itself.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    SettingsView(AppModel& model, Updater& updater, QWidget* parent = nullptr);

    QCheckBox* showJustFoundToggle() const { return m_showJustFound; }
    QComboBox* layoutPicker() const { return m_layout; }
    /// The save folder as shown, before any eliding.
    QString saveToText() const;
    /// The save folder as drawn at the present width: its start cut off when it does not fit.
    QString shownSaveToText() const;
    QPushButton* changeButton() const { return m_change; }
    QCheckBox* automaticChecksToggle() const { return m_automaticChecks; }

private:
    void refresh();

    AppModel& m_model;
    Updater& m_updater;
    QCheckBox* m_showJustFound = nullptr;
    QComboBox* m_layout = nullptr;
    QLabel* m_saveTo = nullptr;
    QPushButton* m_change = nullptr;
    QCheckBox* m_automaticChecks = nullptr;
};

}
