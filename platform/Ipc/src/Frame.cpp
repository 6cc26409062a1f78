/*
 * Moves frames over a stream socket: an eight-byte header holding two big-endian 32-bit lengths,
 * JSON first and binary second, then the JSON text and the binary part. Reading fills the header,
 * checks both lengths against the caller's limits before allocating, then fills each part; fill
 * keeps calling receive until the wanted count has arrived. With a Sender, every receive must
 * carry the same peer credentials, which arrive on sockets where passCredentials has set
 * SO_PASSCRED; without one, a descriptor passed beside the bytes is kept in the frame. Writing
 * gathers header, JSON and binary into one sendmsg loop that resumes after partial sends.
 */
#include "Ipc/Frame.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tarnwick::Ipc {

namespace {

// endAtStart is a close before any byte of the wanted range and endInside a close after some
// arrived; foreign marks bytes from a sender other than the one the frame began with.
enum class FillStatus { ok, endAtStart, endInside, failed, foreign };

// Tracks who sent the bytes of one frame; the kernel never mixes two senders in one receive.
struct SenderTrack {
    Sender sender;
    bool known = false;
};

// One receive with room for ancillary data in `control`; `message` then holds what came with the bytes.
ssize_t receiveMessage(int fd, std::uint8_t* buffer, std::size_t length, char* control, std::size_t controlSize,
    msghdr& message, iovec& part)
{
    part = iovec{buffer, length};
    message = msghdr{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = controlSize;
    // MSG_CMSG_CLOEXEC marks every received descriptor close-on-exec as it arrives.
    return ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
}

// Takes the first descriptor passed along with the bytes into `kept` and closes every other one.
ssize_t receiveWithDescriptor(int fd, std::uint8_t* buffer, std::size_t length, UniqueFd& kept)
{
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message;
    iovec part;
    ssize_t count = receiveMessage(fd, buffer, length, control, sizeof control, message, part);
    if (count <= 0)
        return count;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        std::size_t passedCount = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < passedCount; ++i) {
            int passed;
            // Copied out, since the ancillary data need not be aligned for an int.
            std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
            // `kept` outlives this receive, so across all receives of one frame only the first
            // descriptor is kept; every later one is closed here so none leak.
            if (!kept)
                kept.reset(passed);
            else
                ::close(passed);
        }
    }
    return count;
}

ssize_t receive(int fd, std::uint8_t* buffer, std::size_t length, SenderTrack* track, bool& foreign,
    UniqueFd* kept)
{
    if (!track)
        return kept ? receiveWithDescriptor(fd, buffer, length, *kept) : ::recv(fd, buffer, length, 0);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message;
    iovec part;
    ssize_t count = receiveMessage(fd, buffer, length, control, sizeof control, message, part);
    if (count <= 0)
        return count;
    std::optional<Sender> from;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS
            && header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            from = Sender{credentials.pid, credentials.uid};
        }
    }
    // The first receive of a frame fixes the sender; missing credentials, a pid of zero or less,
    // or a sender unequal to the first on a later receive make the bytes foreign, which fill turns
    // into a malformed frame.
    if (!from || from->pid <= 0 || (track->known && !(*from == track->sender))) {
        foreign = true;
        return count;
    }
    track->sender = *from;
    track->known = true;
    return count;
}

FillStatus fill(int fd, std::uint8_t* buffer, std::size_t length, SenderTrack* track = nullptr,
    UniqueFd* kept = nullptr)
{
    std::size_t done = 0;
    while (done < length) {
        bool foreign = false;
        ssize_t count = receive(fd, buffer + done, length - done, track, foreign, kept);
        // An interrupted receive is retried with the bytes already gathered kept.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return FillStatus::failed;
        // For the 8-byte header, a close after 3 bytes gives endInside and a close before the
        // first byte gives endAtStart.
        if (count == 0)
            return done == 0 ? FillStatus::endAtStart : FillStatus::endInside;
        if (foreign)
            return FillStatus::foreign;
        done += static_cast<std::size_t>(count);
    }
    return FillStatus::ok;
}

std::uint32_t readU32Be(const std::uint8_t* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

void writeU32Be(std::uint8_t* bytes, std::uint32_t value)
{
    bytes[0] = std::uint8_t(value >> 24);
    bytes[1] = std::uint8_t(value >> 16);
    bytes[2] = std::uint8_t(value >> 8);
    bytes[3] = std::uint8_t(value);
}

ReadStatus readFrameTracked(int fd, const FrameLimits& limits, Frame& frame, SenderTrack* track);

// Used for the header only, where a close before any byte is a clean end; a foreign sender counts
// as malformed, not failed.
ReadStatus statusOf(FillStatus status)
{
    switch (status) {
    case FillStatus::ok:
        return ReadStatus::ok;
    case FillStatus::endAtStart:
        return ReadStatus::closed;
    case FillStatus::endInside:
    case FillStatus::foreign:
        return ReadStatus::malformed;
    case FillStatus::failed:
        break;
    }
    return ReadStatus::failed;
}

}

