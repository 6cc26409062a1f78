/*
 * Reads a few fields from the first two image file directories of a TIFF-structured byte span,
 * before any imaging library sees the bytes. A private cursor reads 16- and 32-bit values in the
 * byte order the header names, and gives nothing for any read that would leave the span; it also
 * pulls a SHORT or LONG held inside a 12-byte entry. readTiffSummary walks IFD0 for orientation
 * and the raw-file marks, then follows the link after IFD0's last entry to IFD1 for a JPEG
 * thumbnail's offset and length, which it returns as a subspan of the input.
 */
#include "TiffStructure.hpp"

namespace tarnwick::imageio {
namespace {

// Caps a directory's declared entry count so a corrupt count cannot drive a long walk; with at
// most 1000 entries, i * 12 stays far inside 32 bits.
constexpr std::uint32_t kMaxEntriesPerIfd = 1000;

class TiffCursor {
public:
    TiffCursor(std::span<const std::uint8_t> bytes, bool bigEndian) : m_bytes(bytes), m_bigEndian(bigEndian) {}

    std::optional<std::uint16_t> u16(std::uint64_t at) const
    {
        // Testing `at` before subtracting means `at + 2` is never formed, so even an offset near
        // the top of the 64-bit range just gives nothing.
        if (at > m_bytes.size() || m_bytes.size() - at < 2)
            return std::nullopt;
        const std::uint8_t* p = m_bytes.data() + at;
        // The bytes 0x01 0x02 read as 0x0102 in a big-endian file and as 0x0201 in a little-endian
        // one.
        return static_cast<std::uint16_t>(m_bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }

    std::optional<std::uint32_t> u32(std::uint64_t at) const
    {
        if (at > m_bytes.size() || m_bytes.size() - at < 4)
            return std::nullopt;
        const std::uint8_t* p = m_bytes.data() + at;
        if (m_bigEndian)
            return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
    }

    /// A SHORT or LONG value held in the entry itself.
    std::optional<std::uint32_t> inlineValue(std::uint64_t entry) const
    {
        // An entry is tag (2 bytes), type (2), count (4) and value (4); the count is not looked
        // at, so only the first value is read, and any other type gives nothing.
        auto type = u16(entry + 2);
        if (!type)
            return std::nullopt;
        if (*type == 3)
            return u16(entry + 8);
        if (*type == 4)
            return u32(entry + 8);
        return std::nullopt;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    bool m_bigEndian;
};

} // namespace

std::optional<TiffSummary> readTiffSummary(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8)
        return std::nullopt;
    bool bigEndian = false;
    // Only the byte-order mark is checked; bytes 2 and 3 are not compared with any magic number.
    if (bytes[0] == 'M' && bytes[1] == 'M')
        bigEndian = true;
    else if (bytes[0] != 'I' || bytes[1] != 'I')
        return std::nullopt;
    TiffCursor cursor(bytes, bigEndian);
    auto ifd0 = cursor.u32(4);
    // The entry count is read only when the IFD0 offset itself was readable; an offset past the
    // end leaves both empty and the summary is refused.
    auto entryCount = ifd0 ? cursor.u16(*ifd0) : std::nullopt;
    if (!entryCount || *entryCount > kMaxEntriesPerIfd)
        return std::nullopt;

    TiffSummary summary;
    for (std::uint32_t i = 0; i < *entryCount; ++i) {
        // Worked out in 64 bits so a large IFD0 offset cannot wrap; with IFD0 at 8, entry i = 2
        // starts at 8 + 2 + 24 = 34.
        const std::uint64_t entry = std::uint64_t(*ifd0) + 2 + i * 12;
        auto tag = cursor.u16(entry);
        if (!tag)
            return std::nullopt;
        switch (*tag) {
        case 0x00FE:
            // Only bit 0 of the value counts; a missing or non-inline value reads as 0, so the
            // first image is not marked reduced.
            summary.firstImageIsReduced = (cursor.inlineValue(entry).value_or(0) & 1) != 0;
            break;
        case 0x0112:
            // A value outside 1 to 8, or one of another type, leaves the default of 1; a later
            // valid entry with the same tag replaces an earlier one.
            if (auto value = cursor.inlineValue(entry); value && *value >= 1 && *value <= 8)
                summary.orientation = static_cast<int>(*value);
            break;
        case 0x014A:
            summary.hasSubIfds = true;
            break;
        case 0xC612:
            summary.hasDngVersion = true;
            break;
        }
    }

    // IFD1 of EXIF data holds the JPEG thumbnail; anything odd there just means no thumbnail.
    auto ifd1 = cursor.u32(std::uint64_t(*ifd0) + 2 + std::uint64_t(*entryCount) * 12);
    // The four bytes after IFD0's last entry give IFD1's offset; zero ends the chain, and then the
    // summary keeps only what IFD0 gave.
    auto ifd1Count = (ifd1 && *ifd1 != 0) ? cursor.u16(*ifd1) : std::nullopt;
    if (!ifd1Count || *ifd1Count > kMaxEntriesPerIfd)
        return summary;
    std::optional<std::uint32_t> thumbnailOffset;
    std::optional<std::uint32_t> thumbnailLength;
    for (std::uint32_t i = 0; i < *ifd1Count; ++i) {
        const std::uint64_t entry = std::uint64_t(*ifd1) + 2 + i * 12;
        auto tag = cursor.u16(entry);
        if (!tag)
            break;
        if (*tag == 0x0201)
            thumbnailOffset = cursor.inlineValue(entry);
        else if (*tag == 0x0202)
            thumbnailLength = cursor.inlineValue(entry);
    }
    // Comparing the remaining length avoids forming offset + length: with 1000 bytes and offset
    // 900, a length of 100 is taken and 101 is not.
    if (thumbnailOffset && thumbnailLength && *thumbnailLength > 0 && *thumbnailOffset < bytes.size()
        && bytes.size() - *thumbnailOffset >= *thumbnailLength)
        summary.thumbnailJpeg = bytes.subspan(*thumbnailOffset, *thumbnailLength);
    return summary;
}

} // namespace tarnwick::imageio
