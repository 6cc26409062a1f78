/*
 * Reads the creation time and duration of a QuickTime-style movie from its carved byte range.
 * findBox walks sibling boxes by their size fields, first at the top level of the candidate to
 * find "moov", then inside it to find "mvhd"; readBoxHeader decodes each header and clamps each
 * box to its container. All reads go through readExactly, so a short read or a throwing reader
 * becomes an absent result rather than an error. The movie header's version byte selects 32- or
 * 64-bit fields, and a bad timescale or duration still leaves the creation time in the result.
 */
#include "MediaMeta/QuickTimeDate.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace tarnwick::QuickTimeDate {

namespace {

// Caps how many sibling headers findBox reads in one container, bounding the walk even when every
// box is tiny.
constexpr int kMaxBoxes = 4'096;
constexpr std::int64_t kSecondsFrom1904To1970 = 2'082'844'800;
// Durations must be under 172,800 seconds, that is 48 hours.
constexpr double kMaxDurationSeconds = 172'800;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

struct Box {
    std::string type;
    std::int64_t dataStart = 0;
    std::int64_t end = 0;
};

// Clamps instead of wrapping, so adding a length to an offset cannot wrap around; the side of the
// clamp follows the sign of b.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kInt64Max : std::numeric_limits<std::int64_t>::min();
    return sum;
}

std::optional<Bytes> readExactly(ByteReader& reader, std::int64_t at, std::int64_t length)
{
    try {
        Bytes bytes = reader.read(at, length);
        if (static_cast<std::int64_t>(bytes.size()) != length)
            return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Big-endian accumulation: bytes 00 00 02 58 give 600.
std::optional<std::uint64_t> readBE(ByteReader& reader, std::int64_t at, int length)
{
    auto bytes = readExactly(reader, at, length);
    if (!bytes)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t byte : *bytes)
        value = value << 8 | byte;
    return value;
}

std::optional<std::uint64_t> readU32BE(ByteReader& reader, std::int64_t at) { return readBE(reader, at, 4); }
std::optional<std::uint64_t> readU64BE(ByteReader& reader, std::int64_t at) { return readBE(reader, at, 8); }

std::optional<Box> readBoxHeader(ByteReader& reader, std::int64_t at, std::int64_t containerEnd)
{
    auto size32 = readU32BE(reader, at);
    if (!size32)
        return std::nullopt;
    // Type bytes must be printable ASCII; anything else means the position does not hold a box
    // header.
    auto typeBytes = readExactly(reader, saturatingAdd(at, 4), 4);
    if (!typeBytes)
        return std::nullopt;
    for (std::uint8_t byte : *typeBytes)
        if (byte < 32 || byte > 126)
            return std::nullopt;
    Box box;
    box.type.assign(typeBytes->begin(), typeBytes->end());
    std::int64_t size;
    std::int64_t headerLength = 8;
    // A 32-bit size of 1 means a 64-bit size follows the type, making the header 16 bytes, so a
    // large size under 16 could not hold its own header. A size of 0 means the box runs to the end
    // of its container.
    if (*size32 == 1) {
        auto large = readU64BE(reader, saturatingAdd(at, 8));
        if (!large || *large < 16 || *large > static_cast<std::uint64_t>(kInt64Max))
            return std::nullopt;
        size = static_cast<std::int64_t>(*large);
        headerLength = 16;
    } else {
        size = *size32 == 0 ? containerEnd - at : static_cast<std::int64_t>(*size32);
        if (size < 8)
            return std::nullopt;
    }
    box.dataStart = saturatingAdd(at, headerLength);
    // A size near 2^63 would overflow the end; it saturates and the container's end limits it anyway.
    box.end = std::min(containerEnd, saturatingAdd(at, size));
    return box;
}

// The first child of `type` between `from` and `to`; nothing when absent, unreadable or looping.
std::optional<Box> findBox(ByteReader& reader, std::int64_t from, std::int64_t to, const char* type)
{
    std::int64_t position = from;
    for (int boxes = 0; boxes < kMaxBoxes && saturatingAdd(position, 8) <= to; ++boxes) {
        auto box = readBoxHeader(reader, position, to);
        if (!box)
            return std::nullopt;
        if (box->type == type)
            return box;
        // A box whose end does not move past its start would repeat forever, so the search gives
        // up.
        if (box->end <= position)
            return std::nullopt;
        position = box->end;
    }
    return std::nullopt;
}

std::optional<UtcTime> creationDate(std::uint64_t secondsSince1904)
{
    // Zero is treated as an unset creation time.
    if (secondsSince1904 == 0)
        return std::nullopt;
    // Dates past year 9999 are corrupt; the bound also keeps the conversion in range.
    constexpr std::uint64_t kLast = static_cast<std::uint64_t>(CivilTime::kLastFourDigitSecond + kSecondsFrom1904To1970);
    if (secondsSince1904 > kLast)
        return std::nullopt;
    return UtcTime(std::chrono::seconds(static_cast<std::int64_t>(secondsSince1904) - kSecondsFrom1904To1970));
}

}

std::optional<QuickTimeHeader> header(ByteReader& reader, const CarvedCandidate& candidate)
{
    std::int64_t fileEnd = saturatingAdd(candidate.offset, candidate.length);
    auto moov = findBox(reader, candidate.offset, fileEnd, "moov");
    if (!moov)
        return std::nullopt;
    auto mvhd = findBox(reader, moov->dataStart, moov->end, "mvhd");
    if (!mvhd)
        return std::nullopt;

    // The mvhd body starts with a version byte and three flag bytes. Version 1 has 64-bit creation
    // and modification times, which puts the timescale at +20 and the duration at +24. Any other
    // version uses 32-bit fields, with the timescale at +12 and the duration at +16.
    std::int64_t data = mvhd->dataStart;
    auto versionAndFlags = readExactly(reader, data, 4);
    if (!versionAndFlags)
        return std::nullopt;
    bool version1 = (*versionAndFlags)[0] == 1;

    auto creation = version1 ? readU64BE(reader, saturatingAdd(data, 4)) : readU32BE(reader, saturatingAdd(data, 4));
    if (!creation)
        return std::nullopt;
    QuickTimeHeader result;
    result.creation = creationDate(*creation);

    auto timescale = readU32BE(reader, saturatingAdd(data, version1 ? 20 : 12));
    if (!timescale || *timescale == 0)
        return result;
    auto raw = version1 ? readU64BE(reader, saturatingAdd(data, 24)) : readU32BE(reader, saturatingAdd(data, 16));
    if (!raw)
        return result;
    // Example: a raw duration of 90,000 at timescale 600 gives 150 seconds. A zero timescale was
    // rejected above, so this never divides by zero.
    double duration = static_cast<double>(*raw) / static_cast<double>(*timescale);
    if (std::isfinite(duration) && duration > 0 && duration < kMaxDurationSeconds)
        result.duration = duration;
    return result;
}

}
