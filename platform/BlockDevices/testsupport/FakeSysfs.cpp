/*
 * Builds a throw-away tree shaped like sysfs, plus a udev database folder and a mountinfo file,
 * under one test folder. Each device gets a folder with its attribute files, and relative symlinks
 * from class/block, dev/block and, for whole disks, block, so the tree works wherever the folder
 * lies. m_devices and m_numbers record each added name's folder and device number. addPartition,
 * addHolder and setUdev look names up there, so a disk or slave must be added before anything
 * refers to it. roots() hands the three locations to the code under test.
 */
#include "BlockDevicesTestSupport/FakeSysfs.hpp"

#include <fstream>

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // Each value ends in a newline, as kernel attribute files do, so readers must trim it.
    std::ofstream(path) << text << "\n";
}

// The mount table escapes blanks and backslashes in octal.
std::string escapeMountField(const std::string& text)
{
    std::string escaped;
    // Each blank, tab or backslash becomes a four-character octal escape, e.g. "SD CARD" becomes
    // "SD\040CARD".
    for (char c : text) {
        if (c == ' ')
            escaped += "\\040";
        else if (c == '\t')
            escaped += "\\011";
        else if (c == '\\')
            escaped += "\\134";
        else
            escaped += c;
    }
    return escaped;
}

std::string numberText(DeviceNumber number)
{
    // For example {8, 1} gives "8:1". This text is the dev file's content, the dev/block link's
    // name and part of the udev file's name.
    return std::to_string(number.major) + ":" + std::to_string(number.minor);
}

}

FakeSysfs::FakeSysfs(const fs::path& folder) : m_folder(folder)
{
    // Anything already at the folder, such as an earlier run's tree, is removed before the fresh
    // tree is built.
    fs::remove_all(m_folder);
    for (const char* sub : {"sys/block", "sys/class/block", "sys/dev/block", "sys/devices/virtual/block", "udev"})
        fs::create_directories(m_folder / sub);
    // Writes an empty mountinfo, so the mount table exists before any test sets mounts.
    setMounts({});
}

FakeSysfs::~FakeSysfs()
{
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(m_folder, error);
}

fs::path FakeSysfs::devicePathOf(const std::string& name) const
{
    // at() throws std::out_of_range for a name that was never added.
    return m_devices.at(name);
}

void FakeSysfs::linkDevice(const std::string& name, const fs::path& folder, DeviceNumber number, bool whole)
{
    auto sys = m_folder / "sys";
    writeFile(folder / "dev", numberText(number));
    // Links are relative, e.g. class/block/sda points into ../../devices/…/block/sda, so the tree
    // stays valid if the folder moves.
    auto relative = fs::relative(folder, sys / "class" / "block");
    // create_directory_symlink throws when the link exists, so each name and each device number
    // may be added only once.
    fs::create_directory_symlink(relative, sys / "class" / "block" / name);
    fs::create_directory_symlink(fs::relative(folder, sys / "dev" / "block"), sys / "dev" / "block" / numberText(number));
    // Only whole disks and holders get a link under sys/block; partitions do not.
    if (whole)
        fs::create_directory_symlink(fs::relative(folder, sys / "block"), sys / "block" / name);
    m_devices[name] = folder;
    m_numbers[name] = number;
}

void FakeSysfs::addDisk(const Disk& disk)
{
    auto sys = m_folder / "sys";
    auto parent = sys / "devices" / disk.devicePath;
    auto folder = parent / "block" / disk.name;
    fs::create_directories(folder / "queue");
    writeFile(folder / "size", std::to_string(disk.sectors));
    writeFile(folder / "removable", disk.removable ? "1" : "0");
    writeFile(folder / "queue" / "logical_block_size", std::to_string(disk.logicalBlockSize));
    // A disk whose devicePath starts with "virtual" gets no device link to a parent.
    if (!disk.devicePath.starts_with("virtual")) {
        fs::create_directories(parent);
        fs::create_directory_symlink(fs::relative(parent, folder), folder / "device");
    }
    if (disk.vendor)
        writeFile(parent / "vendor", *disk.vendor + "  ");
    if (disk.model)
        writeFile(parent / "model", *disk.model + "    ");
    if (disk.mmcType)
        writeFile(parent / "type", *disk.mmcType);
    if (disk.mmcName)
        writeFile(parent / "name", *disk.mmcName);
    linkDevice(disk.name, folder, disk.number, true);
}

