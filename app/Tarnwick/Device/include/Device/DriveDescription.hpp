#pragma once

#include <BlockDevices/BlockDevices.hpp>
#include <HelperProtocol/DiskInfo.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// What kind of drive a whole disk is, how a card is attached, its file system and encryption.
struct DriveDescription {
    enum class Media { sdCard, usbStick, externalSSD, externalDrive };

    Media media = Media::externalDrive;
    std::optional<std::string> bus;
    std::optional<std::string> filesystem;
    bool isEncrypted = false;
    bool canSaveHere = false;

    /// The drive card's second line, e.g. "SD card · USB reader · exFAT".
    std::string subtitle() const;

    bool operator==(const DriveDescription&) const = default;
};

/// Describes disks in the application process from sysfs, udev and the mount table; no device is opened.
class DriveProbe {
public:
    explicit DriveProbe(BlockDeviceRoots roots = {});

    /// Never fails: a disk whose volumes cannot be read is described from its record alone.
    DriveDescription describe(const DiskInfo& disk) const;

    /// Display name of a file system from its type and, without one, its partition's type.
    static std::optional<std::string> filesystemName(const std::optional<std::string>& kind,
        const std::optional<std::string>& content);

private:
    struct Leaf {
        std::optional<std::string> filesystem;
        bool encrypted = false;
        bool mounted = false;
        bool writable = false;
    };
    std::vector<Leaf> leafVolumes(const std::string& wholeDisk) const;

    BlockDevices m_devices;
};

}
