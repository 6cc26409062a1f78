#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// The thumbnail service's wire format, shared by the service and its client. Qt-free.
//
// The client sends requests on one stream socket; the service answers each in order. All integers are
// little-endian.
//   request: u32 magic "TWRQ", u32 request id, i64 largest side wanted, u64 byte count, then the image bytes
//   reply:   u32 magic "TWRP", u32 request id (the request's), u32 flags (bit 0: pixels present),
//            u32 reserved (0), i64 width, i64 height, i64 bytes per row, u64 pixel byte count, then the pixels
// Pixels are rows of 32-bit BGRA premultiplied sRGB, from the top, each bytes-per-row long.
namespace tarnwick::thumbnailwire {

inline constexpr std::uint32_t kRequestMagic = 0x51525754; // "TWRQ" in memory
inline constexpr std::uint32_t kReplyMagic = 0x50525754;   // "TWRP" in memory
inline constexpr std::size_t kRequestHeaderSize = 24;
inline constexpr std::size_t kReplyHeaderSize = 48;

/// The most image bytes one request may carry; the service drains and refuses larger ones.
inline constexpr std::uint64_t kMaxRequestBytes = 64ull * 1024 * 1024;
/// The largest width or height a reply may have.
inline constexpr std::int64_t kMaxSide = 1024;
/// The most pixel bytes a client reads from one reply (a 1024 × 1024 picture with generous row padding).
inline constexpr std::uint64_t kMaxReplyPixelBytes = 8ull * 1024 * 1024;

struct RequestHeader {
    std::uint32_t id = 0;
    std::int64_t maxPixel = 0;
    std::uint64_t byteCount = 0;
};

struct ReplyHeader {
    std::uint32_t id = 0;
    bool hasPixels = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::uint64_t pixelByteCount = 0;
};

std::array<std::uint8_t, kRequestHeaderSize> encode(const RequestHeader& header);
std::array<std::uint8_t, kReplyHeaderSize> encode(const ReplyHeader& header);
/// Nothing when the magic is wrong.
std::optional<RequestHeader> decodeRequestHeader(std::span<const std::uint8_t, kRequestHeaderSize> bytes);
std::optional<ReplyHeader> decodeReplyHeader(std::span<const std::uint8_t, kReplyHeaderSize> bytes);

/// The size checks a reply must pass before its pixels become an image: pixels present, width and height in
/// 1…kMaxSide, at least 4 × width bytes per row, and at least height × bytes per row pixel bytes (a product
/// that overflows fails).
bool isUsable(const ReplyHeader& header);

/// Writes every byte, never raising SIGPIPE; false when the peer is gone or the write fails. With
/// timeoutMilliseconds ≥ 0 it also gives up once that long has passed in total, so a peer that stops
/// reading cannot hold the writer.
bool writeAll(int fd, std::span<const std::uint8_t> bytes, int timeoutMilliseconds = -1);
/// Reads exactly out.size() bytes; false on end of stream or error. With timeoutMilliseconds ≥ 0 it also
/// gives up once that long has passed in total.
bool readAll(int fd, std::span<std::uint8_t> out, int timeoutMilliseconds = -1);

} // namespace tarnwick::thumbnailwire
