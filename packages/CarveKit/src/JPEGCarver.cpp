#include "CarveKit/JPEGCarver.hpp"

#include "CarveKit/WindowedReader.hpp"

#include "CheckedMath.hpp"
#include "WalkMemo.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {

namespace {

constexpr std::uint8_t kMarkerLead = 0xFF;
constexpr std::uint8_t kTEM = 0x01;
constexpr std::uint8_t kEOI = 0xD9;
constexpr std::uint8_t kSOS = 0xDA;
constexpr std::uint8_t kAPP2 = 0xE2;
constexpr int kMaxFillBytes = 16;
constexpr std::uint16_t kMPEntryTag = 0xB002;
constexpr std::size_t kMaxPictures = 64;

bool isRestart(std::uint8_t code) { return code >= 0xD0 && code <= 0xD7; }

/// After an FF in compressed data: stuffed zeros and restart markers belong to the data, and a second FF is
/// a fill byte whose successor decides; anything else is a marker.
bool endsCompressedData(std::uint8_t following) { return following != 0x00 && following != 0xFF && !isRestart(following); }

/// The first FF at or after `from` that starts a marker, or the piece's last byte when it is an FF whose
/// successor lies outside the piece, or `count`. Taking every FF in turn is the same as stepping over
/// stuffed and restart pairs, since their second byte is never FF.
std::size_t findMarkerLead(const std::uint8_t* data, std::size_t count, std::size_t from)
{
    std::size_t i = from;
#if defined(__SSE2__)
    // Sixteen positions at a time: an FF whose successor ends the data. Both loads stay inside the piece.
    const __m128i allOnes = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i zero = _mm_setzero_si128();
    const __m128i restartMask = _mm_set1_epi8(static_cast<char>(0xF8));
    const __m128i restart = _mm_set1_epi8(static_cast<char>(0xD0));
    for (; i + 64 < count; i += 64) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
        __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 32));
        __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 48));
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a0, allOnes), _mm_cmpeq_epi8(a1, allOnes)),
                                   _mm_or_si128(_mm_cmpeq_epi8(a2, allOnes), _mm_cmpeq_epi8(a3, allOnes)));
        if (_mm_movemask_epi8(any) == 0)
            continue;
        for (std::size_t block = i; block < i + 64; block += 16) {
            __m128i lead = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block)), allOnes);
            __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block + 1));
            __m128i inData = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(next, zero), _mm_cmpeq_epi8(next, allOnes)),
                                          _mm_cmpeq_epi8(_mm_and_si128(next, restartMask), restart));
            int hits = _mm_movemask_epi8(_mm_andnot_si128(inData, lead));
            if (hits != 0)
                return block + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
    }
#endif
    for (; i < count; ++i) {
        const void* hit = std::memchr(data + i, kMarkerLead, count - i);
        if (!hit)
            return count;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (i + 1 == count || endsCompressedData(data[i + 1]))
            return i;
    }
    return count;
}

// Work units: one per marker segment, one per 4 KiB of compressed data searched.
constexpr std::int64_t kEntropyBytesPerUnit = 4'096;
constexpr std::int64_t kUnitsPerKiB = 64;
constexpr std::int64_t kBurstUnits = 1 << 20;

/// Whether the APP2 segment at `segment` begins with the multi-picture index's "MPF" signature.
bool holdsIndexSignature(WindowedReader& window, std::int64_t segment, std::int64_t length)
{
    if (length < 6)
        return false;
    ByteSpan signature = window.bytes(segment + 4, 4);
    return signature.size() == 4 && signature[0] == 'M' && signature[1] == 'P' && signature[2] == 'F' && signature[3] == 0;
}

std::optional<std::uint8_t> byteAt(WindowedReader& window, std::int64_t at)
{
    ByteSpan b = window.bytes(at, 1);
    if (b.empty())
        return std::nullopt;
    return b[0];
}

/// Integers of the MPF index in the byte order its header declares; every read is bounds-checked.
class IndexData {
public:
    IndexData(ByteSpan data, bool bigEndian) : m_data(data), m_bigEndian(bigEndian) { }

    bool holds(std::uint64_t at, std::uint64_t count) const { return at <= m_data.size() && count <= m_data.size() - at; }

