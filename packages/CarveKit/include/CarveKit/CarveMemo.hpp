#pragma once

#include "CarveKit/CarvedType.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick {

/// The kinds of find that a place inside a file holds as that file's own pieces, one bit per carver format.
/// Coded data holds none: a file that checks out there has reused the enclosing file's clusters.
using PieceKinds = std::uint8_t;
inline constexpr PieceKinds kJPEGPieces = 1;
inline constexpr PieceKinds kPNGPieces = 2;
inline constexpr PieceKinds kTIFFPieces = 4;
inline constexpr PieceKinds kISOMediaPieces = 8;
inline constexpr PieceKinds kRAFPieces = 16;
inline constexpr PieceKinds kAnyPieces = 0xFF;

constexpr PieceKinds pieceKind(CarvedType type)
{
    switch (type) {
    case CarvedType::jpeg:
        return kJPEGPieces;
    case CarvedType::png:
        return kPNGPieces;
    case CarvedType::mp4:
    case CarvedType::mov:
    case CarvedType::heic:
    case CarvedType::cr3:
        return kISOMediaPieces;
    case CarvedType::raf:
        return kRAFPieces;
    default:
        return kTIFFPieces;
    }
}

/// What one scan keeps for one carver between probes, which come in ascending offsets. Its work allowance
/// grows with the bytes the scan moves past, up to a burst, so that the scan's total carve work stays linear
/// in the source's size however the bytes are crafted; carvers add what they remember of earlier walks.
/// It also carries what the last walk learned about its file, so that the scan can tell the file's own
/// pieces from other files inside it.
class CarveMemo {
public:
    /// Inner positions and ranges kept per walk; a structure with more keeps its first ones.
    static constexpr std::size_t kMaxInnerPositions = 65'536;
    static constexpr std::size_t kMaxInnerRanges = 4'096;
    /// Longer stretches are more likely a damaged size than metadata, and are not taken as the file's own.
    static constexpr std::int64_t kMaxInnerRange = 16 * 1'048'576;

    struct Position {
        std::int64_t at;
        PieceKinds admits = kAnyPieces;
    };
    struct Range {
        std::int64_t from;
        std::int64_t to;
        PieceKinds admits = kAnyPieces;
        bool operator==(const Range&) const = default;
    };

    /// `unitsPerKiB` of work are earned per KiB the scan moves on; at most `burst` are held.
    CarveMemo(std::int64_t unitsPerKiB, std::int64_t burst)
        : m_unitsPerKiB(unitsPerKiB)
        , m_burst(burst)
        , m_allowance(burst)
    {
    }
    virtual ~CarveMemo() = default;
    CarveMemo(const CarveMemo&) = delete;
    CarveMemo& operator=(const CarveMemo&) = delete;

    /// Called by the scan before each carve at `offset`.
    void moveTo(std::int64_t offset)
    {
        m_inner.clear();
        m_innerRanges.clear();
        m_repeatOf.reset();
        m_headerOnly = false;
        if (offset <= m_offset)
            return;
        std::int64_t earned = (offset - m_offset) / 1024 * m_unitsPerKiB + (offset - m_offset) % 1024 * m_unitsPerKiB / 1024;
        m_allowance = m_allowance + earned >= m_burst ? m_burst : m_allowance + earned;
        m_offset = offset;
    }

    /// Takes `units` of work; false once the allowance is spent, and the walk should stop short.
    bool spend(std::int64_t units)
    {
        m_allowance -= units;
        return m_allowance >= 0;
    }
    bool spent() const { return m_allowance < 0; }

    /// The scan's probe spacing: positions off it are never probed, so they are not worth keeping.
    void setAlignment(std::int64_t alignment) { m_alignment = alignment < 1 ? 1 : alignment; }
    /// A position inside the file that its own structure fills: a box, a value, an embedded picture. A find
    /// of a kind in `admits` that starts there is a piece of this file, not a file of its own.
    void noteInner(std::int64_t position, PieceKinds admits = kAnyPieces)
    {
        if (admits != 0 && position > m_offset && position % m_alignment == 0 && m_inner.size() < kMaxInnerPositions)
            m_inner.push_back({position, admits});
    }
    /// A stretch inside the file: metadata (a metadata box, a marker segment, a tag's values), where whatever
    /// starts is a piece of this file too, or an item whose data is pictures of one kind.
    void noteInnerRange(std::int64_t from, std::int64_t to, PieceKinds admits = kAnyPieces)
    {
        if (admits != 0 && to - from > 1 && to - from <= kMaxInnerRange && m_innerRanges.size() < kMaxInnerRanges)
            m_innerRanges.push_back({from, to, admits});
    }
    /// The walk rejoined the structure that an earlier walk from `origin` took: it is that structure again.
    void noteRepeatOf(std::int64_t origin)
    {
        if (!m_repeatOf)
            m_repeatOf = origin;
    }
    /// The walk found its file's header and nothing of its content: so few bytes that chance makes them too,
    /// inside another file's data, as often as a camera does.
    void noteHeaderOnly() { m_headerOnly = true; }
    bool headerOnly() const { return m_headerOnly; }
    std::span<const Position> innerPositions() const { return m_inner; }
    std::span<const Range> innerRanges() const { return m_innerRanges; }
    std::optional<std::int64_t> repeatOf() const { return m_repeatOf; }

private:
    std::int64_t m_unitsPerKiB;
    std::int64_t m_burst;
    std::int64_t m_allowance;
    std::int64_t m_offset = 0;
    std::int64_t m_alignment = 1;
    std::vector<Position> m_inner;
    std::vector<Range> m_innerRanges;
    std::optional<std::int64_t> m_repeatOf;
    bool m_headerOnly = false;
};

}
