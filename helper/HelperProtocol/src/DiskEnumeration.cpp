/*
 * Turns the facts BlockDevices reports into DiskInfo records and filters them into the disks
 * offered for scanning. describe checks that a name is a whole disk, then fetches its facts and
 * mount points. recordFrom derives the media name, protocol, block size and the removable,
 * ejectable and internal flags. listWholeExternalDisks describes each whole-disk name, keeps the
 * eligible ones not mounted at "/", and sorts them with naturalLess. The class holds no state
 * besides its BlockDevices.
 */
#include "HelperProtocol/DiskEnumeration.hpp"

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace {

// Keeps the reported logical block size only when it passes the check. For example, 4096 stays
// 4096, while 520 (not a power of two), 256, 131072 or no value at all become 512.
std::int32_t usableBlockSize(std::optional<std::int64_t> reported)
{
    // Anything but a power of two from 512 to 64 KiB would make the aligned reads nonsense.
    if (!reported || *reported < 512 || *reported > 65536 || (*reported & (*reported - 1)) != 0)
        return 512;
    return static_cast<std::int32_t>(*reported);
}

// Gives the display name for the bus; an unknown bus gets none, so deviceProtocol stays unset.
// "Virtual Interface" is the exact text DiskInfo::isVirtual matches, so the two must stay equal.
std::optional<std::string> protocolName(BlockBus bus)
{
    switch (bus) {
    case BlockBus::usb:
        return "USB";
    case BlockBus::mmc:
        return "Secure Digital";
    case BlockBus::nvme:
        return "NVMe";
    case BlockBus::ata:
        return "SATA";
    case BlockBus::scsi:
        return "SCSI";
    case BlockBus::virtio:
        return "VirtIO";
    case BlockBus::firewire:
        return "FireWire";
    case BlockBus::virtualDevice:
        return "Virtual Interface";
    case BlockBus::unknown:
        break;
    }
    return std::nullopt;
}

DiskInfo recordFrom(const BlockDeviceFacts& facts, std::vector<std::string> mountPoints)
{
    DiskInfo disk;
    disk.bsdName = facts.name;
    disk.sizeBytes = facts.sizeBytes;
    disk.blockSize = usableBlockSize(facts.logicalBlockSize);
    std::string media;
    // Joins whichever of vendor and model are present with one space: vendor V and model M give "V
    // M", and either alone gives just that part. With neither, mediaName stays unset.
    for (const auto& part : {facts.vendor, facts.model}) {
        if (!part)
            continue;
        if (!media.empty())
            media += ' ';
        media += *part;
    }
    if (!media.empty())
        disk.mediaName = media;
    disk.deviceModel = facts.model;
    disk.deviceProtocol = protocolName(facts.bus);
    // Only USB and FireWire count as external. Every other bus, mmc included, is internal, so
    // eligibility for those rests on the removable and ejectable flags.
    bool external = facts.bus == BlockBus::usb || facts.bus == BlockBus::firewire;
    // An SD card in a built-in slot reports removable 0, yet it is the very card users take out;
    // soldered eMMC ("MMC") is not.
    bool card = facts.bus == BlockBus::mmc && facts.mmcType == "SD";
    disk.isRemovable = facts.removableFlag || card;
    // An external disk is therefore always ejectable, and an internal one is ejectable only when
    // removable. An internal SD card becomes removable and ejectable and so eligible, while an
    // internal NVMe disk without the removable flag does not.
    disk.isEjectable = disk.isRemovable || external;
    disk.isInternal = !external;
    disk.mountPoints = std::move(mountPoints);
    return disk;
}

}

DiskEnumeration::DiskEnumeration(BlockDeviceRoots roots) : m_devices(std::move(roots)) { }

std::vector<DiskInfo> DiskEnumeration::listWholeExternalDisks() const
{
    std::vector<DiskInfo> disks;
    // describe checks each name again, so a name that lost whole-disk status or facts since
    // wholeDiskNames listed it is skipped.
    for (const auto& name : m_devices.wholeDiskNames()) {
        auto disk = describe(name);
        if (disk && disk->isEligible() && !backsRootVolume(*disk))
            disks.push_back(std::move(*disk));
    }
    // naturalLess falls back to byte order on ties, so only identical names compare equal; for
    // example, sdb2 sorts before sdb10.
    std::stable_sort(disks.begin(), disks.end(),
        [](const DiskInfo& a, const DiskInfo& b) { return naturalLess(a.bsdName, b.bsdName); });
    return disks;
}

std::optional<DiskInfo> DiskEnumeration::describe(std::string_view bsdName) const
{
    if (!m_devices.isWholeDisk(bsdName))
        return std::nullopt;
    auto facts = m_devices.facts(bsdName);
    if (!facts)
        return std::nullopt;
    return recordFrom(*facts, m_devices.mountPoints(bsdName));
}

// Unlike describe, this reads no device facts: only the name's form and whether BlockDevices knows
// it as a partition.
bool DiskEnumeration::isWholeDiskNameForm(std::string_view bsdName) const
{
    return BlockDevices::isKernelDeviceName(bsdName) && !m_devices.isPartition(bsdName);
}

// Only an exact "/" mount point counts; a disk mounted only at /boot or /home does not back the
// root volume here.
bool DiskEnumeration::backsRootVolume(const DiskInfo& disk)
{
    return std::find(disk.mountPoints.begin(), disk.mountPoints.end(), "/") != disk.mountPoints.end();
}

// Walks both names together. Where both hold a digit, it compares the whole digit runs by value
// without converting them, so long runs cannot overflow. For example, "sdb2" < "sdb10" because run
// "2" is shorter than "10".
bool DiskEnumeration::naturalLess(std::string_view a, std::string_view b)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            auto runA = a.substr(i, endA - i);
            auto runB = b.substr(j, endB - j);
            // Leading zeros are stripped but one digit is always kept, so "007" becomes "7" and
            // "0" stays "0"; runs of equal length then compare as text.
            while (runA.size() > 1 && runA.front() == '0')
                runA.remove_prefix(1);
            while (runB.size() > 1 && runB.front() == '0')
                runB.remove_prefix(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            i = endA;
            j = endB;
            continue;
        }
        // Non-digit characters, or a digit against a non-digit, compare one at a time after
        // lowering case.
        auto lowerA = std::tolower(static_cast<unsigned char>(a[i]));
        auto lowerB = std::tolower(static_cast<unsigned char>(b[j]));
        if (lowerA != lowerB)
            return lowerA < lowerB;
        ++i;
        ++j;
    }
    // When one name runs out first, the shorter leftover is smaller, so "sd" < "sda". A full tie
    // such as "sdb02" against "sdb2", or "SDA" against "sda", falls to plain byte order, so
    // distinct names never compare equal.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

}
