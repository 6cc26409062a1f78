#pragma once

#include "CarveKit/ByteReader.hpp"

namespace tarnwick {

/// The source as the carvers see it during a scan: bytes inside the scanner's current chunk are served from
/// memory (views for the carvers' windows, copies for plain reads); everything else goes to the source.
///
/// A carver that follows a file past the chunk's end walks into the chunk the scan reads next. Its first read
/// there reads that chunk whole, as the scan would; the walk is then served from memory, and the scan takes the
/// chunk over instead of reading it again. Over a device every request is a round trip, and the walk's
/// requests would read those bytes twice.
class ChunkReader final : public ByteReader {
public:
    explicit ChunkReader(ByteReader& source) : m_source(source), m_size(source.size()) { }

    /// Forgets the next chunk: call setNext again for this chunk's successor.
    void setChunk(std::int64_t start, ByteSpan bytes)
    {
        m_start = start;
        m_chunk = bytes;
        m_next = Next::none;
    }
    /// The scan's next read: `length` bytes at `at`, into `memory`, which stays untouched unless a carver
    /// reads past the current chunk. Nothing is read ahead when the two chunks leave bytes between them.
    void setNext(std::int64_t at, std::int64_t length, std::span<std::uint8_t> memory);
    /// The next chunk's bytes (inside setNext's memory) when a carver had it read and it starts at `at`;
    /// empty otherwise.
    ByteSpan takeNext(std::int64_t at);

    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override;
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override;
    ByteSpan view(std::int64_t at, std::int64_t length) const override;

private:
    enum class Next { none, unread, read, failed };

    /// The chunk's bytes for a read of `length` at `at` clamped to the source's end, or empty when the
    /// chunk does not hold all of them.
    ByteSpan held(std::int64_t at, std::int64_t length) const;
    /// The same for the next chunk, once read.
    ByteSpan heldNext(std::int64_t at, std::int64_t length) const;
    /// Copies `out.size()` bytes at `at` (fewer at the source's end) from the chunk and the next one, reading
    /// the next one when the read runs into it; -1 when they do not hold them all.
    std::int64_t copyHeld(std::int64_t at, std::span<std::uint8_t> out);
    void readNext();

    ByteReader& m_source;
    std::int64_t m_size;
    std::int64_t m_start = 0;
    ByteSpan m_chunk;

    Next m_next = Next::none;
    std::int64_t m_nextAt = 0;
    std::int64_t m_nextLength = 0;
    std::int64_t m_nextCount = 0;
    std::span<std::uint8_t> m_nextMemory;
};

}
