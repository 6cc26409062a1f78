/*
 * Decides whether a recovery may write into a folder, judged by the whole disks beneath that
 * folder and its free space. wholeDiskIDs stats the path and asks BlockDevices for the disks that
 * carry its device number. When there are none, it falls back to the mount table's source device,
 * and it follows each loop disk's backing file the same way. decide refuses on a shared disk
 * before it checks space.
 */
#include "System/RecoveryGuard.hpp"

#include "BlockDevices/BlockDevices.hpp"
#include "DesignSystem/Fmt.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

namespace tarnwick::RecoveryGuard {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// A loop device's backing file may lie on another loop device; real stacks are one or two deep.
constexpr int kMaxBackingDepth = 4;

// Keeps the order in which disks are found, so the disk holding the path directly stays first for
// wholeDiskID.
void addUnique(std::vector<std::string>& disks, const std::string& disk)
{
    if (std::find(disks.begin(), disks.end(), disk) == disks.end())
        disks.push_back(disk);
}

// File systems with anonymous device numbers (btrfs, for one) still name their device in the mount table.
std::vector<std::string> disksOfMountSource(const fs::path& path, DeviceNumber number, const BlockDevices& devices)
{
    std::vector<MountEntry> mounts = devices.mounts();
    const MountEntry* chosen = nullptr;
    for (const MountEntry& mount : mounts) {
        if (mount.number == number)
            chosen = &mount; // The last one listed is the one on top.
    }
    // No entry has the number, so take the longest mount target that is the path itself or one of
    // its parents. "/" contains every path, the '/' check keeps /mnt/a from matching /mnt/ab, and
    // >= lets a later entry at the same target win.
    if (!chosen) {
        std::error_code error;
        std::string canonical = fs::weakly_canonical(path, error).string();
        std::size_t longest = 0;
        for (const MountEntry& mount : mounts) {
            const std::string& target = mount.target;
            bool contains = canonical == target || target == "/"
                || (canonical.starts_with(target) && canonical.size() > target.size() && canonical[target.size()] == '/');
            if (contains && target.size() >= longest) {
                longest = target.size();
                chosen = &mount;
            }
        }
    }
    // A source outside /dev, such as server:/export for NFS, names no block device.
    if (!chosen || !chosen->source.starts_with("/dev/"))
        return {};

    std::string name = chosen->source.substr(5);
    if (!BlockDevices::isKernelDeviceName(name)) {
        // /dev/mapper/NAME and /dev/disk/by-*/ID are links to the kernel's node.
        std::error_code error;
        // A link that fails to resolve, or that resolves to a name that is not a kernel device
        // name, gives no disk.
        name = fs::canonical(chosen->source, error).filename().string();
        if (error || !BlockDevices::isKernelDeviceName(name))
            return {};
    }
    auto facts = devices.facts(name);
    return facts ? devices.wholeDisksOf(facts->number) : std::vector<std::string> {};
}

void collectWholeDisks(const fs::path& path, const BlockDevices& devices, int depth, std::vector<std::string>& disks)
{
    struct stat status {};
    // The depth cap ends a chain of backing files that leads back to itself. A path that cannot be
    // stat'ed adds nothing.
    if (depth > kMaxBackingDepth || ::stat(path.c_str(), &status) != 0)
        return;
    // st_dev is the device of the file system holding the path, which is where a write there
    // lands.
    DeviceNumber number {::major(status.st_dev), ::minor(status.st_dev)};
    std::vector<std::string> found = devices.wholeDisksOf(number);
    if (found.empty())
        found = disksOfMountSource(path, number, devices);

    for (const std::string& disk : found) {
        addUnique(disks, disk);
        // Writing into a file system on a loop device writes into its backing file's disk.
        std::ifstream backing(devices.roots().sysfs / "block" / disk / "loop" / "backing_file");
        std::string backingFile;
        // getline drops the trailing newline, so the path can be stat'ed as it is.
        if (backing && std::getline(backing, backingFile) && !backingFile.empty())
            collectWholeDisks(backingFile, devices, depth + 1, disks);
    }
}

}

std::optional<QString> Decision::message() const
{
    switch (m_kind) {
    case Kind::ok:
        return std::nullopt;
    case Kind::sameDisk:
        return QStringLiteral("Choose a folder on a different drive. Saving to the card you\u2019re recovering from can "
                              "overwrite the files you\u2019re trying to get back.");
    case Kind::insufficientSpace:
        return QStringLiteral("Not enough space: needs ") + Fmt::bytes(m_needed) + QStringLiteral(", ")
            + Fmt::bytes(m_free) + QStringLiteral(" free.");
    }
    return std::nullopt;
}

int64_t neededBytes(int64_t bytes)
{
    if (bytes <= 0)
        return bytes;
    // Ceiling of a twentieth: 1000 gives 50 and needs 1050, while 21 gives 1 + 1 = 2 and needs 23.
    int64_t margin = bytes / 20 + (bytes % 20 != 0 ? 1 : 0);
    // A sum past the largest count could never fit anywhere; saturating keeps it refused.
    return bytes > kInt64Max - margin ? kInt64Max : bytes + margin;
}

Decision decide(const std::optional<std::string>& sourceDisk, const std::vector<std::string>& destinationDisks,
                std::optional<int64_t> freeBytes, int64_t bytes)
{
    // Checked before space, so a same-disk refusal wins even on a full volume.
    if (sourceDisk && std::find(destinationDisks.begin(), destinationDisks.end(), *sourceDisk) != destinationDisks.end())
        return Decision::sameDisk();
    int64_t needed = neededBytes(bytes);
    // Unknown free space never refuses. Free space equal to the needed bytes passes, for example
    // 1050 free for 1000 bytes.
    if (freeBytes && *freeBytes < needed)
        return Decision::insufficientSpace(needed, *freeBytes);
    return Decision::ok();
}

std::optional<int64_t> freeBytes(const std::string& path)
{
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, which a recovery running as the user cannot use.
    uint64_t blocks = stats.f_bavail;
    // Blocks are counted in fragment size; a zero f_frsize falls back to f_bsize.
    uint64_t blockSize = stats.f_frsize ? stats.f_frsize : stats.f_bsize;
    if (blockSize != 0 && blocks > uint64_t(kInt64Max) / blockSize)
        return kInt64Max;
    return static_cast<int64_t>(blocks * blockSize);
}


std::vector<std::string> wholeDiskIDs(const std::string& path, const BlockDevices& devices)
{
    std::vector<std::string> disks;
    collectWholeDisks(path, devices, 0, disks);
    return disks;
}

std::optional<std::string> wholeDiskID(const std::string& path, const BlockDevices& devices)
{
    auto disks = wholeDiskIDs(path, devices);
    if (disks.empty())
        return std::nullopt;
    return disks.front();
}

}