    std::optional<std::uint32_t> u16(std::uint64_t at) const
    {
        if (!holds(at, 2))
            return std::nullopt;
        std::uint32_t a = m_data[at], b = m_data[at + 1];
        return m_bigEndian ? (a << 8 | b) : (b << 8 | a);
    }

    std::optional<std::uint32_t> u32(std::uint64_t at) const
    {
        if (!holds(at, 4))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t(m_data[at + i]) << (m_bigEndian ? 8 * (3 - i) : 8 * i);
        return value;
    }

private:
    ByteSpan m_data;
    bool m_bigEndian;
};

}

/// Adds to the walk memo the stretches of compressed data already searched, so that walks from overlapping
/// probes that meet one long scan do not search it again. A stretch from `from` holds no marker before `to`.
class JPEGMemo final : public WalkMemo {
public:
    static constexpr std::size_t kStretches = 32;

    JPEGMemo() : WalkMemo(kUnitsPerKiB, kBurstUnits) { }

    struct Stretch {
        std::int64_t from = 0;
        std::int64_t to = 0;
        bool endsAtMarker = false;
    };

    const Stretch* stretchHolding(std::int64_t at) const
    {
        for (const Stretch& stretch : m_stretches) {
            if (at >= stretch.from && (at < stretch.to || (stretch.endsAtMarker && at == stretch.to)))
                return &stretch;
        }
        return nullptr;
    }

    void remember(std::int64_t from, std::int64_t to, bool endsAtMarker)
    {
        if (to <= from)
            return;
        m_stretches[m_next] = {from, to, endsAtMarker};
        m_next = (m_next + 1) % kStretches;
    }

private:
    std::array<Stretch, kStretches> m_stretches {};
    std::size_t m_next = 0;
};

bool JPEGCarver::matches(ByteSpan header) const
{
    return header.size() >= 3 && header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF;
}

std::unique_ptr<CarveMemo> JPEGCarver::makeMemo() const
{
    return std::make_unique<JPEGMemo>();
}

std::optional<CarvedCandidate> JPEGCarver::carve(ByteReader& reader, std::int64_t offset) const
{
    return walk(reader, offset, nullptr);
}

std::optional<CarvedCandidate> JPEGCarver::carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const
{
    return walk(reader, offset, dynamic_cast<JPEGMemo*>(memo));
}