void FakeSysfs::addPartition(const std::string& disk, const std::string& name, DeviceNumber number, std::int64_t sectors)
{
    // A partition's folder lies inside its disk's folder, so the disk must be added first.
    auto folder = devicePathOf(disk) / name;
    fs::create_directories(folder);
    writeFile(folder / "size", std::to_string(sectors));
    writeFile(folder / "partition", "1");
    linkDevice(name, folder, number, false);
}

void FakeSysfs::addHolder(const std::string& name, DeviceNumber number, const std::vector<std::string>& slaves,
    std::int64_t sectors)
{
    // Holders live under devices/virtual/block. Their queue folder comes from writeFile, and their
    // logical block size is always 512.
    auto folder = m_folder / "sys" / "devices" / "virtual" / "block" / name;
    fs::create_directories(folder / "slaves");
    fs::create_directories(folder / "holders");
    writeFile(folder / "size", std::to_string(sectors));
    writeFile(folder / "removable", "0");
    writeFile(folder / "queue" / "logical_block_size", "512");
    for (const auto& slave : slaves) {
        auto slaveFolder = devicePathOf(slave);
        // Each slave gets a pair of links: the holder's slaves/<slave> and the slave's
        // holders/<holder>. Each slave must already be added.
        fs::create_directory_symlink(fs::relative(slaveFolder, folder / "slaves"), folder / "slaves" / slave);
        fs::create_directories(slaveFolder / "holders");
        fs::create_directory_symlink(fs::relative(folder, slaveFolder / "holders"), slaveFolder / "holders" / name);
    }
    linkDevice(name, folder, number, true);
}

void FakeSysfs::setUdev(const std::string& name, const std::map<std::string, std::string>& properties)
{
    // The file is named "b" plus the number recorded for the name, e.g. b253:0. Each call
    // overwrites it, with one "E:key=value" line per property.
    std::ofstream file(m_folder / "udev" / ("b" + numberText(m_numbers.at(name))));
    for (const auto& [key, value] : properties)
        file << "E:" << key << "=" << value << "\n";
}

void FakeSysfs::setMounts(const std::vector<Mount>& mounts)
{
    std::ofstream file(m_folder / "mountinfo");
    // Mount IDs count up from 20, and the parent ID is always 1.
    int id = 20;
    for (const auto& mount : mounts) {
        // Options are written twice, as mount and superblock options, e.g. "20 1 8:1 / /media/x rw
        // shared:1 - vfat /dev/sdb1 rw".
        file << id << " 1 " << numberText(mount.number) << " / " << escapeMountField(mount.target) << " " << mount.options
             << " shared:1 - " << mount.fsType << " " << escapeMountField(mount.source) << " " << mount.options << "\n";
        ++id;
    }
}

BlockDeviceRoots FakeSysfs::roots() const
{
    return BlockDeviceRoots{m_folder / "sys", m_folder / "mountinfo", m_folder / "udev"};
}

FakeSysfs::Disk FakeSysfs::usbStick(const std::string& name, DeviceNumber number, std::int64_t sectors)
{
    // The name is part of the parent path, so each stick gets its own parent folder. It is
    // removable and has a vendor and a model.
    return Disk{name, "pci0000:00/0000:00:14.0/usb1/1-" + name + "/1-" + name + ":1.0/host6/target6:0:0/6:0:0:0",
        number, sectors, 512,
        true, "SanDisk", "Cruzer Blade", std::nullopt, std::nullopt};
}

FakeSysfs::Disk FakeSysfs::sdCardOnMmc(const std::string& name, DeviceNumber number, std::int64_t sectors)
{
    // It has an MMC type and name in place of vendor and model, and is not removable.
    return Disk{name, "pci0000:00/0000:00:1c.0/mmc_host/mmc-" + name + "/mmc0:aaaa", number, sectors, 512, false,
        std::nullopt, std::nullopt, "SD", "SD64G"};
}

FakeSysfs::Disk FakeSysfs::internalNvme(const std::string& name, DeviceNumber number, std::int64_t sectors)
{
    // It has only a model and is not removable.
    return Disk{name, "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme-" + name, number, sectors, 512, false,
        std::nullopt, "Samsung SSD 980", std::nullopt, std::nullopt};
}

FakeSysfs::Disk FakeSysfs::loopDevice(const std::string& name, DeviceNumber number, std::int64_t sectors)
{
    // The "virtual" device path gives a disk with no parent device link.
    return Disk{name, "virtual", number, sectors, 512, false, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt};
}

}
