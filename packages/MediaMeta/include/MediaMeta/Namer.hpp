#pragma once

#include "CarveKit/CarvedCandidate.hpp"
#include "MediaMeta/MediaMetadata.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::Namer {

/// Longest file name most Linux file systems accept, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
/// Room every name leaves for a unique suffix "_N" added later.
inline constexpr std::size_t kSuffixReserve = 16;

/// "yyyy-MM-dd_HHmmss" of the UTC instant.
std::string stamp(UtcTime time);

/// Stamp, "_" and the cleaned camera model (or the stamp alone); nothing without a capture date.
/// `extension` is the one the name will carry: the model is shortened so that the whole name, a unique
/// suffix and that extension stay within kMaxNameBytes.
std::optional<std::string> base(const MediaMetadata& metadata, std::string_view extension = "jpeg");

/// The base and the type's extension, else "Recovered_" with the index zero-padded to six digits.
/// Always a single path component.
std::string name(const CarvedCandidate& candidate, const MediaMetadata& metadata, std::int64_t fallbackIndex);

}
