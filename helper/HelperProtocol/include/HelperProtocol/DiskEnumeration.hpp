#pragma once

#include "HelperProtocol/DiskInfo.hpp"

#include <BlockDevices/BlockDevices.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

/// Whole disks as DiskInfo records, from sysfs, udev and the mount table. Stateless; never throws.
class DiskEnumeration {
public:
    explicit DiskEnumeration(BlockDeviceRoots roots = {});

    /// Every eligible whole disk that does not hold "/", in natural name order (sdb2 before sdb10).
    std::vector<DiskInfo> listWholeExternalDisks() const;

    /// One whole disk's record, eligible or not; nothing for a partition or an unknown name.
    std::optional<DiskInfo> describe(std::string_view bsdName) const;

    /// True when a name may name a whole disk: a kernel device name that is not a known partition.
    bool isWholeDiskNameForm(std::string_view bsdName) const;

    static bool backsRootVolume(const DiskInfo& disk);

    /// Case-insensitive order in which runs of digits compare by value.
    static bool naturalLess(std::string_view a, std::string_view b);

    const BlockDevices& devices() const { return m_devices; }

private:
    BlockDevices m_devices;
};

}
