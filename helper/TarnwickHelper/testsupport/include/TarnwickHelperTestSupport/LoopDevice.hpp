#pragma once

#include "TarnwickHelperTestSupport/HelperProcess.hpp"

#include <BlockDevices/BlockDevices.hpp>
#include <BlockDevicesTestSupport/FakeSysfs.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick::testing {

/// Runs a shell command with its stderr dropped; its stdout without trailing blanks and newlines.
std::string runCommand(const std::string& command, int& status);

/// A loop device over a backing file, detached again at the end; `valid()` is false where the kernel or
/// the user's rights do not allow one.
class LoopDevice {
public:
    LoopDevice(const std::filesystem::path& backing, int sectorSize);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool valid() const { return !m_path.empty(); }
    std::string name() const { return std::filesystem::path(m_path).filename().string(); }
    const std::string& path() const { return m_path; }
    DeviceNumber number() const { return m_number; }
    /// Bytes the device has delivered since it was attached, from its own statistics; -1 when unknown.
    std::int64_t bytesRead() const;

private:
    void detach();

    std::string m_path;
    DeviceNumber m_number;
};

/// A file system mounted for a test and detached again at the end, whoever unmounted it meanwhile; declare
/// it after its loop device so that it goes first.
class MountedFileSystem {
public:
    MountedFileSystem(const std::string& device, const std::filesystem::path& target, const std::string& type);
    ~MountedFileSystem();
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;
    bool valid() const { return m_mounted; }

private:
    std::filesystem::path m_target;
    bool m_mounted = false;
};

/// The built helper serving `loop` as a USB stick of `sizeBytes`: a fixture sysfs in `folder`/fixture
/// describes the disk, the real /dev holds its node and the helper runs in `folder`/run. With
/// `systemMounts` the helper reads the system's mount table instead of the fixture's empty one.
class LoopDiskHelper {
public:
    LoopDiskHelper(const std::filesystem::path& folder, const LoopDevice& loop, std::int64_t sizeBytes,
        std::int64_t logicalBlockSize = 512, bool systemMounts = false);

    FakeSysfs& sysfs() { return m_sysfs; }
    HelperProcess& helper() { return *m_helper; }

private:
    FakeSysfs m_sysfs;
    // Started once the fixture is complete.
    std::optional<HelperProcess> m_helper;
};

}
