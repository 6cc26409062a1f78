#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "Ipc/UnixSocket.hpp"

namespace tarnwick::Ipc {

/// One message on the stream: u32 BE JSON length, u32 BE binary length, UTF-8 JSON, raw bytes; a reply may
/// also pass one descriptor.
struct Frame {
    std::string json;
    std::vector<std::uint8_t> binary;
    UniqueFd descriptor{};
};

struct FrameLimits {
    std::uint32_t maxJson;
    std::uint32_t maxBinary;
};

inline constexpr std::uint32_t kMaxJsonLength = 64 * 1024;
inline constexpr std::uint32_t kMaxReplyBinaryLength = 64 * 1024 * 1024;
/// Requests carry no binary part.
inline constexpr FrameLimits kRequestLimits{kMaxJsonLength, 0};
inline constexpr FrameLimits kReplyLimits{kMaxJsonLength, kMaxReplyBinaryLength};

enum class ReadStatus {
    ok,
    closed,    // orderly end of stream before a frame began
    malformed, // a header over the limits, or the stream ended inside a frame
    failed,    // the socket reported an error
};

/// Blocks until one whole frame arrived. Lengths are checked before anything is allocated. A descriptor
/// passed with the frame lands in `frame.descriptor`; any more are closed.
ReadStatus readFrame(int fd, const FrameLimits& limits, Frame& frame);

/// The process that sent a frame, as the kernel vouches for it.
struct Sender {
    pid_t pid = 0;
    uid_t uid = 0;
    bool operator==(const Sender&) const = default;
};

/// The same on a socket with SO_PASSCRED: `sender` is who sent the frame. Bytes without credentials, or
/// of two senders in one frame (another process holding a copy of the descriptor), make it `malformed`.
ReadStatus readFrame(int fd, const FrameLimits& limits, Frame& frame, Sender& sender);

/// Asks the kernel to attach the sender's credentials to what arrives on `fd` (and, for a listening
/// socket, on the connections it accepts).
bool passCredentials(int fd);

/// Writes the frame in one gathered send, without SIGPIPE, passing `descriptor` along when it is not negative.
/// False when the peer is gone.
bool writeFrame(int fd, std::string_view json, std::span<const std::uint8_t> binary = {}, int descriptor = -1);

}
