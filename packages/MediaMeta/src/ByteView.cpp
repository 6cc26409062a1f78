/*
 * Bounds-checked reads over a window of a shared byte buffer. Each reader first asks has() whether
 * the bytes lie inside the window, and answers nothing (or false) instead of reading past it.
 * Offsets are relative to the window's start, which sits m_base bytes into the underlying data.
 * sub() gives a narrower window over the same data, so nested views keep adding to the base.
 */
#include "MediaMeta/ByteView.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick {

ByteView ByteView::sub(std::int64_t from, std::int64_t to) const
{
    // Both ends are clamped, so sub never fails. With count 10, sub(-3, 20) covers 0..10, and
    // sub(8, 5) is an empty view at 8 because the end is raised to the start.
    std::int64_t start = std::clamp<std::int64_t>(from, 0, m_count);
    std::int64_t end = std::clamp<std::int64_t>(to, start, m_count);
    return ByteView(m_data, m_base + start, end - start);
}

std::optional<std::uint8_t> ByteView::u8(std::int64_t offset) const
{
    if (!has(offset, 1))
        return std::nullopt;
    return at(offset);
}

std::optional<std::uint16_t> ByteView::u16(std::int64_t offset, bool littleEndian) const
{
    if (!has(offset, 2))
        return std::nullopt;
    std::uint16_t b0 = at(offset);
    std::uint16_t b1 = at(offset + 1);
    // littleEndian picks which byte is the high one: bytes 0x12 0x34 give 0x3412 little-endian and
    // 0x1234 big-endian.
    return static_cast<std::uint16_t>(littleEndian ? (b1 << 8 | b0) : (b0 << 8 | b1));
}

std::optional<std::uint32_t> ByteView::u32(std::int64_t offset, bool littleEndian) const
{
    if (!has(offset, 4))
        return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Little-endian takes bytes 3, 2, 1, 0 in turn, so the last byte shifted in is the
        // lowest-addressed one.
        std::uint32_t byte = at(offset + (littleEndian ? 3 - i : i));
        value = value << 8 | byte;
    }
    return value;
}

std::optional<std::uint64_t> ByteView::u64be(std::int64_t offset) const
{
    auto high = u32(offset, false);
    // The second half is skipped when offset + 4 would overflow, so the offset sum never wraps.
    auto low = offset <= INT64_MAX - 4 ? u32(offset + 4, false) : std::nullopt;
    if (!high || !low)
        return std::nullopt;
    return static_cast<std::uint64_t>(*high) << 32 | *low;
}

bool ByteView::matches(std::int64_t offset, ByteSpan bytes) const
{
    if (!has(offset, static_cast<std::int64_t>(bytes.size())))
        return false;
    // An empty pattern matches whenever the offset passes the bounds check, without calling
    // memcmp.
    return bytes.empty() || std::memcmp(m_data.data() + m_base + offset, bytes.data(), bytes.size()) == 0;
}

std::optional<Bytes> ByteView::copy(std::int64_t offset, std::int64_t length) const
{
    // Nothing when any part of the range falls outside the view; a partial copy is never returned.
    if (!has(offset, length))
        return std::nullopt;
    auto first = m_data.begin() + static_cast<std::ptrdiff_t>(m_base + offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

}
