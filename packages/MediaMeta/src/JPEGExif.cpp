/*
 * Finds the EXIF APP1 segment in the prefix of a JPEG by stepping over marker segments after the
 * start-of-image marker. It then parses the TIFF block inside that segment, either for its details
 * or for the IFD1 thumbnail. locateExif answers needsMoreBytes whenever the prefix ends before the
 * answer is known, and both public functions pass that on or map it.
 */
#include "MediaMeta/JPEGExif.hpp"

#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/TIFFFields.hpp"

#include <array>

namespace tarnwick::JPEGExif {

namespace {

constexpr int kMaxSegments = 64;
// The six-byte identifier that must open an APP1 segment's data for it to be taken as EXIF.
constexpr std::array<std::uint8_t, 6> kExifId = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};

struct Location {
    PrefixScan::Kind kind = PrefixScan::Kind::notFound;
    std::int64_t tiffStart = 0;
    /// End of the APP1 segment; may lie beyond the prefix.
    std::int64_t segmentEnd = 0;
};

Location needsMore() { return {PrefixScan::Kind::needsMoreBytes}; }
Location notFound() { return {PrefixScan::Kind::notFound}; }

Location locateExif(const ByteView& view)
{
    std::int64_t count = view.count();
    // An empty or one-byte prefix could still be the start of a JPEG.
    if (count == 0)
        return needsMore();
    if (count == 1)
        return view.u8(0) == 0xFF ? needsMore() : notFound();
    if (view.u8(0) != 0xFF || view.u8(1) != 0xD8)
        return notFound();

    std::int64_t position = 2;
    // The counter goes up only when a marker is read, so at most 64 markers are examined before
    // giving up.
    for (int segments = 0; segments < kMaxSegments;) {
        if (position >= count)
            return needsMore();
        if (view.u8(position) != 0xFF)
            return notFound();
        if (position == count - 1)
            return needsMore();
        ++segments;
        std::int64_t markerAt = position + 1;
        // Fill bytes may pad a marker (B.1.1.2).
        while (markerAt < count && view.u8(markerAt) == 0xFF)
            ++markerAt;
        if (markerAt >= count)
            return needsMore();
        std::uint8_t marker = *view.u8(markerAt);
        // These markers stand alone, with no length field, so the next marker follows right after
        // them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            position = markerAt + 1;
            continue;
        }
        // Image data comes after the EXIF block in any JPEG that has one.
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00)
            return notFound();
        auto length = view.u16(markerAt + 1, false);
        if (!length)
            return needsMore();
        // The length counts its own two bytes, so anything below 2 is invalid.
        if (*length < 2)
            return notFound();
        std::int64_t dataStart = markerAt + 3;
        // Example: a marker at 3 with length 16 has data at 6...19 and ends at 20.
        std::int64_t segmentEnd = markerAt + 1 + *length;
        if (marker == 0xE1) {
            if (view.has(dataStart, 6)) {
                if (view.matches(dataStart, kExifId))
                    return {PrefixScan::Kind::found, dataStart + 6, segmentEnd};
            } else if (segmentEnd - dataStart > 5) {
                return needsMore();
            }
        }
        position = segmentEnd;
    }
    return notFound();
}

std::optional<TIFFFields> parseExif(const ByteView& view, const Location& location)
{
    // The segment end is clamped to the prefix by sub, so a cut segment parses as far as it goes.
    return TIFFFields::parse(view.sub(location.tiffStart, location.segmentEnd));
}

}

ExifDetails details(ByteSpan prefix)
{
    ByteView view(prefix);
    Location location = locateExif(view);
    if (location.kind != PrefixScan::Kind::found)
        return {};
    auto fields = parseExif(view, location);
    return fields ? fields->details() : ExifDetails{};
}

PrefixScan embeddedThumbnail(ByteSpan prefix)
{
    ByteView view(prefix);
    Location location = locateExif(view);
    if (location.kind == PrefixScan::Kind::needsMoreBytes)
        return PrefixScan::needsMoreBytes();
    if (location.kind == PrefixScan::Kind::notFound)
        return PrefixScan::notFound();

    auto fields = parseExif(view, location);
    bool segmentCut = location.segmentEnd > view.count();
    // A cut segment may still hold the thumbnail fields or a valid directory, so more bytes are
    // asked for in that case.
    if (!fields || !fields->thumbOffset || !fields->thumbLength || *fields->thumbLength < 4 || *fields->thumbOffset < 8)
        return segmentCut ? PrefixScan::needsMoreBytes() : PrefixScan::notFound();

    // Both values are at most 2^32 - 1, so the sums cannot overflow.
    std::int64_t start = location.tiffStart + *fields->thumbOffset;
    std::int64_t length = *fields->thumbLength;
    // A thumbnail reaching outside the APP1 segment is rejected even when the prefix holds those
    // bytes.
    if (start + length > location.segmentEnd)
        return PrefixScan::notFound();
    if (!view.has(start, length))
        return PrefixScan::needsMoreBytes();
    // Only a thumbnail that begins with the JPEG start marker is returned.
    if (view.u8(start) != 0xFF || view.u8(start + 1) != 0xD8)
        return PrefixScan::notFound();
    return PrefixScan::found(*view.copy(start, length));
}

}
