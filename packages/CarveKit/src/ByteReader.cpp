/*
 * Reads byte ranges from an image source through the ByteReader interface, with one implementation
 * over an open regular file and one over bytes held in memory. Every failure is raised as a
 * ByteReaderError, built by its static factories with a kind, an optional path, an offset and an
 * errno value. The base class builds readInto and readExact on a subclass's read, and offers a
 * view that holds nothing. The file reader serves read through its own readInto, one pread per
 * call, while the data reader copies from its buffer or points into it.
 */
#include "CarveKit/ByteReader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

ByteReaderError::ByteReaderError(Kind kind, std::string path, std::int64_t offset, std::int32_t errorNumber,
                                 const std::string& what)
    : SourceError(what)
    , m_kind(kind)
    , m_path(std::move(path))
    , m_offset(offset)
    , m_errorNumber(errorNumber)
{
}

ByteReaderError ByteReaderError::openFailed(std::string path, std::int32_t errorNumber)
{
    std::string what = "cannot open " + path + ": " + std::strerror(errorNumber);
    return ByteReaderError(Kind::openFailed, std::move(path), 0, errorNumber, what);
}

ByteReaderError ByteReaderError::readFailed(std::int64_t offset, std::int32_t errorNumber)
{
    std::string what = "read failed at offset " + std::to_string(offset) + " (errno " + std::to_string(errorNumber) + ")";
    return ByteReaderError(Kind::readFailed, {}, offset, errorNumber, what);
}

ByteReaderError ByteReaderError::negativeOffset(std::int64_t offset)
{
    return ByteReaderError(Kind::negativeOffset, {}, offset, 0, "negative offset " + std::to_string(offset));
}

// Copies at most out.size() bytes of read's result, so a read near the end returns a smaller
// count: 3 for an 8-byte span when the source ends 3 bytes past `at`.
std::int64_t ByteReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    Bytes bytes = read(at, static_cast<std::int64_t>(out.size()));
    std::size_t count = std::min(bytes.size(), out.size());
    std::copy_n(bytes.begin(), count, out.begin());
    return static_cast<std::int64_t>(count);
}

// Nothing is held in memory at this level, so every request gets an empty view; readers that hold
// their bytes override it.
ByteSpan ByteReader::view(std::int64_t, std::int64_t) const
{
    return {};
}

// Any short result, including one for an offset at or past the end, becomes readFailed with errno
// 0.
Bytes ByteReader::readExact(std::int64_t at, std::int64_t length)
{
    Bytes bytes = read(at, length);
    if (static_cast<std::int64_t>(bytes.size()) != length)
        throw ByteReaderError::readFailed(at, 0);
    return bytes;
}

FileByteReader::FileByteReader(const std::string& path)
{
    // O_NONBLOCK so that a FIFO given by mistake cannot hang the open; regular files ignore it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw ByteReaderError::openFailed(path, errno);

    struct stat info {};
    // The descriptor is closed before throwing, since no destructor runs when a constructor
    // throws; errno is saved first because close may change it.
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        throw ByteReaderError::openFailed(path, error);
    }
    // A folder, FIFO or device node would read as an empty or endless source; only regular files are images.
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw ByteReaderError::openFailed(path, S_ISDIR(info.st_mode) ? EISDIR : ENODEV);
    }
    // Blocking reads are restored once the file is known to be regular; a failed F_GETFL leaves
    // the flags as they are.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    // The size is taken once at open, and every later bound check in this reader uses that value.
    m_size = static_cast<std::int64_t>(info.st_size);
}

FileByteReader::~FileByteReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Bytes FileByteReader::read(std::int64_t at, std::int64_t length)
{
    if (at < 0)
        throw ByteReaderError::negativeOffset(at);
    // An offset at or past the end, or a zero or negative length, gives an empty result rather
    // than an error.
    if (at >= m_size || length <= 0)
        return {};
    Bytes buffer(static_cast<std::size_t>(std::min(m_size - at, length)));
    std::int64_t count = readInto(at, buffer);
    // One pread may return fewer bytes than asked, so the buffer shrinks to what arrived.
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
}

std::int64_t FileByteReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    if (at < 0)
        throw ByteReaderError::negativeOffset(at);
    std::int64_t length = static_cast<std::int64_t>(out.size());
    if (at >= m_size || length <= 0)
        return 0;
    std::size_t n = static_cast<std::size_t>(std::min(m_size - at, length));
    ssize_t got;
    // Only EINTR is retried; any other error throws with the offset and errno, and a short count
    // is returned without further reads.
    do {
        got = ::pread(m_fd, out.data(), n, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        throw ByteReaderError::readFailed(at, errno);
    return got;
}

Bytes DataByteReader::read(std::int64_t at, std::int64_t length)
{
    if (at < 0)
        throw ByteReaderError::negativeOffset(at);
    std::int64_t total = size();
    if (at >= total || length <= 0)
        return {};
    auto first = m_data.begin() + at;
    return Bytes(first, first + std::min(total - at, length));
}

std::int64_t DataByteReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    if (at < 0)
        throw ByteReaderError::negativeOffset(at);
    std::int64_t total = size();
    std::int64_t length = static_cast<std::int64_t>(out.size());
    if (at >= total || length <= 0)
        return 0;
    std::int64_t n = std::min(total - at, length);
    std::copy_n(m_data.begin() + at, n, out.begin());
    return n;
}

ByteSpan DataByteReader::view(std::int64_t at, std::int64_t length) const
{
    // Written so that no sum can overflow: in a 10-byte buffer, at 8 with length 3 fails because 3
    // > 10 - 8, and at 10 with length 0 gives an empty view.
    if (at < 0 || length < 0 || at > size() || length > size() - at)
        return {};
    return ByteSpan(m_data.data() + at, static_cast<std::size_t>(length));
}

}
