/*
 * Builds the source screen's button row and keeps it in step with the app model: a disk image
 * button, a spinner, Open last scan, and the primary button. Each of six model signals reruns
 * refresh. refresh retitles and enables the primary button and shows the spinner while a device is
 * being prepared. It shows Open last scan only for a selected drive with a saved scan while
 * imaging first is off. Clicks call the model directly; the primary button reads the selection
 * again at the moment of the press.
 */
#include "SourceScreen/ActionRow.hpp"

#include "AppModel/AppModel.hpp"
#include "Model/ScanSource.hpp"
#include "ScreenLook.hpp"
#include "Spinner.hpp"

#include <QHBoxLayout>
#include <QPushButton>

namespace tarnwick {

ActionRow::ActionRow(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_image = sourcelook::solidButton(
        QStringLiteral("Scan a disk image file\u2026"), TarnwickButtonStyle::Kind::plainCard, ControlSize::regular, this);
    // The tooltip names the shortcut; this row does not bind it.
    m_image->setToolTip(QStringLiteral("Ctrl+O"));
    row->addWidget(m_image, 0, Qt::AlignVCenter);
    // The expanding spacer pushes the spinner and the last two buttons to the right edge.
    row->addItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_spinner = new Spinner(this);
    m_spinner->setAccessibleName(QStringLiteral("Opening the drive"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_openLast = sourcelook::solidButton(
        QStringLiteral("Open last scan"), TarnwickButtonStyle::Kind::plainCard, ControlSize::large, this);
    row->addWidget(m_openLast, 0, Qt::AlignVCenter);
    m_primary = sourcelook::solidButton(QStringLiteral("Scan"), TarnwickButtonStyle::Kind::amber, ControlSize::large, this);
    row->addWidget(m_primary, 0, Qt::AlignVCenter);

    connect(m_image, &QPushButton::clicked, this, [this] { m_model.openDiskImage(); });
    // Reopens the drive recorded at the last refresh; with no drive selected, the click does
    // nothing.
    connect(m_openLast, &QPushButton::clicked, this, [this] {
        if (m_shownDisk)
            m_model.resumeDeviceScan(*m_shownDisk);
    });
    connect(m_primary, &QPushButton::clicked, this, &ActionRow::startPrimary);

    // All six signals share one signature, so one loop connects each of them to refresh.
    for (auto signal : {&AppModel::devicesChanged, &AppModel::driveDescriptionsChanged, &AppModel::savedScansChanged,
             &AppModel::selectedDiskIDChanged, &AppModel::makeImageFirstChanged, &AppModel::isPreparingDeviceChanged})
        connect(&model, signal, this, &ActionRow::refresh);
    refresh();
}

QWidget* ActionRow::spinner() const
{
    return m_spinner;
}

QString ActionRow::primaryTitle(const std::optional<DiskInfo>& selected, bool makeImageFirst)
{
    if (!selected)
        return QStringLiteral("Scan");
    // For example, "Image Card sdb…" when imaging first, otherwise "Scan Card sdb".
    QString name = QString::fromStdString(displayName(*selected));
    if (makeImageFirst)
        return QStringLiteral("Image ") + name + QStringLiteral("\u2026");
    return QStringLiteral("Scan ") + name;
}

std::optional<DriveDescription> ActionRow::selectedDiskDescription(const AppModel& model)
{
    // With no drive selected, there is no description to find.
    if (!model.selectedDiskID())
        return std::nullopt;
    auto found = model.driveDescriptions().find(*model.selectedDiskID());
    if (found == model.driveDescriptions().end())
        return std::nullopt;
    return found->second;
}

void ActionRow::refresh()
{
    std::optional<DiskInfo> selected = m_model.selectedDisk();
    m_shownDisk = selected;
    const bool preparing = m_model.isPreparingDevice();
    std::optional<DriveDescription> description = selectedDiskDescription(m_model);

    m_primary->setText(primaryTitle(selected, m_model.makeImageFirst()));
    // Disabled with no selection, while a device is being prepared, or when the description marks
    // the drive encrypted; a drive with no description stays enabled.
    m_primary->setEnabled(selected && !preparing && !(description && description->isEncrypted));
    m_spinner->setVisible(preparing);
    // Saved scans are keyed by the disk's identityKey, not by its BSD name.
    const bool hasSavedScan = selected && m_model.savedScans().contains(identityKey(*selected));
    m_openLast->setVisible(hasSavedScan && !m_model.makeImageFirst());
    // While a device is being prepared, the button stays visible but cannot be pressed.
    m_openLast->setEnabled(!preparing);
}

void ActionRow::pressPrimary()
{
    // click() emits clicked, which reaches startPrimary; a disabled button ignores the press, as
    // Return does.
    if (m_primary->isEnabled())
        m_primary->click();
}

void ActionRow::startPrimary()
{
    // The drive selected at the moment of the press, not when the row was built.
    std::optional<DiskInfo> selected = m_model.selectedDisk();
    // No drive is selected at the press, so nothing starts.
    if (!selected)
        return;
    if (m_model.makeImageFirst())
        m_model.imageDevice(*selected);
    else
        m_model.startDeviceScan(*selected);
}

}
