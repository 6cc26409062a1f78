#pragma once

#include "HelperProtocol/DiskInfo.hpp"

#include <QUuid>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace tarnwick {

/// A disk image file chosen as the scan source; each choice gets a fresh id.
struct DiskImageSource {
    QUuid id = QUuid::createUuid();
    std::filesystem::path url;
    std::int64_t size = 0;

    bool operator==(const DiskImageSource&) const = default;
};

/// What a scan reads: a disk image or a whole external disk.
using ScanSource = std::variant<DiskImageSource, DiskInfo>;

/// The name a disk is shown and labelled by: its media name, else the last component of its first mount
/// point, else its BSD name.
std::string displayName(const DiskInfo& disk);
/// The drive card's second line: the bus protocol when known, " · ", and the size.
std::string detailLine(const DiskInfo& disk);
/// "sdcard" for SD readers and removable media, else "externaldrive".
std::string symbolName(const DiskInfo& disk);

/// The key a source's saved scan is stored under: the same card keeps it in any reader or mount place.
std::string identityKey(const DiskInfo& disk);
std::string identityKey(const ScanSource& source);

}

template <> struct std::hash<tarnwick::DiskImageSource> {
    std::size_t operator()(const tarnwick::DiskImageSource& source) const noexcept;
};
