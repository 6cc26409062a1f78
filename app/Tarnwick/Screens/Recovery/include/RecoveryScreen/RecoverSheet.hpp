#pragma once

#include "Model/CarvedItem.hpp"
#include "System/RecoveryGuard.hpp"

#include <QAbstractButton>
#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace tarnwick {

class AppModel;
class CheckRow;
class FilledSegmentedControl;
class ProgressBar;

/// The card in the recover sheet that shows where the copies go and the free space there; a click opens
/// the folder chooser of the app model.
class DestinationCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit DestinationCard(AppModel& model, QWidget* parent = nullptr);
    QString pathText() const { return m_path; }
    QString freeText() const { return m_free; }
    QSize sizeHint() const override;
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    AppModel& m_model;
    QString m_path;
    QString m_free;
};

/// The modal sheet that confirms a recovery of a fixed list of finds: how much, where to, how arranged, and
/// whether the destination passes the checks; then the run's progress with Stop. It cannot be dismissed
/// while a recovery runs; the done screen replaces it when the run ends.
class RecoverSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    /// How often the open sheet looks again at the destination's disk and free space.
    static constexpr int kRecheckInterval = 2000;

    RecoverSheet(AppModel& model, std::vector<CarvedItem> items, QWidget* parent = nullptr);

    const std::vector<CarvedItem>& items() const { return m_items; }

    /// "Recover 1 file", "Recover 12 files"
    QString titleText() const;
    /// Bytes to write and the counts by kind: "12.3 MB · 12 photos, 3 RAW, 1 video".
    QString summary(std::int64_t bytes) const;
    QString driveCheckText(const RecoveryGuard::Decision& decision) const;
    QString spaceCheckText(std::int64_t bytes, const RecoveryGuard::Decision& decision) const;
    /// "Recovering 3 of 12 files…"
    static QString progressText(std::int64_t done, std::int64_t total);
    /// Shown once every file is copied, while the destination drive still takes them.
    static inline const QString kFlushingText = QStringLiteral("Writing the last files to the drive\u2026");

    bool isRecovering() const;
    DestinationCard& destinationCard() const { return *m_destination; }
    FilledSegmentedControl& layoutControl() const { return *m_layout; }
    const std::vector<CheckRow*>& checkRows() const { return m_checks; }
    QLabel* statusText() const { return m_statusText; }
    QLabel* dangerText() const { return m_danger; }
    ProgressBar* progressBar() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* recoverButton() const { return m_recover; }
    QPushButton* stopButton() const { return m_stop; }

signals:
    /// Cancel (or Escape) before a recovery: the results screen closes the sheet.
    void closeRequested();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    std::int64_t bytes() const;

    AppModel& m_model;
    std::vector<CarvedItem> m_items;
    QLabel* m_title = nullptr;
    QLabel* m_summary = nullptr;
    DestinationCard* m_destination = nullptr;
    FilledSegmentedControl* m_layout = nullptr;
    std::vector<CheckRow*> m_checks;
    QWidget* m_status = nullptr;
    QLabel* m_statusText = nullptr;
    ProgressBar* m_progress = nullptr;
    QLabel* m_danger = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_recover = nullptr;
    QPushButton* m_stop = nullptr;
    QTimer* m_recheck = nullptr;
};

}
