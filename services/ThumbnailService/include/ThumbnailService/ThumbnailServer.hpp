#pragma once

#include "ThumbnailService/ThumbnailWire.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

/// The thumbnail service's work: decode a request's bytes to at most the asked side and answer on a socket.
class ThumbnailServer {
public:
    struct Reply {
        thumbnailwire::ReplyHeader header;
        std::vector<std::uint8_t> pixels;
    };

    /// The reply to one request: BGRA premultiplied pixels no larger than maxPixel (and kMaxSide) on either
    /// side, upright, or a reply without pixels when the bytes do not decode or maxPixel is below 1.
    static Reply answer(std::uint32_t id, std::int64_t maxPixel, std::span<const std::uint8_t> bytes);

    /// Serves requests on fd until the peer closes it, a request breaks the format or a write fails.
    /// Returns the process exit status: 0 when the peer closed the socket, 2 for a broken request.
    static int serve(int fd);
};

} // namespace tarnwick
