#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

/// Printable four-character code (each byte 0x20...0x7E) at `at`; nothing when fewer than four bytes remain.
std::optional<std::string> fourCC(ByteSpan bytes, std::size_t at);

/// Buffered big-endian reads for one carve call. A refill always starts at the requested offset; it is served
/// without a copy when the reader already holds the bytes in memory (ByteReader::view).
/// Views returned by bytes() stay valid until the next call on this reader.
class WindowedReader {
public:
    WindowedReader(ByteReader& reader, std::int64_t windowSize);

    std::int64_t size() const { return m_size; }
    ByteReader& reader() const { return m_reader; }

    /// Up to `count` bytes at `at`; fewer only where the source ends; the reader's failures pass through.
    ByteSpan bytes(std::int64_t at, std::int64_t count);
    std::optional<std::uint16_t> u16BE(std::int64_t at);
    std::optional<std::uint32_t> u32BE(std::int64_t at);
    std::optional<std::uint64_t> u64BE(std::int64_t at);
    std::optional<std::string> fourCC(std::int64_t at);

private:
    void refill(std::int64_t at, std::int64_t length);

    ByteReader& m_reader;
    std::int64_t m_windowSize;
    std::int64_t m_bufStart = 0;
    std::int64_t m_bufCount = 0;
    const std::uint8_t* m_window = nullptr; // m_buf's storage or a view held by the reader
    Bytes m_buf;
    std::int64_t m_size;
};

}
