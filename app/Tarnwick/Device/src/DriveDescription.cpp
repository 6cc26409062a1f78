/*
 * Classifies a whole disk for its drive card without opening it. describe first gathers one leaf
 * per partition through leafVolumes, from udev properties and the mount table. An encrypted
 * partition's file system and mounts are taken from the devices stacked on it. describe then picks
 * the media kind from the disk's protocol text, its names and its removable flag, which also
 * decide whether saving there is offered. subtitle joins media, bus and file system with middle
 * dots.
 */
#include "Device/DriveDescription.hpp"

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace {

// The cast to unsigned char avoids passing a negative char to tolower, which is undefined.
std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string upper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

// Substring test on lowered copies; "SD" also matches inside "SSD", which describe excludes
// explicitly.
bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    return lower(text).find(lower(part)) != std::string::npos;
}

// A missing key and an empty value both give nullopt.
std::optional<std::string> property(const UdevProperties& properties, const char* key)
{
    auto found = properties.find(key);
    if (found == properties.end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

// Encrypted when the usage is "crypto", the type starts with "crypto_" (case-sensitive) or the
// type is bitlocker in any case.
bool isEncryptedType(const std::optional<std::string>& type, const std::optional<std::string>& usage)
{
    if (usage == "crypto")
        return true;
    return type && (type->starts_with("crypto_") || lower(*type) == "bitlocker");
}

}

std::string DriveDescription::subtitle() const
{
    std::string text;
    switch (media) {
    case Media::sdCard:
        text = "SD card";
        break;
    case Media::usbStick:
        text = "USB stick";
        break;
    case Media::externalSSD:
        text = "External SSD";
        break;
    case Media::externalDrive:
        text = "External drive";
        break;
    }
    constexpr std::string_view separator = " \u00b7 ";
    if (bus) {
        text += separator;
        text += *bus;
    }
    text += separator;
    // A disk with no recognised file system gets a reassuring text instead.
    text += filesystem ? *filesystem : std::string("Needs formatting \u2014 that\u2019s fine, we can still scan it");
    return text;
}

DriveProbe::DriveProbe(BlockDeviceRoots roots) : m_devices(std::move(roots)) { }

std::optional<std::string> DriveProbe::filesystemName(const std::optional<std::string>& kind,
    const std::optional<std::string>& content)
{
    // An empty type counts as none and falls through to the partition type.
    if (kind && !kind->empty()) {
        auto name = lower(*kind);
        if (name == "vfat" || name == "msdos")
            return "FAT32";
        if (name == "exfat")
            return "exFAT";
        if (name == "apfs")
            return "APFS";
        if (name == "hfs" || name == "hfsplus")
            return "Mac OS Extended";
        if (name == "ntfs" || name == "ntfs3")
            return "NTFS";
        if (name == "udf")
            return "UDF";
        // Other types are shown upper-cased: "btrfs" becomes "BTRFS".
        return upper(*kind);
    }
    // This partition type is named APFS even when no file system type was detected.
    if (content && upper(*content) == "7C3457EF-0000-11AA-AA11-00306543ECAC")
        return "APFS";
    return std::nullopt;
}

std::vector<DriveProbe::Leaf> DriveProbe::leafVolumes(const std::string& wholeDisk) const
{
    std::vector<Leaf> leaves;
    // The whole disk itself is never a leaf, as with a card formatted without partitions.
    for (const auto& partition : m_devices.partitions(wholeDisk)) {
        // A partition with no udev record gives an empty map, so every property is nullopt.
        auto properties = m_devices.udevProperties(partition);
        auto type = property(properties, "ID_FS_TYPE");
        Leaf leaf;
        leaf.encrypted = isEncryptedType(type, property(properties, "ID_FS_USAGE"));
        // Mounts on the partition itself or on any device stacked on it count for this leaf.
        std::vector<std::string> carriers{partition};
        if (leaf.encrypted) {
            // An unlocked container shows its file system on the mapping stacked on it.
            type.reset();
            // The first holder with a type supplies the file system; the container's own crypto
            // type is dropped so that it is never shown as one.
            for (const auto& holder : m_devices.holders(partition)) {
                carriers.push_back(holder);
                if (!type)
                    type = property(m_devices.udevProperties(holder), "ID_FS_TYPE");
            }
        }
        // The partition type always comes from the partition, not from a holder.
        leaf.filesystem = filesystemName(type, property(properties, "ID_PART_ENTRY_TYPE"));
        for (const auto& carrier : carriers) {
            for (const auto& mount : m_devices.mountsOf(carrier)) {
                leaf.mounted = true;
                // One read-write mount is enough to make the leaf writable.
                leaf.writable = leaf.writable || !mount.readOnly;
            }
        }
        leaves.push_back(std::move(leaf));
    }
    return leaves;
}

DriveDescription DriveProbe::describe(const DiskInfo& disk) const
{
    auto leaves = leafVolumes(disk.bsdName);
    DriveDescription description;
    // The first leaf in partition order that has a file system name decides it.
    for (const auto& leaf : leaves) {
        if (leaf.filesystem) {
            description.filesystem = leaf.filesystem;
            break;
        }
    }
    description.isEncrypted = std::any_of(leaves.begin(), leaves.end(), [](const Leaf& l) { return l.encrypted; });
    bool writableMounted = std::any_of(leaves.begin(), leaves.end(), [](const Leaf& l) { return l.mounted && l.writable; });

    std::string label;
    // Media name and model joined with a space, skipping missing ones.
    for (const auto& part : {disk.mediaName, disk.deviceModel}) {
        if (!part)
            continue;
        if (!label.empty())
            label += ' ';
        label += *part;
    }
    std::string protocol = disk.deviceProtocol.value_or("");
    // "Generic SD Reader" is a card; "Portable SSD" is not, because "SD" only counts when "SSD" is
    // absent.
    bool card = containsIgnoringCase(protocol, "Secure Digital")
        || (containsIgnoringCase(label, "SD") && !containsIgnoringCase(label, "SSD"))
        || containsIgnoringCase(label, "Card") || containsIgnoringCase(label, "Reader");
    if (card) {
        description.media = DriveDescription::Media::sdCard;
        // A card whose protocol names neither USB nor Secure Digital gets no bus line.
        if (containsIgnoringCase(protocol, "USB"))
            description.bus = "USB reader";
        else if (containsIgnoringCase(protocol, "Secure Digital"))
            description.bus = "Built-in reader";
        // Cards and removable disks are never offered for saving; only a fixed external drive with
        // a writable mount is.
        description.canSaveHere = false;
        return description;
    }
    if (disk.isRemovable) {
        description.media = DriveDescription::Media::usbStick;
        description.canSaveHere = false;
        return description;
    }
    description.media = containsIgnoringCase(label, "SSD") ? DriveDescription::Media::externalSSD
                                                          : DriveDescription::Media::externalDrive;
    description.canSaveHere = writableMounted;
    return description;
}

}
