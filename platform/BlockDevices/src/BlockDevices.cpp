/*
 * Gathers block-device facts from a sysfs tree, a udev database folder or libudev, and the mount
 * table through libmount, all located by BlockDeviceRoots. Each lookup by name first passes
 * isKernelDeviceName and is resolved by deviceFolder through class/block with canonical. facts
 * then reads size from that folder and every other attribute from the whole disk's folder.
 * wholeDisksOf maps a device number through dev/block and then recursively down slaves.
 * mountPoints runs each mount through that mapping, so matching goes by number. Filesystem calls
 * use error_code overloads, so failures come back as empty lists or nullopt.
 */
#include "BlockDevices/BlockDevices.hpp"

#include <algorithm>
#include <fstream>
#include <libmount/libmount.h>
#include <libudev.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Holders stack at most a few levels (partition, crypt, LVM, RAID); anything deeper is a loop in a fixture.
constexpr int kMaxHolderDepth = 8;
// sysfs attributes are a line or two; never slurp a file that claims to be more.
constexpr std::streamsize kMaxAttributeLength = 4096;

// Returns nullopt only when the file cannot be opened. An empty file gives an empty string.
// Example: "8:16\n" gives "8:16".
std::optional<std::string> readAttribute(const fs::path& path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    // The buffer is filled up to the cap and then cut to gcount, so a longer file is silently
    // truncated at 4096 bytes.
    std::string text(kMaxAttributeLength, '\0');
    file.read(text.data(), kMaxAttributeLength);
    text.resize(static_cast<std::size_t>(file.gcount()));
    auto isSpace = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(static_cast<unsigned char>(text[start])))
        ++start;
    text.erase(0, start);
    return text;
}

// Accepts 1 to 19 plain decimal digits, with no sign and no inner spaces. "512" gives 512, while
// "-1" or "0x10" give nullopt.
std::optional<std::int64_t> readInteger(const fs::path& path)
{
    auto text = readAttribute(path);
    if (!text || text->empty() || text->size() > 19)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Both sides must be non-empty digit runs. ":17" fails on colon == 0, and "8:" fails on colon + 1
// >= size. "8:1:7" fails because the minor part holds a colon. Refusing a value above 100'000'000
// before the next multiply keeps the result at most 1'000'000'009, which is within unsigned.
std::optional<DeviceNumber> parseDeviceNumber(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size() || text.size() > 21)
        return std::nullopt;
    auto parse = [](std::string_view digits) -> std::optional<unsigned> {
        unsigned value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || value > 100'000'000)
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    };
    auto major = parse(text.substr(0, colon));
    auto minor = parse(text.substr(colon + 1));
    if (!major || !minor)
        return std::nullopt;
    return DeviceNumber{*major, *minor};
}

// Makes an empty attribute count the same as a missing one.
std::optional<std::string> nonEmpty(std::optional<std::string> text)
{
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

// Substring tests on the canonical sysfs path, and their order decides the result. Virtual comes
// first so loop and mapper devices win. USB is checked before mmc and the others, so a
// USB-attached disk whose path also holds a /host segment still reads as usb. "/host" is checked
// last as the catch-all for scsi.
BlockBus busOf(const std::string& devicePath, const std::optional<std::string>& mmcType)
{
    auto has = [&devicePath](std::string_view part) { return devicePath.find(part) != std::string::npos; };
    if (has("/devices/virtual/"))
        return BlockBus::virtualDevice;
    if (has("/usb"))
        return BlockBus::usb;
    if (mmcType || has("/mmc_host/"))
        return BlockBus::mmc;
    if (has("/firewire") || has("/fw"))
        return BlockBus::firewire;
    if (has("/nvme"))
        return BlockBus::nvme;
    if (has("/virtio"))
        return BlockBus::virtio;
    if (has("/ata"))
        return BlockBus::ata;
    if (has("/host"))
        return BlockBus::scsi;
    return BlockBus::unknown;
}

// Example: {8, 16} gives "8:16", the form used by dev/block entries and udev database file names.
std::string deviceNumberText(DeviceNumber number)
{
    return std::to_string(number.major) + ":" + std::to_string(number.minor);
}

}

