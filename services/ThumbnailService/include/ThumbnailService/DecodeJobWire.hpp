#pragma once

#include "ImageIO/DecodeJob.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Decode jobs on the thumbnail service's socket, beside its thumbnail requests. Little-endian.
//   job:     u32 magic "TWDJ", u32 id, u32 kind (1 image bytes, 2 movie file path), u32 flags
//            (bits 0-1 picture: 0 none, 1 thumbnail, 2 preview; bit 2 raw; bit 3 validate; bit 4 exif),
//            i64 largest side, i64 largest side when the size is unknown, u64 byte count, then the bytes
//            (the image, or the movie's path in UTF-8)
//   opened:  u32 magic "TWDO", u32 id: the decoder has read the header (the job's longer deadline begins)
//   outcome: u32 magic "TWDA", u32 id, then the fields of encodeOutcomeHeader, then the EXIF copy and the
//            pixels (rows of 4-byte pixels, each bytes-per-row long)
namespace tarnwick::decodewire {

inline constexpr std::uint32_t kJobMagic = 0x4A445754;     // "TWDJ" in memory
inline constexpr std::uint32_t kOpenedMagic = 0x4F445754;  // "TWDO" in memory
inline constexpr std::uint32_t kOutcomeMagic = 0x41445754; // "TWDA" in memory
inline constexpr std::size_t kJobHeaderSize = 40;
inline constexpr std::size_t kOpenedSize = 8;
inline constexpr std::size_t kOutcomeHeaderSize = 112;

/// The most bytes one job may carry: the preview screen reads up to 256 MiB of a find.
inline constexpr std::uint64_t kMaxJobBytes = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxPathBytes = 4096;
/// The most EXIF bytes an outcome may carry as a copy of its own.
inline constexpr std::uint64_t kMaxExifCopyBytes = 64ull * 1024 * 1024;

enum class JobKind : std::uint32_t { image = 1, movie = 2 };

struct JobHeader {
    std::uint32_t id = 0;
    JobKind kind = JobKind::image;
    DecodeJob job;
    std::uint64_t byteCount = 0;
};

/// The sizes an outcome announces before its payload.
struct OutcomeHeader {
    std::uint32_t id = 0;
    DecodeOutcome outcome; // everything but the EXIF copy and the pixels
    std::uint64_t exifCopyBytes = 0;
    std::uint64_t pixelBytes = 0;
};

std::array<std::uint8_t, kJobHeaderSize> encode(const JobHeader& header);
/// The first four bytes are the magic, already read and checked by the caller's dispatch.
std::optional<JobHeader> decodeJobHeader(std::span<const std::uint8_t, kJobHeaderSize> bytes);

std::array<std::uint8_t, kOpenedSize> encodeOpened(std::uint32_t id);
bool isOpened(std::span<const std::uint8_t, kOpenedSize> bytes, std::uint32_t id);

/// The outcome's header; its exifCopy and picture pixels follow it on the wire.
std::array<std::uint8_t, kOutcomeHeaderSize> encodeOutcomeHeader(std::uint32_t id, const DecodeOutcome& outcome);
std::optional<OutcomeHeader> decodeOutcomeHeader(std::span<const std::uint8_t, kOutcomeHeaderSize> bytes);

/// The checks an outcome header must pass before its payload is read: known enum values, and a picture whose
/// pixel count is within the decoders' cap, no larger than the job asked for, with rows of at least four
/// bytes a pixel and exactly the announced pixel bytes.
bool isPlausible(const OutcomeHeader& header, const JobHeader& job);

} // namespace tarnwick::decodewire
