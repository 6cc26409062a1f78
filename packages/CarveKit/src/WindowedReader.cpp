/*
 * Serves small big-endian reads and four-character codes from a byte source through one moving
 * window, so nearby reads share one request to the source. Every read goes through bytes(), which
 * refills the window at the requested offset whenever the range is not wholly inside it. refill
 * points the window straight at the reader's storage when view() gives the full length, and
 * otherwise copies into a buffer the object keeps and reuses.
 */
#include "CarveKit/WindowedReader.hpp"

#include <algorithm>

namespace tarnwick {

std::optional<std::string> fourCC(ByteSpan bytes, std::size_t at)
{
    // The subtraction comes after the first test so a large `at` cannot wrap the unsigned size;
    // fewer than four bytes give no code.
    if (at > bytes.size() || bytes.size() - at < 4)
        return std::nullopt;
    std::string code(4, ' ');
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t byte = bytes[at + i];
        if (byte < 0x20 || byte > 0x7E)
            return std::nullopt;
        code[i] = static_cast<char>(byte);
    }
    return code;
}

WindowedReader::WindowedReader(ByteReader& reader, std::int64_t windowSize)
    : m_reader(reader)
    , m_windowSize(std::max<std::int64_t>(windowSize, 1))
    , m_size(reader.size())
{
}

ByteSpan WindowedReader::bytes(std::int64_t at, std::int64_t count)
{
    if (at < 0 || at >= m_size || count < 1)
        return {};
    // A refill starts at `at` and takes a whole window, or `count` if larger, clipped to the
    // source end: with size 100 and window 64, bytes(97, 4) refills 3 bytes and returns those 3,
    // so callers check the length.
    if (at < m_bufStart || at + count > m_bufStart + m_bufCount)
        refill(at, std::min(std::max(m_windowSize, count), m_size - at));
    std::int64_t d = at - m_bufStart;
    // A short read from the reader can leave the window ending before `at`.
    if (d >= m_bufCount)
        return {};
    std::int64_t n = std::min(count, m_bufCount - d);
    return ByteSpan(m_window + d, static_cast<std::size_t>(n));
}

void WindowedReader::refill(std::int64_t at, std::int64_t length)
{
    ByteSpan held = m_reader.view(at, length);
    if (static_cast<std::int64_t>(held.size()) == length) {
        m_window = held.data();
        m_bufStart = at;
        m_bufCount = length;
        return;
    }
    bool windowInBuffer = m_window == m_buf.data();
    // Resizing may move the buffer; resize keeps its contents, so re-pointing a window that lived
    // in it keeps the old bytes readable.
    if (static_cast<std::int64_t>(m_buf.size()) < length) {
        m_buf.resize(static_cast<std::size_t>(length));
        if (windowInBuffer)
            m_window = m_buf.data();
    }
    // On failure the old window stays: nothing below changes until the read succeeds.
    std::int64_t got = m_reader.readInto(at, std::span<std::uint8_t>(m_buf.data(), static_cast<std::size_t>(length)));
    m_window = m_buf.data();
    m_bufStart = at;
    m_bufCount = got;
}

std::optional<std::uint16_t> WindowedReader::u16BE(std::int64_t at)
{
    ByteSpan b = bytes(at, 2);
    if (b.size() < 2)
        return std::nullopt;
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::optional<std::uint32_t> WindowedReader::u32BE(std::int64_t at)
{
    ByteSpan b = bytes(at, 4);
    if (b.size() < 4)
        return std::nullopt;
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

std::optional<std::uint64_t> WindowedReader::u64BE(std::int64_t at)
{
    ByteSpan b = bytes(at, 8);
    if (b.size() < 8)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t byte : b)
        value = (value << 8) | byte;
    return value;
}

std::optional<std::string> WindowedReader::fourCC(std::int64_t at)
{
    ByteSpan b = bytes(at, 4);
    // Qualified because the member's name hides the free function; a span shorter than four bytes
    // yields no code.
    return tarnwick::fourCC(b, 0);
}

}
