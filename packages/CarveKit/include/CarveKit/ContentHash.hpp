#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <string>

namespace tarnwick {

/// SHA-256 digests as 64 lower-case hexadecimal characters.
namespace ContentHash {

/// Smallest piece a reader range is hashed in.
inline constexpr std::int64_t kMinimumChunk = 65'536;

std::string sha256Hex(ByteSpan bytes);

/// Digest of `length` bytes from `offset`, read in pieces of max(chunkSize, 64 KiB). An empty piece ends the
/// reading and the digest covers what came before it; the reader's failures pass through.
std::string sha256Hex(ByteReader& reader, std::int64_t offset, std::int64_t length, std::int64_t chunkSize);

/// Digest of the whole source.
std::string sha256Hex(ByteReader& reader, std::int64_t chunkSize);

}

}
