/*
 * Encodes and decodes the fixed-size thumbnail request and reply headers as little-endian fields,
 * and moves whole buffers over a socket. Each decoder rejects a header whose magic differs and
 * otherwise takes its fields as they stand; isUsable then checks a reply's sizes. writeAll and
 * readAll loop until every byte has moved. A negative timeout waits without limit, while any other
 * timeout sets a single deadline for the whole transfer rather than for each call.
 */
#include "ThumbnailService/ThumbnailWire.hpp"

#include "WireCodec.hpp"

#include <cerrno>
#include <chrono>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::thumbnailwire {

using wirecodec::Reader;
using wirecodec::Writer;

// Fields are magic, id, maxPixel and byteCount: 4 + 4 + 8 + 8 = 24 bytes written.
std::array<std::uint8_t, kRequestHeaderSize> encode(const RequestHeader& header)
{
    std::array<std::uint8_t, kRequestHeaderSize> out{};
    Writer w(out);
    w.u32(kRequestMagic);
    w.u32(header.id);
    // A negative maxPixel travels as its two's-complement bits and is restored by the cast in
    // decodeRequestHeader.
    w.u64(static_cast<std::uint64_t>(header.maxPixel));
    w.u64(header.byteCount);
    return out;
}

std::array<std::uint8_t, kReplyHeaderSize> encode(const ReplyHeader& header)
{
    std::array<std::uint8_t, kReplyHeaderSize> out{};
    Writer w(out);
    w.u32(kReplyMagic);
    w.u32(header.id);
    w.u32(header.hasPixels ? 1 : 0);
    // A zero padding word keeps the following u64 fields at offsets 16, 24, 32 and 40; decoding
    // skips it.
    w.u32(0);
    w.u64(static_cast<std::uint64_t>(header.width));
    w.u64(static_cast<std::uint64_t>(header.height));
    w.u64(static_cast<std::uint64_t>(header.bytesPerRow));
    w.u64(header.pixelByteCount);
    return out;
}

std::optional<RequestHeader> decodeRequestHeader(std::span<const std::uint8_t, kRequestHeaderSize> bytes)
{
    Reader r(bytes);
    if (r.u32() != kRequestMagic)
        return std::nullopt;
    RequestHeader header;
    header.id = r.u32();
    header.maxPixel = static_cast<std::int64_t>(r.u64());
    header.byteCount = r.u64();
    return header;
}

std::optional<ReplyHeader> decodeReplyHeader(std::span<const std::uint8_t, kReplyHeaderSize> bytes)
{
    Reader r(bytes);
    if (r.u32() != kReplyMagic)
        return std::nullopt;
    ReplyHeader header;
    header.id = r.u32();
    // Only the lowest bit of the flag word is read.
    header.hasPixels = (r.u32() & 1) != 0;
    r.u32();
    header.width = static_cast<std::int64_t>(r.u64());
    header.height = static_cast<std::int64_t>(r.u64());
    header.bytesPerRow = static_cast<std::int64_t>(r.u64());
    header.pixelByteCount = r.u64();
    return header;
}

// Accepts only a reply with pixels, both sides in 1..kMaxSide, rows of at least 4 bytes per pixel,
// and at least height × bytesPerRow pixel bytes. For width 100, height 100 and bytesPerRow 400,
// 40000 bytes are needed: 39999 fails and 40001 passes.
bool isUsable(const ReplyHeader& header)
{
    if (!header.hasPixels)
        return false;
    if (header.width < 1 || header.width > kMaxSide || header.height < 1 || header.height > kMaxSide)
        return false;
    if (header.bytesPerRow < 4 * header.width)
        return false;
    std::int64_t needed = 0;
    // bytesPerRow has no upper bound here, so the product is checked for overflow.
    if (__builtin_mul_overflow(header.height, header.bytesPerRow, &needed))
        return false;
    return header.pixelByteCount >= static_cast<std::uint64_t>(needed);
}

namespace {

using Clock = std::chrono::steady_clock;

/// Waits until `fd` is ready for `events` or the deadline passes; without a deadline it never waits.
bool awaitReady(int fd, short events, const std::optional<Clock::time_point>& deadline)
{
    // With no deadline, the blocking send or read does the waiting.
    if (!deadline)
        return true;
    for (;;) {
        // The time left is recomputed on each pass, so retries after EINTR do not stretch the
        // deadline; under 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll timeout (0) and any error other than EINTR both fail the transfer.
        return ready > 0;
    }
}

std::optional<Clock::time_point> deadlineAfter(int timeoutMilliseconds)
{
    if (timeoutMilliseconds < 0)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
}

} // namespace

bool writeAll(int fd, std::span<const std::uint8_t> bytes, int timeoutMilliseconds)
{
    const auto deadline = deadlineAfter(timeoutMilliseconds);
    // With a deadline no send may block: a full socket buffer is waited on by poll, which has the limit.
    const int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
    while (!bytes.empty()) {
        if (!awaitReady(fd, POLLOUT, deadline))
            return false;
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), flags);
        // EAGAIN sends the loop back to poll, which still enforces the deadline.
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // A send of zero bytes counts as failure, so the loop cannot spin.
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool readAll(int fd, std::span<std::uint8_t> out, int timeoutMilliseconds)
{
    const auto deadline = deadlineAfter(timeoutMilliseconds);
    while (!out.empty()) {
        if (!awaitReady(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::read(fd, out.data(), out.size());
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 is end of file, so a peer closing mid-buffer fails the read.
        if (got <= 0)
            return false;
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

} // namespace tarnwick::thumbnailwire
