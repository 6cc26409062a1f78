#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnwick {

/// The fourteen carved file types; the order is the stored type code.
enum class CarvedType : std::uint8_t { jpeg, png, tiff, mp4, mov, heic, cr2, cr3, nef, arw, dng, raf, orf, rw2 };

enum class CarvedTypeGroup : std::uint8_t { photo, raw, video };

/// How complete a find is. Carvers make intact or partial; validation may mark one unreadable.
enum class Confidence : std::uint8_t { intact, partial, unreadable };

inline constexpr std::array<CarvedType, 14> kAllCarvedTypes = {
    CarvedType::jpeg, CarvedType::png, CarvedType::tiff, CarvedType::mp4, CarvedType::mov,
    CarvedType::heic, CarvedType::cr2, CarvedType::cr3, CarvedType::nef, CarvedType::arw,
    CarvedType::dng, CarvedType::raf, CarvedType::orf, CarvedType::rw2,
};

std::string_view rawValue(CarvedType type);
std::string_view rawValue(CarvedTypeGroup group);
std::string_view rawValue(Confidence confidence);

/// The extension of a recovered file, without a dot: the same text as rawValue ("jpeg", never "jpg").
inline std::string_view fileExtension(CarvedType type) { return rawValue(type); }
CarvedTypeGroup group(CarvedType type);
inline int typeCode(CarvedType type) { return static_cast<int>(type); }

/// The case whose raw value equals the text exactly (case-sensitive); nothing for any other text.
template <typename Enum> std::optional<Enum> fromRawValue(std::string_view raw);
template <> std::optional<CarvedType> fromRawValue<CarvedType>(std::string_view raw);
template <> std::optional<CarvedTypeGroup> fromRawValue<CarvedTypeGroup>(std::string_view raw);
template <> std::optional<Confidence> fromRawValue<Confidence>(std::string_view raw);

/// Size caps of the camera raw types, applied by the carvers.
namespace RawSizeCap {
inline constexpr std::int64_t kDefault = 157'286'400;
inline constexpr std::int64_t kLargest = 419'430'400;
std::optional<std::int64_t> limit(CarvedType type);
}

}
