#pragma once

#include "CarveKit/ByteReader.hpp"

namespace tarnwick {

/// The source as the carvers see it during a scan: bytes inside the scanner's current chunk are served from
/// memory (views for the carvers' windows, copies for plain reads); everything else goes to the source.
class ChunkReader final : public ByteReader {
public:
    explicit ChunkReader(ByteReader& source) : m_source(source), m_size(source.size()) { }

    void setChunk(std::int64_t start, ByteSpan bytes)
    {
        m_start = start;
        m_chunk = bytes;
    }

    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override;
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override;
    ByteSpan view(std::int64_t at, std::int64_t length) const override;

private:
    /// The chunk's bytes for a read of `length` at `at` clamped to the source's end, or empty when the
    /// chunk does not hold all of them.
    ByteSpan held(std::int64_t at, std::int64_t length) const;

    ByteReader& m_source;
    std::int64_t m_size;
    std::int64_t m_start = 0;
    ByteSpan m_chunk;
};

}
