#pragma once

#include "CarveKit/Carver.hpp"

namespace tarnwick {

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

    std::int64_t maxLength() const { return m_maxLength; }
    std::ptrdiff_t scanChunk() const { return m_scanChunk; }

    std::ptrdiff_t headerLength() const override { return 3; }
    bool matches(ByteSpan header) const override;
    std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override;

private:
    std::optional<std::int64_t> scanEntropyForMarker(WindowedReader& window, std::int64_t from, std::int64_t cap) const;
    std::optional<std::int64_t> parseMPF(WindowedReader& window, std::int64_t segment, std::int64_t length,
                                         std::int64_t fileStart) const;

    std::int64_t m_maxLength;
    std::ptrdiff_t m_scanChunk;
};

}
