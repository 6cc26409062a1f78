/*
 * Decides whether a disk record may be offered for scanning, and moves DiskInfo and OpenResult to
 * and from the JSON text crossing the helper connection. Encoding writes every field and leaves
 * out absent optionals. The DiskInfo decoder builds a complete record before assigning it, and all
 * decoders check integers more strictly than the library's defaults. The decode functions turn any
 * library exception into an empty result. The hash mixes every field the defaulted equality
 * compares.
 */
#include "HelperProtocol/DiskInfo.hpp"

#include <nlohmann/json.hpp>

namespace tarnwick {

bool DiskInfo::isVirtual() const
{
    // The protocol text is the one protocolName gives the virtual bus; a model reading "Disk
    // Image" also marks a record virtual.
    return deviceProtocol == "Virtual Interface" || deviceModel == "Disk Image";
}

bool DiskInfo::isEligible() const
{
    if (isVirtual())
        return false;
    // A card reader with an empty slot reports size 0; there is nothing to scan.
    if (sizeBytes <= 0)
        return false;
    // An external disk passes on size alone. An internal one needs both removable and ejectable,
    // as recordFrom sets for an SD card in a built-in slot.
    return !isInternal || (isRemovable && isEjectable);
}

void to_json(nlohmann::json& json, const DiskInfo& disk)
{
    // Assigning an empty object first discards whatever json held, so no stale key survives.
    json = nlohmann::json::object();
    json["bsdName"] = disk.bsdName;
    if (disk.mediaName)
        json["mediaName"] = *disk.mediaName;
    json["sizeBytes"] = disk.sizeBytes;
    json["blockSize"] = disk.blockSize;
    json["isRemovable"] = disk.isRemovable;
    json["isEjectable"] = disk.isEjectable;
    json["isInternal"] = disk.isInternal;
    if (disk.deviceProtocol)
        json["deviceProtocol"] = *disk.deviceProtocol;
    if (disk.deviceModel)
        json["deviceModel"] = *disk.deviceModel;
    // mountPoints is always written, even when empty, because from_json requires the key.
    json["mountPoints"] = disk.mountPoints;
}

namespace {

// json.at throws out_of_range for a missing key, and get throws type_error for a wrong type; both
// are json exceptions the decode functions catch.
template <typename T> T required(const nlohmann::json& json, const char* key)
{
    return json.at(key).get<T>();
}

// get<int64_t>() silently converts floats and wraps large unsigned values; a record takes integers only.
std::int64_t requiredInteger(const nlohmann::json& json, const char* key, std::int64_t min, std::int64_t max)
{
    // A float, string, bool, or unsigned value above INT64_MAX leaves number empty and throws
    // type_error 302, like the library's own mismatches; 3.0 and 2^63 are both refused.
    const auto& value = json.at(key);
    std::optional<std::int64_t> number;
    // The library tags every non-negative integer it parses as unsigned, so sizes and handles
    // normally take this branch; the else branch sees only negatives.
    if (value.is_number_unsigned()) {
        auto unsignedNumber = value.get<std::uint64_t>();
        if (unsignedNumber <= static_cast<std::uint64_t>(INT64_MAX))
            number = static_cast<std::int64_t>(unsignedNumber);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    }
    // With blockSize's bounds, 4096 passes, while 4294967296 throws instead of being truncated by
    // the later cast.
    if (!number || *number < min || *number > max)
        throw nlohmann::json::type_error::create(302, std::string("key ") + key + " is not an integer in range", &value);
    return *number;
}

// A missing key gives none. A present key holding null or a non-string throws, so a sender must
// leave an absent field out rather than send null.
std::optional<std::string> optionalString(const nlohmann::json& json, const char* key)
{
    auto found = json.find(key);
    if (found == json.end())
        return std::nullopt;
    return found->get<std::string>();
}

}

void from_json(const nlohmann::json& json, DiskInfo& disk)
{
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "DiskInfo is not an object", &json);
    // Filling a fresh record and moving it in only at the end leaves disk untouched when any key
    // throws.
    DiskInfo result;
    result.bsdName = required<std::string>(json, "bsdName");
    result.mediaName = optionalString(json, "mediaName");
    result.sizeBytes = requiredInteger(json, "sizeBytes", INT64_MIN, INT64_MAX);
    // The range check holds the value within int32, so the cast keeps it exactly.
    result.blockSize = static_cast<std::int32_t>(requiredInteger(json, "blockSize", INT32_MIN, INT32_MAX));
    result.isRemovable = required<bool>(json, "isRemovable");
    result.isEjectable = required<bool>(json, "isEjectable");
    result.isInternal = required<bool>(json, "isInternal");
    result.deviceProtocol = optionalString(json, "deviceProtocol");
    result.deviceModel = optionalString(json, "deviceModel");
    result.mountPoints = required<std::vector<std::string>>(json, "mountPoints");
    disk = std::move(result);
}