std::optional<CarvedCandidate> JPEGCarver::walk(ByteReader& reader, std::int64_t offset, JPEGMemo* memo) const
{
    WindowedReader window(reader, std::max<std::int64_t>(m_scanChunk, 1));
    const std::int64_t size = window.size();
    const std::int64_t limit = std::min(size, saturatingAdd(offset, m_maxLength));

    auto soi = window.u16BE(offset);
    if (!soi || *soi != 0xFFD8)
        return std::nullopt;
    if (limit < saturatingAdd(offset, 4))
        return std::nullopt;

    std::int64_t position = offset + 2;
    std::int64_t stop = position;
    bool seenSegment = false;
    int fillBytes = 0;
    std::optional<std::int64_t> multiPictureEnd;
    int indexSegments = 0;
    std::int64_t segments = 0;
    bool seenScan = false;
    // A JPEG that never reached its compressed data is a header of a few bytes, which chance makes too.
    auto candidate = [&](std::int64_t end, Confidence confidence) -> std::optional<CarvedCandidate> {
        if (end - offset <= 0)
            return std::nullopt;
        if (memo && !seenScan)
            memo->noteHeaderOnly();
        return CarvedCandidate{offset, end - offset, CarvedType::jpeg, confidence, false};
    };
    std::int64_t lastStep = position;
    // Whatever ends the walk, a later walk that reaches one of its steps resumes at its last one.
    WalkScope walkScope(memo, offset, lastStep);

    // Each step moves forward by at least one byte and never past the limit, so the walk is bounded by it.
    while (true) {
        stop = position;
        if (fillBytes == 0) {
            // An earlier walk took the same steps from here; every step it took read a segment.
            if (memo) {
                if (auto resume = memo->resumeFrom(position)) {
                    position = resume->at;
                    seenSegment = true;
                    seenScan = true;
                    continue;
                }
                memo->visit(position);
            }
            lastStep = position;
            if (++segments > kMaxSegments || (memo && !memo->spend(1)))
                break;
        }
        if (position >= size)
            break;
        auto lead = byteAt(window, position);
        if (!lead || *lead != kMarkerLead)
            break;
        if (position + 1 >= size)
            break;
        auto code = byteAt(window, position + 1);
        if (!code)
            break;

        std::int64_t next;
        if (*code == kTEM || isRestart(*code)) {
            next = position + 2;
        } else if (*code == kMarkerLead) {
            if (fillBytes >= kMaxFillBytes)
                break;
            ++fillBytes;
            // The second FF becomes the marker's lead byte.
            position += 1;
            if (saturatingAdd(position, 2) > limit) {
                stop = position;
                break;
            }
            continue;
        } else if (*code == kEOI) {
            std::int64_t end = position + 2;
            if (!multiPictureEnd || end >= *multiPictureEnd)
                return candidate(end, Confidence::intact);
            if (*multiPictureEnd <= limit)
                return candidate(*multiPictureEnd, Confidence::intact);
            return candidate(limit, Confidence::partial);
        } else {
            auto segmentLength = window.u16BE(position + 2);
            if (!segmentLength || *segmentLength < 2)
                break;
            next = position + 2 + *segmentLength;
            // A marker segment before the compressed data is the file's own metadata: an Exif structure and
            // its thumbnail, an index. Past the data, a walk of a cut file may be reading the next file's.
            if (memo && !seenScan && *code != kSOS)
                memo->noteInnerRange(position, next);
            if (*code == kSOS) {
                seenScan = true;
                bool cutShort = false;
                auto marker = scanEntropyForMarker(window, next, limit, memo, cutShort);
                if (!marker)
                    return candidate(limit, Confidence::partial);
                if (cutShort) {
                    seenSegment = true;
                    stop = *marker;
                    break;
                }
                next = *marker;
            } else if (*code == kAPP2 && !multiPictureEnd && indexSegments < kMaxIndexSegments
                       && holdsIndexSignature(window, position, *segmentLength)) {
                // Colour profiles fill many APP2 segments; only those signed as an index count against the cap.
                ++indexSegments;
                // A later walk must not skip an index segment it might read.
                if (memo)
                    memo->forgetVisits();
                multiPictureEnd = parseMPF(window, position, *segmentLength, offset, memo);
            }
        }
        seenSegment = true;
        fillBytes = 0;
        // The next marker needs its two bytes inside the limit.
        if (saturatingAdd(next, 2) > limit) {
            stop = next;
            break;
        }
        position = next;
    }

    if (!seenSegment)
        return std::nullopt;
    return candidate(std::min(limit, stop), Confidence::partial);
}

std::optional<std::int64_t> JPEGCarver::scanEntropyForMarker(WindowedReader& window, std::int64_t from,
                                                             std::int64_t cap, JPEGMemo* memo, bool& cutShort) const
{
    const std::int64_t size = window.size();
    std::int64_t at = from;
    std::optional<std::int64_t> marker;
    // Every piece advances `at` by at least one byte, and the cap or the source's end stops it.
    while (true) {
        if (at >= cap || at < 0 || at >= size || m_scanChunk <= 0)
            break;
        if (memo) {
            if (const JPEGMemo::Stretch* searched = memo->stretchHolding(at)) {
                if (searched->endsAtMarker) {
                    marker = searched->to;
                    break;
                }
                at = searched->to;
                continue;
            }
            if (!memo->spend(std::max<std::int64_t>(1, m_scanChunk / kEntropyBytesPerUnit))) {
                cutShort = true;
                memo->remember(from, at, false);
                return at;
            }
        }
        ByteSpan piece = window.bytes(at, m_scanChunk);
        if (piece.empty())
            break;
        const std::uint8_t* data = piece.data();
        const std::size_t count = piece.size();
        const std::size_t i = findMarkerLead(data, count, 0);
        if (i + 1 < count) {
            marker = at + static_cast<std::int64_t>(i);
            break;
        }
        if (i + 1 == count) {
            // The piece ends on an FF; this read replaces the window, and `data` is not touched again.
            std::int64_t followingAt = at + static_cast<std::int64_t>(count);
            if (followingAt >= size)
                break;
            auto following = byteAt(window, followingAt);
            if (!following)
                break;
            if (endsCompressedData(*following)) {
                marker = at + static_cast<std::int64_t>(i);
                break;
            }
        }
        at += static_cast<std::int64_t>(count);
    }
    if (memo)
        memo->remember(from, marker ? *marker : at, marker.has_value());
    return marker;
}

