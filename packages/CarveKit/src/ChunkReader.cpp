/*
 * Serves carver reads from the scanner's current chunk and, once a carver runs past it, from the
 * next chunk read ahead into the scan's own buffer; anything else goes to the wrapped source. Call
 * setChunk for each chunk before setNext, because setChunk forgets the next chunk. takeNext hands
 * the read-ahead bytes back to the scan. The next chunk goes from none to unread at setNext, to
 * read or failed on the first carver read that reaches it, and back to none when taken.
 */
#include "ChunkReader.hpp"

#include <algorithm>

namespace tarnwick {

void ChunkReader::setNext(std::int64_t at, std::int64_t length, std::span<std::uint8_t> memory)
{
    // Reset first, so a rejected request leaves nothing pending from the previous chunk. With a
    // 4096-byte chunk at 0, a next chunk at 4096 or 4000 qualifies; one at 5000 leaves a gap, and
    // one at 0 does not start after the chunk.
    m_next = Next::none;
    // Bytes between the two chunks would still have to come from the source: then nothing is read ahead.
    if (length <= 0 || at <= m_start || at > m_start + static_cast<std::int64_t>(m_chunk.size()) || at >= m_size
        || length > static_cast<std::int64_t>(memory.size()))
        return;
    m_nextAt = at;
    m_nextLength = length;
    m_nextMemory = memory.first(static_cast<std::size_t>(length));
    m_nextCount = 0;
    m_next = Next::unread;
}

ByteSpan ChunkReader::takeNext(std::int64_t at)
{
    if (m_next != Next::read || at != m_nextAt)
        return {};
    m_next = Next::none;
    return ByteSpan(m_nextMemory.data(), static_cast<std::size_t>(m_nextCount));
}

void ChunkReader::readNext()
{
    // Marked failed before the read, so an exception and an empty read both leave it failed, and
    // it is not tried again.
    m_next = Next::failed;
    try {
        m_nextCount = m_source.readInto(m_nextAt, m_nextMemory);
        if (m_nextCount > 0)
            m_next = Next::read;
    } catch (const SourceError&) {
        // The carver's own read, and the scan's when it gets there, meet the failure as they would have.
    }
}

ByteSpan ChunkReader::held(std::int64_t at, std::int64_t length) const
{
    if (at < m_start || at >= m_size || length <= 0)
        return {};
    std::int64_t wanted = std::min(length, m_size - at);
    std::int64_t d = at - m_start;
    std::int64_t count = static_cast<std::int64_t>(m_chunk.size());
    // Testing d > count first keeps count - d from going negative. With a 50-byte chunk at 100, a
    // 20-byte read at 140 needs bytes up to 160, but only 10 remain, so the result is empty.
    if (d > count || wanted > count - d)
        return {};
    return m_chunk.subspan(static_cast<std::size_t>(d), static_cast<std::size_t>(wanted));
}

ByteSpan ChunkReader::heldNext(std::int64_t at, std::int64_t length) const
{
    if (m_next != Next::read || at < m_nextAt || at >= m_size || length <= 0)
        return {};
    std::int64_t wanted = std::min(length, m_size - at);
    std::int64_t d = at - m_nextAt;
    if (d > m_nextCount || wanted > m_nextCount - d)
        return {};
    return ByteSpan(m_nextMemory.data() + d, static_cast<std::size_t>(wanted));
}

std::int64_t ChunkReader::copyHeld(std::int64_t at, std::span<std::uint8_t> out)
{
    if (at < m_start || at >= m_size || out.empty())
        return -1;
    const std::int64_t wanted = std::min(static_cast<std::int64_t>(out.size()), m_size - at);
    const std::int64_t end = at + wanted;
    const std::int64_t chunkEnd = m_start + static_cast<std::int64_t>(m_chunk.size());
    if (end <= chunkEnd) {
        std::copy_n(m_chunk.begin() + (at - m_start), wanted, out.begin());
        return wanted;
    }
    // The next chunk is read only when this request ends inside its planned length; a failed or
    // short read-ahead gives -1, and the caller goes to the source.
    if (m_next == Next::unread && end <= m_nextAt + m_nextLength)
        readNext();
    if (m_next != Next::read || end > m_nextAt + m_nextCount)
        return -1;
    // The next chunk starts at or before this one's end: what lies before it is this chunk's.
    const std::int64_t split = std::max(at, m_nextAt);
    // With a chunk at [0,100) and the next at 100, a 30-byte read at 90 takes 10 bytes from the
    // chunk and 20 from the next; with the next at 80 the split is 90, and all 30 come from the
    // next chunk.
    std::copy_n(m_chunk.begin() + (at - m_start), split - at, out.begin());
    std::copy_n(m_nextMemory.begin() + (split - m_nextAt), end - split, out.begin() + (split - at));
    return wanted;
}

Bytes ChunkReader::read(std::int64_t at, std::int64_t length)
{
    ByteSpan bytes = held(at, length);
    if (!bytes.empty())
        return Bytes(bytes.begin(), bytes.end());
    // Only a read that may end inside the next chunk gets memory of its own before the source is asked.
    const bool mayRunAhead = m_next == Next::unread || m_next == Next::read;
    // The planned end is what is compared, so a read that ends past nextAt + nextLength goes
    // straight to the source and never starts the read-ahead.
    if (!mayRunAhead || at < m_start || at >= m_size || length <= 0
        || at + std::min(length, m_size - at) > m_nextAt + m_nextLength)
        return m_source.read(at, length);
    Bytes out(static_cast<std::size_t>(std::min(length, m_size - at)));
    if (copyHeld(at, out) >= 0)
        return out;
    return m_source.read(at, length);
}

std::int64_t ChunkReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    std::int64_t count = copyHeld(at, out);
    // Any -1 from copyHeld, including every read that starts before the chunk, passes the request
    // unchanged to the source.
    return count >= 0 ? count : m_source.readInto(at, out);
}

ByteSpan ChunkReader::view(std::int64_t at, std::int64_t length) const
{
    // Each stage must supply the full length. Being const, view never starts the read-ahead, so
    // the next chunk serves views only after a read or readInto has filled it.
    ByteSpan bytes = held(at, length);
    if (static_cast<std::int64_t>(bytes.size()) == length)
        return bytes;
    bytes = heldNext(at, length);
    if (static_cast<std::int64_t>(bytes.size()) == length)
        return bytes;
    return m_source.view(at, length);
}

}