void to_json(nlohmann::json& json, const OpenResult& result)
{
    json = nlohmann::json{{"handle", result.handle}, {"sizeBytes", result.sizeBytes}, {"blockSize", result.blockSize}};
}

void from_json(const nlohmann::json& json, OpenResult& result)
{
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "OpenResult is not an object", &json);
    result.handle = requiredInteger(json, "handle", INT64_MIN, INT64_MAX);
    result.sizeBytes = requiredInteger(json, "sizeBytes", INT64_MIN, INT64_MAX);
    result.blockSize = static_cast<std::int32_t>(requiredInteger(json, "blockSize", INT32_MIN, INT32_MAX));
}

std::string encodeDiskList(const std::vector<DiskInfo>& disks)
{
    // Compact output, with -1 meaning no indentation. Invalid UTF-8 in any string, such as an odd
    // device name, becomes U+FFFD instead of throwing, so encoding a list does not fail on such
    // bytes.
    return nlohmann::json(disks).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encodeOpenResult(const OpenResult& result)
{
    return nlohmann::json(result).dump();
}

std::optional<std::vector<DiskInfo>> decodeDiskList(std::string_view text)
{
    try {
        auto json = nlohmann::json::parse(text);
        // A top-level object or scalar is refused before conversion. Each element then goes
        // through from_json, so one bad record empties the whole result.
        if (!json.is_array())
            return std::nullopt;
        return json.get<std::vector<DiskInfo>>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<OpenResult> decodeOpenResult(std::string_view text)
{
    try {
        // A parse_error from malformed text and the type or range errors thrown by from_json all
        // derive from json::exception, so each yields nothing.
        return nlohmann::json::parse(text).get<OpenResult>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}

std::size_t std::hash<tarnwick::DiskInfo>::operator()(const tarnwick::DiskInfo& disk) const noexcept
{
    std::size_t seed = 0;
    // Each field's hash is folded into the seed in declaration order with an xor-and-shift
    // combine.
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    auto optionalHash = [](const std::optional<std::string>& value) {
        // An absent optional still contributes a fixed value, so absent and present fields mix
        // differently.
        return value ? std::hash<std::string>{}(*value) : std::size_t{0x51ed};
    };
    mix(std::hash<std::string>{}(disk.bsdName));
    mix(optionalHash(disk.mediaName));
    mix(std::hash<std::int64_t>{}(disk.sizeBytes));
    mix(std::hash<std::int32_t>{}(disk.blockSize));
    // Packs the three flags into bits 0 to 2: removable alone gives 1, and all three give 7.
    mix((disk.isRemovable ? 1u : 0u) | (disk.isEjectable ? 2u : 0u) | (disk.isInternal ? 4u : 0u));
    mix(optionalHash(disk.deviceProtocol));
    mix(optionalHash(disk.deviceModel));
    // Mount points mix in order, matching equality, which compares the vectors in order; the same
    // paths in another order hash differently.
    for (const auto& mountPoint : disk.mountPoints)
        mix(std::hash<std::string>{}(mountPoint));
    return seed;
}