std::optional<std::int64_t> JPEGCarver::parseMPF(WindowedReader& window, std::int64_t segment, std::int64_t length,
                                                 std::int64_t fileStart, CarveMemo* memo) const
{
    const std::int64_t dataLength = length - 2;
    if (dataLength < 12)
        return std::nullopt;
    ByteSpan data = window.bytes(segment + 4, dataLength);
    if (static_cast<std::int64_t>(data.size()) != dataLength)
        return std::nullopt;

    static constexpr std::uint8_t kSignature[] = {'M', 'P', 'F', 0};
    if (std::memcmp(data.data(), kSignature, 4) != 0)
        return std::nullopt;
    bool bigEndian;
    if (data[4] == 'M' && data[5] == 'M')
        bigEndian = true;
    else if (data[4] == 'I' && data[5] == 'I')
        bigEndian = false;
    else
        return std::nullopt;
    // Offsets inside the index count from its byte-order mark.
    const IndexData index(data.subspan(4), bigEndian);
    const std::int64_t indexBase = segment + 8;
    if (index.u16(2) != 42u)
        return std::nullopt;

    auto directory = index.u32(4);
    if (!directory)
        return std::nullopt;
    auto entryCount = index.u16(std::uint64_t(*directory));
    if (!entryCount || *entryCount < 1 || *entryCount > 64)
        return std::nullopt;
    std::optional<std::uint32_t> listSize;
    std::optional<std::uint32_t> listPosition;
    for (std::uint32_t i = 0; i < *entryCount; ++i) {
        std::uint64_t entry = std::uint64_t(*directory) + 2 + 12 * std::uint64_t(i);
        if (!index.holds(entry, 12))
            return std::nullopt;
        if (*index.u16(entry) != kMPEntryTag)
            continue;
        listSize = index.u32(entry + 4);
        listPosition = index.u32(entry + 8);
    }
    if (!listSize)
        return std::nullopt;
    if (*listSize < 16 || *listSize > 1039 || *listSize % 16 != 0)
        return std::nullopt;

    // Gather the pictures before reading their first bytes: those reads replace the window that `data` views.
    struct Picture {
        std::int64_t start;
        std::int64_t size;
        bool checkStart;
    };
    std::array<Picture, kMaxPictures> pictures {};
    const std::size_t pictureCount = *listSize / 16;
    for (std::size_t i = 0; i < pictureCount; ++i) {
        std::uint64_t entry = std::uint64_t(*listPosition) + 16 * i;
        if (!index.holds(entry, 16))
            return std::nullopt;
        std::uint32_t pictureSize = *index.u32(entry + 4);
        std::uint32_t dataOffset = *index.u32(entry + 8);
        if (pictureSize == 0)
            return std::nullopt;
        // Offset 0 is the file itself, the first picture.
        if (dataOffset == 0)
            pictures[i] = {fileStart, pictureSize, false};
        else
            pictures[i] = {indexBase + std::int64_t(dataOffset), pictureSize, true};
    }

    std::int64_t end = 0;
    for (std::size_t i = 0; i < pictureCount; ++i) {
        const Picture& picture = pictures[i];
        if (picture.checkStart && window.u16BE(picture.start) != std::uint16_t(0xFFD8))
            return std::nullopt;
        end = std::max(end, picture.start + picture.size);
    }
    if (end <= fileStart || end - fileStart > m_maxLength)
        return std::nullopt;
    // The later pictures are this file's own, not photos of their own.
    if (memo) {
        for (std::size_t i = 0; i < pictureCount; ++i) {
            if (pictures[i].checkStart)
                memo->noteInner(pictures[i].start, kJPEGPieces);
        }
    }
    return end;
}

}
