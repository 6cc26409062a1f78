#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

/// Base of every failure a byte source throws (file, device, helper); a scan ends on it.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Failures of the engine's own readers. The message is for logs only; callers switch on kind().
class ByteReaderError : public SourceError {
public:
    enum class Kind { openFailed, readFailed, negativeOffset };

    static ByteReaderError openFailed(std::string path, std::int32_t errorNumber);
    static ByteReaderError readFailed(std::int64_t offset, std::int32_t errorNumber);
    static ByteReaderError negativeOffset(std::int64_t offset);

    Kind kind() const { return m_kind; }
    const std::string& path() const { return m_path; }
    std::int64_t offset() const { return m_offset; }
    std::int32_t errorNumber() const { return m_errorNumber; }

    bool operator==(const ByteReaderError& other) const
    {
        return m_kind == other.m_kind && m_path == other.m_path && m_offset == other.m_offset
            && m_errorNumber == other.m_errorNumber;
    }

private:
    ByteReaderError(Kind kind, std::string path, std::int64_t offset, std::int32_t errorNumber, const std::string& what);

    Kind m_kind;
    std::string m_path;
    std::int64_t m_offset = 0;
    std::int32_t m_errorNumber = 0;
};

/// Random-access source of bytes. A read at or past the end, or of length 0 or less, gives no bytes;
/// a read near the end gives fewer; a negative offset throws negativeOffset.
class ByteReader {
public:
    virtual ~ByteReader() = default;

    virtual std::int64_t size() const = 0;
    virtual Bytes read(std::int64_t at, std::int64_t length) = 0;

    /// Same contract as read(), into a caller's buffer (reused across calls by hot loops); returns the count.
    virtual std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out);

    /// Exactly `length` bytes at `at` when this reader already holds them in memory, else an empty span.
    /// Never reads and never throws; the view stays valid until the reader changes or is destroyed.
    virtual ByteSpan view(std::int64_t at, std::int64_t length) const;

    /// Fails with readFailed(at, 0) unless exactly `length` bytes come back.
    Bytes readExact(std::int64_t at, std::int64_t length);
};

/// Reader over one file, opened read-only; its size is fixed at open. Safe to read from several threads.
class FileByteReader final : public ByteReader {
public:
    /// Throws openFailed for a missing file, and for anything that is not a regular file.
    explicit FileByteReader(const std::string& path);
    ~FileByteReader() override;
    FileByteReader(const FileByteReader&) = delete;
    FileByteReader& operator=(const FileByteReader&) = delete;

    int fd() const { return m_fd; }
    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override;
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override;

private:
    int m_fd = -1;
    std::int64_t m_size = 0;
};

/// Reader over bytes already in memory.
class DataByteReader final : public ByteReader {
public:
    explicit DataByteReader(Bytes data) : m_data(std::move(data)) { }

    const Bytes& data() const { return m_data; }
    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }
    Bytes read(std::int64_t at, std::int64_t length) override;
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override;
    ByteSpan view(std::int64_t at, std::int64_t length) const override;

private:
    Bytes m_data;
};

}
