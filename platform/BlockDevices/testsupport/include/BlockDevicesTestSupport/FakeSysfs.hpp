#pragma once

#include "BlockDevices/BlockDevices.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

/// A throw-away sysfs tree, udev database and mount table shaped like the kernel's, for one test.
class FakeSysfs {
public:
    struct Disk {
        std::string name;
        /// Path of the parent device below devices/, e.g. a USB interface's SCSI device.
        std::string devicePath;
        DeviceNumber number;
        std::int64_t sectors = 0;
        std::int64_t logicalBlockSize = 512;
        bool removable = false;
        std::optional<std::string> vendor;
        std::optional<std::string> model;
        std::optional<std::string> mmcType;
        std::optional<std::string> mmcName;
    };

    explicit FakeSysfs(const std::filesystem::path& folder);
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    void addDisk(const Disk& disk);
    void addPartition(const std::string& disk, const std::string& name, DeviceNumber number, std::int64_t sectors);
    /// A mapped device (crypt, LVM, RAID) stacked on the named devices.
    void addHolder(const std::string& name, DeviceNumber number, const std::vector<std::string>& slaves,
        std::int64_t sectors = 2048);
    void setUdev(const std::string& name, const std::map<std::string, std::string>& properties);
    /// Mount table lines as /proc/self/mountinfo has them, from (device number, source, target, fs type, options).
    struct Mount {
        DeviceNumber number;
        std::string source;
        std::string target;
        std::string fsType = "vfat";
        std::string options = "rw";
    };
    void setMounts(const std::vector<Mount>& mounts);

    BlockDeviceRoots roots() const;
    const std::filesystem::path& folder() const { return m_folder; }

    /// Ready-made shapes of common disks; numbers and names are the caller's.
    static Disk usbStick(const std::string& name, DeviceNumber number, std::int64_t sectors);
    static Disk sdCardOnMmc(const std::string& name, DeviceNumber number, std::int64_t sectors);
    static Disk internalNvme(const std::string& name, DeviceNumber number, std::int64_t sectors);
    static Disk loopDevice(const std::string& name, DeviceNumber number, std::int64_t sectors);

private:
    std::filesystem::path devicePathOf(const std::string& name) const;
    void linkDevice(const std::string& name, const std::filesystem::path& folder, DeviceNumber number, bool whole);

    std::filesystem::path m_folder;
    std::map<std::string, std::filesystem::path> m_devices;
    std::map<std::string, DeviceNumber> m_numbers;
};

}
