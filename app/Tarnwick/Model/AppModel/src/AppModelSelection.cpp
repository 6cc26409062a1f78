/*
 * Handles the selection of finds, a full reset of the model back to the source stage, and a rescan
 * of the current source.
 */
#include "AppModel/AppModel.hpp"

#include "Model/ScanDatabase.hpp"
#include "System/SleepBlocker.hpp"

namespace tarnwick {

void AppModel::toggle(const QUuid& id)
{
    // remove reports false when the id was absent, and in that case the id is added instead.
    if (!m_selection.remove(id))
        m_selection.insert(id);
    emit selectionChanged();
}

// Returns the selected finds in the order of m_items. Selected ids with no matching find are
// skipped.
std::vector<CarvedItem> AppModel::selectedItems() const
{
    std::vector<CarvedItem> selected;
    for (const CarvedItem& item : m_items) {
        if (m_selection.contains(item.id))
            selected.push_back(item);
    }
    return selected;
}

void AppModel::reset()
{
    // Stops recovery, scanning and imaging before any state is cleared.
    abandonRecovery();
    cancelScanTask();
    dropImagingRun();
    startNewGeneration();
    m_isScanRunning = false;
    emit isScanRunningChanged();
    m_isPaused = false;
    emit isPausedChanged();
    m_justFound.clear();
    emit justFoundChanged();
    setPreviewItemID(std::nullopt);
    clearPreviewCache();
    m_names.removeAll();
    closeOpenDevice();
    m_sleepBlocker->end(SleepBlocker::Run::scan);
    m_sleepBlocker->end(SleepBlocker::Run::imaging);
    setReaders(nullptr);

    m_restoredAt.reset();
    emit restoredAtChanged();
    setSource(std::nullopt);
    replaceItems({});
    setSelection({});
    m_progress.reset();
    emit progressChanged();
    setImaging(std::nullopt);
    setLastImagingResult(std::nullopt);
    showError(std::nullopt);
    setStage(Stage::source);
    refreshDevices();
}

void AppModel::rescanCurrentSource()
{
    if (!m_source)
        return;
    // An image file simply scans again; the existing comment explains why the stored scan is kept
    // for now.
    if (const auto* image = std::get_if<DiskImageSource>(&*m_source)) {
        // The new scan replaces the stored one under the same key once it begins.
        startScan(image->url);
        return;
    }
    const DiskInfo disk = std::get<DiskInfo>(*m_source);
    const std::string key = identityKey(disk);
    // For a disk, the stored scan and its saved-scans entry are removed before the new scan
    // starts.
    database().deleteScan(key);
    if (m_savedScans.erase(key) > 0)
        emit savedScansChanged();
    // The held handle, reader and finds stay until the new scan begins, so a refused gate loses nothing.
    startDeviceScan(disk);
}

}
