/*
 * Keeps the list of external drives and their saved scans current, and picks a drive for the user.
 * Enumeration runs on a detached thread through the injected drive source. Its result comes back
 * via hop(), and requests made while one is running are coalesced into a single follow-up run. New
 * disk lists, descriptions and saved-scan maps emit their signals only when they differ from what
 * is held. setDevices() then keeps or replaces the selected disk.
 */
#include "AppModel/AppModel.hpp"

#include "Model/ScanDatabase.hpp"

#include <HelperProtocol/DiskEnumeration.hpp>

#include <algorithm>
#include <thread>

namespace tarnwick {

// The default drive source lists whole external disks and describes each one, keyed by its
// bsdName.
AppModel::Dependencies::DriveListing AppModel::systemDrives()
{
    Dependencies::DriveListing listing;
    listing.disks = DiskEnumeration().listWholeExternalDisks();
    DriveProbe probe;
    for (const DiskInfo& disk : listing.disks)
        listing.descriptions.emplace(disk.bsdName, probe.describe(disk));
    return listing;
}

void AppModel::setHelperState(HelperClient::HelperState state)
{
    m_helperState = std::move(state);
    emit helperStateChanged();
}

// At most one enumeration runs at a time. Any number of requests during a run only set
// m_wantsEnumeration, so finishEnumeration() starts exactly one more run.
void AppModel::refreshDevices()
{
    // Reading the state never registers: registering belongs to opening a device.
    setHelperState(m_helper->currentState());
    refreshSavedScans();
    if (m_isEnumerating) {
        m_wantsEnumeration = true;
        return;
    }
    startEnumeration();
}

void AppModel::startEnumeration()
{
    m_isEnumerating = true;
    m_wantsEnumeration = false;
    // Left to finish on its own: the lifeline drops its result when the model is gone.
    std::thread([source = m_driveSource, lifeline = m_lifeline] {
        Dependencies::DriveListing listing = source();
        hop(lifeline, [listing = std::move(listing)](AppModel& model) mutable {
            model.finishEnumeration(std::move(listing));
        });
    }).detach();
}

void AppModel::finishEnumeration(Dependencies::DriveListing listing)
{
    m_isEnumerating = false;
    setDevices(std::move(listing.disks), std::move(listing.descriptions));
    if (m_wantsEnumeration)
        startEnumeration();
}

// Expects newest-first input. try_emplace keeps the first meta seen for each key, so the newest
// scan of each card wins and later duplicates are ignored.
std::map<std::string, SavedScanMeta> AppModel::latestByKey(std::vector<SavedScanMeta> newestFirst)
{
    std::map<std::string, SavedScanMeta> scans;
    for (SavedScanMeta& meta : newestFirst)
        scans.try_emplace(meta.identityKey, std::move(meta));
    return scans;
}

void AppModel::refreshSavedScans()
{
    // Runs on every drive-list tick; an unchanged list must not rebuild the drive cards under a running spring.
    std::map<std::string, SavedScanMeta> scans = latestByKey(database().allMeta());
    if (scans == m_savedScans)
        return;
    m_savedScans = std::move(scans);
    emit savedScansChanged();
}

// A listed selection is kept. Otherwise the first unencrypted SD card is chosen, falling back to
// the first unencrypted disk. For example, with [sdb: an encrypted SD card, sdc: USB, sdd: SD],
// the choice is sdd. If every disk is encrypted or the list is empty, the selection is cleared.
void AppModel::setDevices(std::vector<DiskInfo> disks, std::map<std::string, DriveDescription> descriptions)
{
    if (disks != m_devices) {
        m_devices = disks;
        emit devicesChanged();
    }
    if (descriptions != m_driveDescriptions) {
        m_driveDescriptions = descriptions;
        emit driveDescriptionsChanged();
    }
    // A chosen drive stays chosen while it is listed, whatever its description says.
    if (m_selectedDiskID
        && std::ranges::any_of(disks, [&](const DiskInfo& disk) { return disk.bsdName == *m_selectedDiskID; }))
        return;

    auto isEncrypted = [&](const DiskInfo& disk) {
        auto found = descriptions.find(disk.bsdName);
        return found != descriptions.end() && found->second.isEncrypted;
    };
    auto isSdCard = [&](const DiskInfo& disk) {
        auto found = descriptions.find(disk.bsdName);
        return found != descriptions.end() && found->second.media == DriveDescription::Media::sdCard;
    };
    std::optional<std::string> choice;
    for (const DiskInfo& disk : disks) {
        if (isEncrypted(disk))
            continue;
        if (isSdCard(disk)) {
            choice = disk.bsdName;
            break;
        }
        if (!choice)
            choice = disk.bsdName;
    }
    setSelectedDiskID(std::move(choice));
}

// Returns nothing when the selected id is not in the current device list, even if an id is set.
std::optional<DiskInfo> AppModel::selectedDisk() const
{
    if (!m_selectedDiskID)
        return std::nullopt;
    for (const DiskInfo& disk : m_devices) {
        if (disk.bsdName == *m_selectedDiskID)
            return disk;
    }
    return std::nullopt;
}

}