ReadStatus readFrame(int fd, const FrameLimits& limits, Frame& frame)
{
    return readFrameTracked(fd, limits, frame, nullptr);
}

// `sender` is written only for a frame read in full.
ReadStatus readFrame(int fd, const FrameLimits& limits, Frame& frame, Sender& sender)
{
    SenderTrack track;
    auto status = readFrameTracked(fd, limits, frame, &track);
    if (status == ReadStatus::ok)
        sender = track.sender;
    return status;
}

// Sets SO_PASSCRED so each later receive on `fd` carries the peer's credentials, which the tracked
// readFrame requires.
bool passCredentials(int fd)
{
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

namespace {

ReadStatus readFrameTracked(int fd, const FrameLimits& limits, Frame& frame, SenderTrack* track)
{
    // Only replies pass descriptors; the helper never takes one from a client.
    UniqueFd* kept = track ? nullptr : &frame.descriptor;
    std::uint8_t header[8];
    // The header, JSON and binary fills share one track and one kept slot, so a sender change or
    // an extra descriptor anywhere in the frame is caught.
    auto status = fill(fd, header, sizeof header, track, kept);
    if (status != FillStatus::ok)
        return statusOf(status);

    // The header {0,0,0,2,0,0,0,4} reads as 2 bytes of JSON and 4 of binary; {0,1,0,1,…} reads as
    // 65537 bytes of JSON.
    std::uint32_t jsonLength = readU32Be(header);
    std::uint32_t binaryLength = readU32Be(header + 4);
    // A frame over the limits is hostile or broken; the caller drops the connection before allocating.
    if (jsonLength == 0 || jsonLength > limits.maxJson || binaryLength > limits.maxBinary)
        return ReadStatus::malformed;

    frame.json.resize(jsonLength);
    status = fill(fd, reinterpret_cast<std::uint8_t*>(frame.json.data()), jsonLength, track, kept);
    // Once the header is in, any end of stream, even before the first JSON byte, is malformed
    // rather than closed; only a receive error stays failed.
    if (status != FillStatus::ok)
        return status == FillStatus::failed ? ReadStatus::failed : ReadStatus::malformed;
    // Resized even to zero, so a Frame reused from an earlier read keeps no stale binary bytes.
    frame.binary.resize(binaryLength);
    if (binaryLength == 0)
        return ReadStatus::ok;
    status = fill(fd, frame.binary.data(), binaryLength, track, kept);
    if (status != FillStatus::ok)
        return status == FillStatus::failed ? ReadStatus::failed : ReadStatus::malformed;
    return ReadStatus::ok;
}

}

bool writeFrame(int fd, std::string_view json, std::span<const std::uint8_t> binary, int descriptor)
{
    // Each length must fit its 32-bit header field; larger parts are refused before anything is
    // sent.
    if (json.size() > UINT32_MAX || binary.size() > UINT32_MAX)
        return false;
    std::uint8_t header[8];
    writeU32Be(header, static_cast<std::uint32_t>(json.size()));
    writeU32Be(header + 4, static_cast<std::uint32_t>(binary.size()));

    iovec parts[3] = {
        {header, sizeof header},
        {const_cast<char*>(json.data()), json.size()},
        {const_cast<std::uint8_t*>(binary.data()), binary.size()},
    };
    iovec* next = parts;
    int remaining = binary.empty() ? 2 : 3;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    bool passDescriptor = descriptor >= 0;
    while (remaining > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<std::size_t>(remaining);
        // The descriptor rides with the first bytes that go out.
        if (passDescriptor) {
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
        }
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        // Once any byte has gone out, the descriptor has gone with it, so it is not attached again
        // to later sends of the rest.
        if (sent > 0)
            passDescriptor = false;
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        auto left = static_cast<std::size_t>(sent);
        // Skips the parts sent in full and advances into the first part sent only partly: with an
        // 8-byte header and 5 bytes of JSON, 10 sent bytes drop the header and leave 3 JSON bytes
        // starting at its third.
        while (remaining > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --remaining;
        }
        if (remaining > 0) {
            next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return true;
}

}
