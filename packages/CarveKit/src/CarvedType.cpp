/*
 * Maps carved types, their groups and the confidence levels to and from the raw strings used in
 * stored results, and gives some raw camera formats a size cap. One table, indexed by the
 * enumerator's value, holds each type's string, group and cap. The reverse lookups search for an
 * exact, case-sensitive match.
 */
#include "CarveKit/CarvedType.hpp"

namespace tarnwick {

namespace {

struct TypeRow {
    std::string_view raw;
    CarvedTypeGroup group;
    std::int64_t cap; // 0: no cap
};

constexpr std::int64_t kCap150 = 157'286'400;
constexpr std::int64_t kCap300 = 314'572'800;
constexpr std::int64_t kCap400 = 419'430'400;

// row casts the enumerator straight to an index, so the rows must stay in the enumerators' order.
constexpr std::array<TypeRow, 14> kTypeRows = {{
    {"jpeg", CarvedTypeGroup::photo, 0},
    {"png", CarvedTypeGroup::photo, 0},
    {"tiff", CarvedTypeGroup::photo, 0},
    {"mp4", CarvedTypeGroup::video, 0},
    {"mov", CarvedTypeGroup::video, 0},
    {"heic", CarvedTypeGroup::photo, 0},
    {"cr2", CarvedTypeGroup::raw, kCap150},
    {"cr3", CarvedTypeGroup::raw, kCap150},
    {"nef", CarvedTypeGroup::raw, kCap150},
    {"arw", CarvedTypeGroup::raw, kCap150},
    {"dng", CarvedTypeGroup::raw, kCap400},
    {"raf", CarvedTypeGroup::raw, kCap300},
    {"orf", CarvedTypeGroup::raw, kCap150},
    {"rw2", CarvedTypeGroup::raw, kCap400},
}};

const TypeRow& row(CarvedType type) { return kTypeRows[static_cast<std::size_t>(type)]; }

}

std::string_view rawValue(CarvedType type) { return row(type).raw; }

std::string_view rawValue(CarvedTypeGroup group)
{
    switch (group) {
    case CarvedTypeGroup::photo: return "photo";
    case CarvedTypeGroup::raw: return "raw";
    case CarvedTypeGroup::video: return "video";
    }
    // Reached only for a value outside the named enumerators, which then reads as "photo".
    return "photo";
}

std::string_view rawValue(Confidence confidence)
{
    switch (confidence) {
    case Confidence::intact: return "intact";
    case Confidence::partial: return "partial";
    case Confidence::unreadable: return "unreadable";
    }
    // Reached only for a value outside the named enumerators, which then reads as "intact".
    return "intact";
}

CarvedTypeGroup group(CarvedType type) { return row(type).group; }

template <> std::optional<CarvedType> fromRawValue<CarvedType>(std::string_view raw)
{
    // The search follows kAllCarvedTypes, so only types in that list can be decoded, whatever rows
    // the table has.
    for (CarvedType type : kAllCarvedTypes) {
        if (rawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}

template <> std::optional<CarvedTypeGroup> fromRawValue<CarvedTypeGroup>(std::string_view raw)
{
    for (auto group : {CarvedTypeGroup::photo, CarvedTypeGroup::raw, CarvedTypeGroup::video}) {
        if (rawValue(group) == raw)
            return group;
    }
    return std::nullopt;
}

template <> std::optional<Confidence> fromRawValue<Confidence>(std::string_view raw)
{
    for (auto confidence : {Confidence::intact, Confidence::partial, Confidence::unreadable}) {
        if (rawValue(confidence) == raw)
            return confidence;
    }
    return std::nullopt;
}

std::optional<std::int64_t> RawSizeCap::limit(CarvedType type)
{
    std::int64_t cap = row(type).cap;
    // A table cap of 0 becomes nullopt, so jpeg, png, tiff, heic, mp4 and mov have no limit, while
    // cr2 gets kCap150.
    if (cap == 0)
        return std::nullopt;
    return cap;
}

}
