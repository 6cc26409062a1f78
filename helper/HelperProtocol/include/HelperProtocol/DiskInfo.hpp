#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarnwick {

/// One whole disk as the enumeration sees it. `bsdName` is the kernel's block device name.
struct DiskInfo {
    std::string bsdName;
    std::optional<std::string> mediaName;
    std::int64_t sizeBytes = 0;
    std::int32_t blockSize = 512;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isInternal = false;
    std::optional<std::string> deviceProtocol;
    std::optional<std::string> deviceModel;
    std::vector<std::string> mountPoints;

    const std::string& id() const { return bsdName; }

    bool isVirtual() const;
    /// Not virtual, not empty, and external or an internal slot with removable, ejectable media.
    bool isEligible() const;

    bool operator==(const DiskInfo&) const = default;
};

/// The helper's answer to a successful open.
struct OpenResult {
    std::int64_t handle = 0;
    std::int64_t sizeBytes = 0;
    std::int32_t blockSize = 0;

    bool operator==(const OpenResult&) const = default;
};

/// Absent optionals are left out; a missing required key or a wrong type throws nlohmann::json::exception.
void to_json(nlohmann::json& json, const DiskInfo& disk);
void from_json(const nlohmann::json& json, DiskInfo& disk);
void to_json(nlohmann::json& json, const OpenResult& result);
void from_json(const nlohmann::json& json, OpenResult& result);

/// UTF-8 JSON text of the records as they cross the connection.
std::string encodeDiskList(const std::vector<DiskInfo>& disks);
std::string encodeOpenResult(const OpenResult& result);
/// Nothing when the text is not JSON of the expected shape.
std::optional<std::vector<DiskInfo>> decodeDiskList(std::string_view text);
std::optional<OpenResult> decodeOpenResult(std::string_view text);

}

template <> struct std::hash<tarnwick::DiskInfo> {
    std::size_t operator()(const tarnwick::DiskInfo& disk) const noexcept;
};
