/*
 * Assembles TIFF byte images for tests by appending to one growing buffer. The constructor writes
 * an eight-byte header whose first-directory offset is zero. Entries made by shorts, longs, ascii
 * or raw go to addDirectory, which writes the entry table and appends values longer than four
 * bytes after it. setFirstDirectory and setNext patch offsets afterwards, so directories can be
 * linked in any order. Every multi-byte write uses the byte order chosen from the header's first
 * letter.
 */
#pragma once

#include "CarveKit/ByteReader.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::test {

/// One directory entry. `data` holds the values in file byte order; `field` writes the value/offset field as
/// given and places no data (for counts and offsets that point anywhere).
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    Bytes data;
    std::optional<std::uint32_t> field;
};

/// Builds TIFF structures by appending: header, then directories with their out-of-line values after them.
class TiffBuilder {
public:
    /// `header` is the first four bytes; the byte order follows its first letter. The first directory is 0 until set.
    explicit TiffBuilder(std::string_view header = std::string_view("II*\0", 4))
        : m_littleEndian(header[0] == 'I')
    {
        m_bytes.assign(header.begin(), header.end());
        // Bytes 4 to 7, the first-directory offset, start as zero; a header longer than eight
        // bytes is cut to eight.
        m_bytes.resize(8, 0);
    }

    Bytes& bytes() { return m_bytes; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(m_bytes.size()); }

    void setFirstDirectory(std::uint32_t offset) { put32(4, offset); }
    void setNext(std::uint32_t directory, std::uint32_t next)
    {
        // The directory must already be written: its entry count locates the next-offset field,
        // e.g. three entries at offset 8 put it at 8 + 2 + 36 = 46.
        std::uint32_t count = get16(directory);
        put32(directory + 2 + 12 * count, next);
    }
    void append(std::string_view text) { m_bytes.insert(m_bytes.end(), text.begin(), text.end()); }
    void padTo(std::size_t size)
    {
        if (m_bytes.size() < size)
            m_bytes.resize(size, 0);
    }

    /// Appends a directory (word-aligned) and its out-of-line values; returns its offset.
    std::uint32_t addDirectory(const std::vector<TiffEntry>& entries, std::uint32_t next = 0)
    {
        // Rounds the size up to even, e.g. 13 becomes 14.
        padTo((m_bytes.size() + 1) & ~std::size_t(1));
        auto at = size();
        // The count, the table and the next offset are reserved first, so values appended below
        // land after the whole directory.
        m_bytes.resize(at + 2 + 12 * entries.size() + 4, 0);
        put16(at, static_cast<std::uint32_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TiffEntry& entry = entries[i];
            auto z = static_cast<std::uint32_t>(at + 2 + 12 * i);
            put16(z, entry.tag);
            put16(z + 2, entry.type);
            put32(z + 4, entry.count);
            // An explicit field wins even when data is present; data of up to four bytes sits in
            // the field, left-aligned with zero fill.
            if (entry.field) {
                put32(z + 8, *entry.field);
            } else if (entry.data.size() <= 4) {
                std::copy(entry.data.begin(), entry.data.end(), m_bytes.begin() + z + 8);
            } else {
                // Longer values start on an even offset, and the field receives that offset.
                padTo((m_bytes.size() + 1) & ~std::size_t(1));
                put32(z + 8, size());
                m_bytes.insert(m_bytes.end(), entry.data.begin(), entry.data.end());
            }
        }
        put32(at + 2 + 12 * static_cast<std::uint32_t>(entries.size()), next);
        return at;
    }

    TiffEntry shorts(std::uint16_t tag, const std::vector<std::uint64_t>& values) const { return ints(tag, 3, 2, values); }
    TiffEntry longs(std::uint16_t tag, const std::vector<std::uint64_t>& values) const { return ints(tag, 4, 4, values); }
    TiffEntry ascii(std::uint16_t tag, std::string_view text) const
    {
        // The count includes the terminating NUL: "abc" gives count 4 and four data bytes, which
        // fit in the field.
        TiffEntry entry{tag, 2, static_cast<std::uint32_t>(text.size() + 1), Bytes(text.begin(), text.end()), {}};
        entry.data.push_back(0);
        return entry;
    }
    static TiffEntry raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field)
    {
        return TiffEntry{tag, type, count, {}, field};
    }

    void put16(std::uint32_t at, std::uint32_t value) { putN(at, value, 2); }
    void put32(std::uint32_t at, std::uint32_t value) { putN(at, value, 4); }

private:
    TiffEntry ints(std::uint16_t tag, std::uint16_t type, int width, const std::vector<std::uint64_t>& values) const
    {
        TiffEntry entry{tag, type, static_cast<std::uint32_t>(values.size()), {}, {}};
        for (std::uint64_t value : values) {
            for (int i = 0; i < width; ++i) {
                // For width 2 and value 0x0102, little-endian gives 02 01 and big-endian 01 02;
                // bits above the width are dropped by the cast.
                int shift = m_littleEndian ? 8 * i : 8 * (width - 1 - i);
                entry.data.push_back(static_cast<std::uint8_t>(value >> shift));
            }
        }
        return entry;
    }
    void putN(std::uint32_t at, std::uint64_t value, int width)
    {
        // Writes past the end grow the buffer with zeros instead of failing.
        if (m_bytes.size() < at + width)
            m_bytes.resize(at + width, 0);
        for (int i = 0; i < width; ++i) {
            int shift = m_littleEndian ? 8 * i : 8 * (width - 1 - i);
            m_bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
        }
    }
    std::uint32_t get16(std::uint32_t at) const
    {
        return m_littleEndian ? (m_bytes[at] | (m_bytes[at + 1] << 8)) : ((m_bytes[at] << 8) | m_bytes[at + 1]);
    }

    bool m_littleEndian;
    Bytes m_bytes;
};

}
