#pragma once

#include "Device/DriveDescription.hpp"
#include "HelperProtocol/DiskInfo.hpp"

#include <QWidget>

#include <optional>

class QPushButton;

namespace tarnwick {

class AppModel;
class Spinner;

/// The row of buttons that start the work: a disk image file, the selected drive's saved scan, and the primary
/// scan or image of the selected drive.
class ActionRow final : public QWidget {
    Q_OBJECT

public:
    explicit ActionRow(AppModel& model, QWidget* parent = nullptr);

    /// "Scan" without a drive, "Image <name>…" when imaging first, else "Scan <name>".
    static QString primaryTitle(const std::optional<DiskInfo>& selected, bool makeImageFirst);
    /// The selected drive's description, when the model has one.
    static std::optional<DriveDescription> selectedDiskDescription(const AppModel& model);

    /// Presses the primary button, as Return does: only while it is enabled.
    void pressPrimary();

    QPushButton* imageButton() const { return m_image; }
    QPushButton* openLastScanButton() const { return m_openLast; }
    QPushButton* primaryButton() const { return m_primary; }
    QWidget* spinner() const;

private:
    void refresh();
    void startPrimary();

    AppModel& m_model;
    QPushButton* m_image = nullptr;
    Spinner* m_spinner = nullptr;
    QPushButton* m_openLast = nullptr;
    QPushButton* m_primary = nullptr;
    /// The drive "Open last scan" reopens: the one selected when the row was last built.
    std::optional<DiskInfo> m_shownDisk;
};

}
