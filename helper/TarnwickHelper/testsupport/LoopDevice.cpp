/*
 * Sets up and tears down real loop devices and mounts for helper tests, and starts the helper
 * against one loop device that a fixture sysfs describes. LoopDevice shells out to losetup and
 * stays invalid unless it runs as root and gets a block device; MountedFileSystem unmounts only
 * what is still mounted; LoopDiskHelper builds the fixture before starting the helper.
 */
#include "TarnwickHelperTestSupport/LoopDevice.hpp"

#include <cstdio>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarnwick::testing {

std::string runCommand(const std::string& command, int& status)
{
    std::string output;
    // Only stdout is captured; status is pclose's wait status, or -1 when the shell could not
    // start.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    status = ::pclose(pipe);
    // Strips trailing newlines and blanks, e.g. "/dev/loop3\n" becomes "/dev/loop3".
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

LoopDevice::LoopDevice(const std::filesystem::path& backing, int sectorSize)
{
    if (::geteuid() != 0)
        return;
    int status = 0;
    auto output = runCommand(
        "losetup --find --show --sector-size " + std::to_string(sectorSize) + " '" + backing.string() + "'", status);
    // --show prints the device losetup picked; anything not starting with /dev/loop leaves the
    // object invalid.
    if (status != 0 || !output.starts_with("/dev/loop"))
        return;
    m_path = output;
    struct stat info;
    if (::stat(m_path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
        // Detaching clears m_path, so valid() turns false and the destructor does nothing more.
        detach();
        return;
    }
    m_number = DeviceNumber{::major(info.st_rdev), ::minor(info.st_rdev)};
}

LoopDevice::~LoopDevice() { detach(); }

std::int64_t LoopDevice::bytesRead() const
{
    // Reads completed, reads merged, then sectors read, in units of 512 bytes whatever the sector size.
    std::ifstream stat("/sys/block/" + name() + "/stat");
    std::int64_t reads = 0, merged = 0, sectors = -1;
    stat >> reads >> merged >> sectors;
    // A failed read, such as a missing stat file, gives -1; 8 sectors give 4096 bytes.
    return stat && sectors >= 0 ? sectors * 512 : -1;
}

void LoopDevice::detach()
{
    if (m_path.empty())
        return;
    int status = 0;
    runCommand("losetup -d " + m_path, status);
    m_path.clear();
}

MountedFileSystem::MountedFileSystem(const std::string& device, const std::filesystem::path& target,
    const std::string& type)
    : m_target(target)
{
    m_mounted = ::mount(device.c_str(), target.c_str(), type.c_str(), 0, nullptr) == 0;
}

MountedFileSystem::~MountedFileSystem()
{
    if (!m_mounted)
        return;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // The target is matched between blanks, as mountinfo lists mount points; a mount a test
        // already removed is not unmounted again.
        if (line.find(" " + m_target.string() + " ") != std::string::npos) {
            // Lazily, so that a file a failed test left open cannot keep the mount (and its loop device).
            ::umount2(m_target.c_str(), MNT_DETACH);
            return;
        }
    }
}

LoopDiskHelper::LoopDiskHelper(const std::filesystem::path& folder, const LoopDevice& loop, std::int64_t sizeBytes,
    std::int64_t logicalBlockSize, bool systemMounts)
    : m_sysfs(folder / "fixture")
{
    // The size goes in as 512-byte units, e.g. 67108864 bytes as 131072.
    auto disk = FakeSysfs::usbStick(loop.name(), loop.number(), sizeBytes / 512);
    disk.logicalBlockSize = logicalBlockSize;
    m_sysfs.addDisk(disk);
    if (systemMounts)
        std::filesystem::remove(folder / "fixture" / "mountinfo");
    auto config = HelperProcess::defaultConfig();
    config.deviceRoot = "/dev";
    config.sysfsRoot = folder / "fixture" / "sys";
    m_helper.emplace(folder / "run", config);
}

}