BlockDevices::BlockDevices(BlockDeviceRoots roots) : m_roots(std::move(roots)) { }

// The name later becomes one path component, so rejecting '/' and anything outside ASCII letters,
// digits, '-' and '_' keeps it from leaving the folder. "dm-0" passes, while "0sdb" fails on its
// first character.
bool BlockDevices::isKernelDeviceName(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        return false;
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(),
        [&](char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; });
}

// canonical follows the class/block link into the devices tree. There a partition's folder sits
// inside its disk's folder, which the parent_path calls in facts and wholeDisksOfDevice rely on.
std::optional<fs::path> BlockDevices::deviceFolder(std::string_view name) const
{
    if (!isKernelDeviceName(name))
        return std::nullopt;
    std::error_code error;
    auto folder = fs::canonical(m_roots.sysfs / "class" / "block" / std::string(name), error);
    if (error)
        return std::nullopt;
    return folder;
}

// The block folder lists whole disks only. A missing folder leaves the iterator at its end, so the
// result is empty. Sorting is by bytes, so "sdb" comes before "sdba".
std::vector<std::string> BlockDevices::wholeDiskNames() const
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(m_roots.sysfs / "block", error)) {
        auto name = entry.path().filename().string();
        if (isKernelDeviceName(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Partitions appear under class/block but not under block, so existence under block separates
// whole disks from them.
bool BlockDevices::isWholeDisk(std::string_view name) const
{
    if (!isKernelDeviceName(name))
        return false;
    std::error_code error;
    return fs::exists(m_roots.sysfs / "block" / std::string(name), error);
}

bool BlockDevices::isPartition(std::string_view name) const
{
    auto folder = deviceFolder(name);
    std::error_code error;
    return folder && fs::exists(*folder / "partition", error);
}

std::optional<DeviceNumber> BlockDevices::numberOf(std::string_view name) const
{
    auto folder = deviceFolder(name);
    if (!folder)
        return std::nullopt;
    auto text = readAttribute(*folder / "dev");
    return text ? parseDeviceNumber(*text) : std::nullopt;
}

// Gives nullopt unless the name resolves and its dev attribute parses. Size comes from the
// device's own folder. Block size, removable flag, bus, vendor and model come from the disk
// folder, so a partition reports its disk's values.
std::optional<BlockDeviceFacts> BlockDevices::facts(std::string_view name) const
{
    auto folder = deviceFolder(name);
    if (!folder)
        return std::nullopt;
    auto number = numberOf(name);
    if (!number)
        return std::nullopt;
    std::error_code error;
    bool partition = fs::exists(*folder / "partition", error);
    fs::path disk = partition ? folder->parent_path() : *folder;

    BlockDeviceFacts facts;
    facts.name = std::string(name);
    facts.number = *number;
    auto sectors = readInteger(*folder / "size");
    // The sysfs size attribute counts 512-byte sectors. Example: 1,000,000 sectors give
    // 512,000,000 bytes. The guard leaves sizeBytes at 0 rather than overflow.
    if (sectors && *sectors <= INT64_MAX / 512)
        facts.sizeBytes = *sectors * 512;
    facts.logicalBlockSize = readInteger(disk / "queue" / "logical_block_size");
    // Only a value of exactly 1 counts. A missing or unreadable attribute reads as not removable.
    facts.removableFlag = readInteger(disk / "removable").value_or(0) == 1;
    facts.mmcType = nonEmpty(readAttribute(disk / "device" / "type"));
    // Any other text in device/type is dropped, so it neither marks the disk as mmc nor reaches
    // the caller.
    if (facts.mmcType && *facts.mmcType != "SD" && *facts.mmcType != "MMC" && *facts.mmcType != "SDIO")
        facts.mmcType.reset();
    facts.bus = busOf(disk.string(), facts.mmcType);
    facts.vendor = nonEmpty(readAttribute(disk / "device" / "vendor"));
    facts.model = nonEmpty(readAttribute(disk / "device" / "model"));
    if (facts.bus == BlockBus::mmc && !facts.model)
        facts.model = nonEmpty(readAttribute(disk / "device" / "name"));
    // Last fallback: ID_MODEL from udev, looked up under the disk's name rather than the
    // partition's.
    if (!facts.model) {
        auto udev = udevProperties(disk.filename().string());
        if (auto found = udev.find("ID_MODEL"); found != udev.end() && !found->second.empty())
            facts.model = found->second;
    }
    return facts;
}

// Partitions are the subfolders of the disk's resolved folder that hold a partition file.
std::vector<std::string> BlockDevices::partitions(std::string_view wholeDisk) const
{
    std::vector<std::string> names;
    if (!isWholeDisk(wholeDisk))
        return names;
    auto folder = deviceFolder(wholeDisk);
    if (!folder)
        return names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*folder, error)) {
        std::error_code entryError;
        if (entry.is_directory(entryError) && fs::exists(entry.path() / "partition", entryError)) {
            auto name = entry.path().filename().string();
            if (isKernelDeviceName(name))
                names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> BlockDevices::holders(std::string_view name) const
{
    std::vector<std::string> names;
    auto folder = deviceFolder(name);
    if (!folder)
        return names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(*folder / "holders", error)) {
        auto holder = entry.path().filename().string();
        if (isKernelDeviceName(holder))
            names.push_back(std::move(holder));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A partition yields its parent folder's name. A device with slaves yields the union of its
// slaves' disks, without duplicates and in first-seen order. Anything else is itself a whole disk.
// Example: dm-0 has slave sdb2, a partition, so it yields sdb. Past kMaxHolderDepth a branch
// yields nothing.
std::vector<std::string> BlockDevices::wholeDisksOfDevice(const fs::path& folder, int depth) const
{
    std::error_code error;
    if (depth > kMaxHolderDepth)
        return {};
    if (fs::exists(folder / "partition", error))
        return {folder.parent_path().filename().string()};
    std::vector<std::string> disks;
    bool hasSlaves = false;
    for (const auto& entry : fs::directory_iterator(folder / "slaves", error)) {
        hasSlaves = true;
        std::error_code slaveError;
        auto slave = fs::canonical(entry.path(), slaveError);
        if (slaveError)
            continue;
        for (auto& disk : wholeDisksOfDevice(slave, depth + 1)) {
            if (std::find(disks.begin(), disks.end(), disk) == disks.end())
                disks.push_back(std::move(disk));
        }
    }
    // A device whose slaves all fail to resolve yields nothing rather than itself.
    if (hasSlaves)
        return disks;
    return {folder.filename().string()};
}

// An unknown number has no dev/block entry, so canonical fails and the result is empty.
std::vector<std::string> BlockDevices::wholeDisksOf(DeviceNumber number) const
{
    std::error_code error;
    auto folder = fs::canonical(m_roots.sysfs / "dev" / "block" / deviceNumberText(number), error);
    if (error)
        return {};
    return wholeDisksOfDevice(folder, 0);
}

// Parse failure of the mountinfo file gives an empty list. ro is looked up among the per-mount VFS
// options, where mnt_optstr_get_option returns 0 when it finds it.
std::vector<MountEntry> BlockDevices::mounts() const
{
    std::vector<MountEntry> entries;
    std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(), mnt_unref_table);
    if (!table || mnt_table_parse_file(table.get(), m_roots.mountInfo.c_str()) != 0)
        return entries;
    std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> iterator(mnt_new_iter(MNT_ITER_FORWARD), mnt_free_iter);
    if (!iterator)
        return entries;
    libmnt_fs* fileSystem = nullptr;
    while (mnt_table_next_fs(table.get(), iterator.get(), &fileSystem) == 0) {
        MountEntry entry;
        if (const char* source = mnt_fs_get_source(fileSystem))
            entry.source = source;
        if (const char* target = mnt_fs_get_target(fileSystem))
            entry.target = target;
        if (const char* type = mnt_fs_get_fstype(fileSystem))
            entry.fsType = type;
        dev_t number = mnt_fs_get_devno(fileSystem);
        entry.number = DeviceNumber{::major(number), ::minor(number)};
        if (const char* options = mnt_fs_get_vfs_options(fileSystem))
            entry.readOnly = mnt_optstr_get_option(options, "ro", nullptr, nullptr) == 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Mounts with a nonzero major resolve by number alone, whatever their source says.
std::vector<std::string> BlockDevices::mountDisks(const MountEntry& mount) const
{
    if (mount.number.major != 0)
        return wholeDisksOf(mount.number);
    // File systems such as btrfs report an anonymous device number; their source still names the node.
    constexpr std::string_view devPrefix = "/dev/";
    if (!mount.source.starts_with(devPrefix))
        return {};
    // "/dev/mapper/x" leaves "mapper/x", which fails the name check and yields no disk.
    // "/dev/sdba1" resolves through its own dev number.
    auto number = numberOf(std::string_view(mount.source).substr(devPrefix.size()));
    return number ? wholeDisksOf(*number) : std::vector<std::string>{};
}

// Re-reads the mount table on every call and resolves each entry separately.
std::vector<std::string> BlockDevices::mountPoints(std::string_view wholeDisk) const
{
    std::vector<std::string> points;
    for (const auto& mount : mounts()) {
        auto disks = mountDisks(mount);
        if (std::find(disks.begin(), disks.end(), wholeDisk) != disks.end())
            points.push_back(mount.target);
    }
    return points;
}

// Only mounts whose number equals the device's own match. Unlike mountPoints, this neither walks
// partitions or holders nor falls back to the source for major 0.
std::vector<MountEntry> BlockDevices::mountsOf(std::string_view device) const
{
    std::vector<MountEntry> found;
    auto number = numberOf(device);
    if (!number)
        return found;
    for (auto& mount : mounts()) {
        if (mount.number == *number)
            found.push_back(std::move(mount));
    }
    return found;
}

// With udevData set, reads the file named "b" plus the device number. Example: the line
// "E:ID_FS_TYPE=vfat" gives key ID_FS_TYPE and value vfat. A missing file gives an empty map.
// Otherwise libudev is asked.
UdevProperties BlockDevices::udevProperties(std::string_view name) const
{
    UdevProperties properties;
    if (!isKernelDeviceName(name))
        return properties;
    if (!m_roots.udevData.empty()) {
        auto number = numberOf(name);
        if (!number)
            return properties;
        std::ifstream file(m_roots.udevData / ("b" + deviceNumberText(*number)));
        std::string line;
        // The database holds a few dozen lines per device; a bound keeps a broken file harmless.
        for (int count = 0; count < 1024 && std::getline(file, line); ++count) {
            if (!line.starts_with("E:"))
                continue;
            auto equals = line.find('=');
            // equals <= 2 rejects lines with no key, such as "E:=x".
            if (equals == std::string::npos || equals <= 2)
                continue;
            // A key repeated later in the file overwrites the earlier value.
            properties[line.substr(2, equals - 2)] = line.substr(equals + 1);
        }
        return properties;
    }
    // Both libudev references are released by the unique_ptr deleters on every return.
    std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (!context)
        return properties;
    std::string sysname(name);
    std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_subsystem_sysname(context.get(), "block", sysname.c_str()), udev_device_unref);
    if (!device)
        return properties;
    udev_list_entry* entry = udev_device_get_properties_list_entry(device.get());
    for (int count = 0; entry && count < 1024; entry = udev_list_entry_get_next(entry), ++count) {
        const char* key = udev_list_entry_get_name(entry);
        const char* value = udev_list_entry_get_value(entry);
        if (key)
            properties[key] = value ? value : "";
    }
    return properties;
}

// Uses the st_dev of the file system holding the path. A volume spread over two disks gives two
// names and therefore nullopt.
std::optional<std::string> BlockDevices::wholeDiskForPath(const fs::path& path) const
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    auto disks = wholeDisksOf(DeviceNumber{::major(status.st_dev), ::minor(status.st_dev)});
    if (disks.size() != 1)
        return std::nullopt;
    return disks.front();
}

}
