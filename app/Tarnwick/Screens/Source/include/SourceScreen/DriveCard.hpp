#pragma once

#include "Device/DriveDescription.hpp"
#include "HelperProtocol/DiskInfo.hpp"
#include "Model/SavedScan.hpp"

#include <QAbstractButton>
#include <QDateTime>
#include <QVariantAnimation>

#include <optional>

class QLabel;

namespace tarnwick {

class AppModel;

/// One whole external disk as a selectable card: what it is, whether a scan of it is saved, and whether it is
/// encrypted. Pressing it selects the drive in the app model; it is never disabled.
class DriveCard final : public QAbstractButton {
    Q_OBJECT

public:
    explicit DriveCard(AppModel& model, QWidget* parent = nullptr);

    /// Shows `disk` with what the model knows of it; `now` dates the saved scan.
    void setContent(const DiskInfo& disk, std::optional<DriveDescription> description,
        std::optional<SavedScanMeta> savedScan, const QDateTime& now);
    /// The selected look, reached with the selection spring when `animated`.
    void setSelectedCard(bool selected, bool animated);

    const DiskInfo& disk() const { return m_disk; }
    bool isSelectedCard() const { return m_selected; }
    /// How far the card shows as selected, 0 to 1: the spring's progress.
    double selectionProgress() const { return m_progress; }

    /// The description's subtitle, else the disk's detail line.
    static QString subtitleFor(const DiskInfo& disk, const std::optional<DriveDescription>& description);
    /// The third line, when one applies: the encryption warning, else the saved scan's date.
    static std::optional<QString> statusFor(const std::optional<DriveDescription>& description,
        const std::optional<SavedScanMeta>& savedScan, const QDateTime& now);
    /// What assistive technology reads for the card.
    static QString accessibilityTextFor(const DiskInfo& disk, const std::optional<DriveDescription>& description,
        const std::optional<SavedScanMeta>& savedScan, const QDateTime& now);

signals:
    /// The selected look moved; the column repaints the card's shadow.
    void elevationChanged();
    /// Brackets the card's write of the selected drive: true before it, false after.
    void selecting(bool underway);
    /// Up or Down on a focused card: the neighbour in that direction should take over.
    void stepRequested(int direction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& position) const override;
    /// A press selects through the model; it never toggles the card by itself.
    void nextCheckState() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void select();

    AppModel& m_model;
    DiskInfo m_disk;
    bool m_isEncrypted = false;
    bool m_selected = false;
    double m_progress = 0;
    QVariantAnimation m_animation;
    QString m_symbol;

    QWidget* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QWidget* m_pill = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_status = nullptr;
    QWidget* m_statusSymbol = nullptr;
    QLabel* m_statusText = nullptr;
    QLabel* m_capacity = nullptr;
};

/// Shown in place of the drive list while no whole external disk is connected.
class NoDrivesCard final : public QWidget {
    Q_OBJECT

public:
    explicit NoDrivesCard(QWidget* parent = nullptr);

    static constexpr int kVerticalPadding = 28;
    /// The space above the illustration and below the texts; kVerticalPadding unless the window is short.
    void setVerticalPadding(int points);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}
