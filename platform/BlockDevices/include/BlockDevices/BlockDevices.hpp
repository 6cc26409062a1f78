#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

/// Where the facts about block devices are read from; tests point these at fixture trees.
struct BlockDeviceRoots {
    std::filesystem::path sysfs = "/sys";
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    /// Folder of udev database files ("b<major>:<minor>", lines "E:KEY=VALUE"); empty asks libudev.
    std::filesystem::path udevData;
};

enum class BlockBus { unknown, usb, mmc, nvme, ata, scsi, virtio, firewire, virtualDevice };

struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

/// What sysfs tells about one whole disk or partition.
struct BlockDeviceFacts {
    std::string name;
    DeviceNumber number;
    /// sysfs counts 512-byte units whatever the device's block size; 0 when unreadable.
    std::int64_t sizeBytes = 0;
    std::optional<std::int64_t> logicalBlockSize;
    bool removableFlag = false;
    BlockBus bus = BlockBus::unknown;
    /// "SD", "MMC" or "SDIO" for cards on an MMC host.
    std::optional<std::string> mmcType;
    std::optional<std::string> vendor;
    std::optional<std::string> model;
};

struct MountEntry {
    std::string source;
    std::string target;
    std::string fsType;
    DeviceNumber number;
    bool readOnly = false;
};

using UdevProperties = std::map<std::string, std::string>;

/// Block devices of this machine from sysfs, udev and the mount table. Never throws; missing or unreadable
/// facts read as absent. Names from outside are checked with isKernelDeviceName before they touch a path.
class BlockDevices {
public:
    explicit BlockDevices(BlockDeviceRoots roots = {});

    const BlockDeviceRoots& roots() const { return m_roots; }

    /// A name the kernel could give a block device: letters, digits, '-' and '_', starting with a letter,
    /// at most 32 characters. Rejects "/", "..", control characters and everything else.
    static bool isKernelDeviceName(std::string_view name);

    /// Whole disks in name order.
    std::vector<std::string> wholeDiskNames() const;
    bool isWholeDisk(std::string_view name) const;
    bool isPartition(std::string_view name) const;
    std::optional<BlockDeviceFacts> facts(std::string_view name) const;

    /// Partitions of a whole disk, in name order.
    std::vector<std::string> partitions(std::string_view wholeDisk) const;

    /// Devices stacked directly on this one (an unlocked encrypted partition's mapping, LVM, RAID).
    std::vector<std::string> holders(std::string_view name) const;

    /// The whole disks a device lies on: itself for a whole disk, the parent of a partition, and for a
    /// mapped or RAID device the whole disks beneath its slaves.
    std::vector<std::string> wholeDisksOf(DeviceNumber number) const;

    /// The mount table in its own order; empty when it cannot be read.
    std::vector<MountEntry> mounts() const;

    /// Mount paths of the file systems on a whole disk (directly, on a partition, or through a holder),
    /// in mount-table order. Mounts are matched by device number, never by name.
    std::vector<std::string> mountPoints(std::string_view wholeDisk) const;
    std::vector<MountEntry> mountsOf(std::string_view device) const;

    UdevProperties udevProperties(std::string_view name) const;

    /// The whole disk holding a path's file system; nothing when it lies on no disk or on several.
    std::optional<std::string> wholeDiskForPath(const std::filesystem::path& path) const;

private:
    std::optional<std::filesystem::path> deviceFolder(std::string_view name) const;
    std::optional<DeviceNumber> numberOf(std::string_view name) const;
    std::vector<std::string> wholeDisksOfDevice(const std::filesystem::path& folder, int depth) const;
    std::vector<std::string> mountDisks(const MountEntry& mount) const;

    BlockDeviceRoots m_roots;
};

}
