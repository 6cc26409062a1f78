#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <optional>

namespace tarnwick {

/// Bounds-checked window on bytes that someone else owns; the metadata parsers touch a file's bytes only
/// through it. Every accessor takes offsets relative to the window and answers nothing (or false, or an
/// empty window) instead of reading outside it. Views and sub-views share the bytes and copy nothing.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(ByteSpan data)
        : m_data(data)
        , m_count(static_cast<std::int64_t>(data.size()))
    {
    }

    ByteSpan data() const { return m_data; }
    std::int64_t base() const { return m_base; }
    std::int64_t count() const { return m_count; }
    ByteSpan bytes() const { return m_data.subspan(static_cast<std::size_t>(m_base), static_cast<std::size_t>(m_count)); }

    /// Offsets `from` up to, not including, `to`, both clamped to the window; never fails.
    ByteView sub(std::int64_t from, std::int64_t to) const;

    std::optional<std::uint8_t> u8(std::int64_t offset) const;
    std::optional<std::uint16_t> u16(std::int64_t offset, bool littleEndian) const;
    std::optional<std::uint32_t> u32(std::int64_t offset, bool littleEndian) const;
    std::optional<std::uint64_t> u64be(std::int64_t offset) const;

    /// True when the window holds exactly `bytes` at `offset`; an empty sequence matches at 0...count.
    bool matches(std::int64_t offset, ByteSpan bytes) const;

    /// An independent copy of `length` bytes at `offset`; nothing unless all of them lie in the window.
    std::optional<Bytes> copy(std::int64_t offset, std::int64_t length) const;

    /// True when `length` bytes from `offset` lie in the window (false for a negative offset or length).
    bool has(std::int64_t offset, std::int64_t length) const
    {
        return offset >= 0 && length >= 0 && offset <= m_count && length <= m_count - offset;
    }

private:
    ByteView(ByteSpan data, std::int64_t base, std::int64_t count)
        : m_data(data)
        , m_base(base)
        , m_count(count)
    {
    }

    std::uint8_t at(std::int64_t offset) const { return m_data[static_cast<std::size_t>(m_base + offset)]; }

    ByteSpan m_data;
    std::int64_t m_base = 0;
    std::int64_t m_count = 0;
};

}
