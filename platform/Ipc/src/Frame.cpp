#include "Ipc/Frame.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace tarnwick::Ipc {

namespace {

enum class FillStatus { ok, endAtStart, endInside, failed };

FillStatus fill(int fd, std::uint8_t* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        ssize_t count = ::recv(fd, buffer + done, length - done, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return FillStatus::failed;
        if (count == 0)
            return done == 0 ? FillStatus::endAtStart : FillStatus::endInside;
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

ReadStatus statusOf(FillStatus status)
{
    switch (status) {
    case FillStatus::ok:
        return ReadStatus::ok;
    case FillStatus::endAtStart:
        return ReadStatus::closed;
    case FillStatus::endInside:
        return ReadStatus::malformed;
    case FillStatus::failed:
        break;
    }
    return ReadStatus::failed;
}

}

ReadStatus readFrame(int fd, const FrameLimits& limits, Frame& frame)
{
    std::uint8_t header[8];
    auto status = fill(fd, header, sizeof header);
    if (status != FillStatus::ok)
        return statusOf(status);

    std::uint32_t jsonLength = readU32Be(header);
    std::uint32_t binaryLength = readU32Be(header + 4);
    // A frame over the limits is hostile or broken; the caller drops the connection before allocating.
    if (jsonLength == 0 || jsonLength > limits.maxJson || binaryLength > limits.maxBinary)
        return ReadStatus::malformed;

    frame.json.resize(jsonLength);
    status = fill(fd, reinterpret_cast<std::uint8_t*>(frame.json.data()), jsonLength);
    if (status != FillStatus::ok)
        return status == FillStatus::failed ? ReadStatus::failed : ReadStatus::malformed;
    frame.binary.resize(binaryLength);
    if (binaryLength == 0)
        return ReadStatus::ok;
    status = fill(fd, frame.binary.data(), binaryLength);
    if (status != FillStatus::ok)
        return status == FillStatus::failed ? ReadStatus::failed : ReadStatus::malformed;
    return ReadStatus::ok;
}

bool writeFrame(int fd, std::string_view json, std::span<const std::uint8_t> binary)
{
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
    while (remaining > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = static_cast<std::size_t>(remaining);
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        auto left = static_cast<std::size_t>(sent);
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
