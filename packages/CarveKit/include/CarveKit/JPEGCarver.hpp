#pragma once

#include "CarveKit/Carver.hpp"

namespace tarnwick {

class JPEGMemo;
class WindowedReader;

/// Follows a JPEG's marker segments and compressed data to its end-of-image marker, extended to the last
/// picture of a multi-picture (MPF) file. Intact only through that marker; partial when the walk stops
/// early; nothing when the bytes are not a JPEG or no marker segment could be read.
class JPEGCarver final : public Carver {
public:
    /// `scanChunk` is both the window size and the piece of compressed data searched at once.
    JPEGCarver(std::int64_t maxLength, std::ptrdiff_t scanChunk)
        : m_maxLength(maxLength)
        , m_scanChunk(scanChunk)
    {
    }

    /// Marker segments one walk follows before it is cut short as partial.
    static constexpr std::int64_t kMaxSegments = 65'536;
    /// APP2 segments per walk that carry the multi-picture signature and are parsed as its index.
    static constexpr int kMaxIndexSegments = 16;

    std::int64_t maxLength() const { return m_maxLength; }
    std::ptrdiff_t scanChunk() const { return m_scanChunk; }

    std::ptrdiff_t headerLength() const override { return 3; }
    bool matches(ByteSpan header) const override;
    std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override;
    std::unique_ptr<CarveMemo> makeMemo() const override;
    std::optional<CarvedCandidate> carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const override;

private:
    std::optional<CarvedCandidate> walk(ByteReader& reader, std::int64_t offset, JPEGMemo* memo) const;
    /// The next marker's position, or nothing when none lies before the cap. `cutShort` is set, and the
    /// position reached returned, when the scan's work allowance ran out first.
    std::optional<std::int64_t> scanEntropyForMarker(WindowedReader& window, std::int64_t from, std::int64_t cap,
                                                     JPEGMemo* memo, bool& cutShort) const;
    /// Notes the later pictures' starts in `memo` when the index holds up.
    std::optional<std::int64_t> parseMPF(WindowedReader& window, std::int64_t segment, std::int64_t length,
                                         std::int64_t fileStart, CarveMemo* memo) const;

    std::int64_t m_maxLength;
    std::ptrdiff_t m_scanChunk;
};

}
