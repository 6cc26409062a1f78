#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

/// Sampled FNV-1a 64 hashes that tell whether a source still holds what was scanned.
namespace ScanFingerprint {

inline constexpr std::int64_t kSampleLength = 65'536;
inline constexpr std::int64_t kSampleCount = 16;
inline constexpr std::uint64_t kFnvOffsetBasis = 14'695'981'039'346'656'037ull;
inline constexpr std::uint64_t kFnvPrime = 1'099'511'628'211ull;

/// Start of each sample: none for an empty source, 0 alone up to one sample's length, else sixteen
/// offsets spread evenly from 0 to size − 64 KiB.
std::vector<std::int64_t> offsets(std::int64_t size);

std::uint64_t fnv1a64(ByteSpan bytes, std::uint64_t hash = kFnvOffsetBasis);

/// One hash per sample, in offset order. Nothing when any sample cannot be read: such a fingerprint can
/// neither confirm nor refute a saved one. Never throws.
std::optional<std::vector<std::uint64_t>> compute(ByteReader& reader, std::int64_t size);

}

}
