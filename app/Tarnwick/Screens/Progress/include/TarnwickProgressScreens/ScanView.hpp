#pragma once

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace tarnwick {

class AppModel;
class BigNumber;
class ProgressParts;

/// The main window's content while a scan runs or is paused: how far it has come, what it found so far,
/// the just-found strip, and pause, cancel and "Show results so far".
class ScanView : public QWidget {
    Q_OBJECT

public:
    explicit ScanView(AppModel& model, QWidget* parent = nullptr);
    ~ScanView() override;

    /// The share of the source read: 0 without progress or with an empty source, else clamped to 0…1.
    static double fraction(const AppModel& model);

private:
    void refresh();
    void showResultsSoFar();

    AppModel& m_model;
    std::unique_ptr<ProgressParts> m_parts;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_showResultsButton = nullptr;
    QWidget* m_stripSlot = nullptr;
    std::vector<BigNumber*> m_tallies;
};

}
