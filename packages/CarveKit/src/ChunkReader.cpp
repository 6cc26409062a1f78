#include "ChunkReader.hpp"

#include <algorithm>

namespace tarnwick {

ByteSpan ChunkReader::held(std::int64_t at, std::int64_t length) const
{
    if (at < m_start || at >= m_size || length <= 0)
        return {};
    std::int64_t wanted = std::min(length, m_size - at);
    std::int64_t d = at - m_start;
    std::int64_t count = static_cast<std::int64_t>(m_chunk.size());
    if (d > count || wanted > count - d)
        return {};
    return m_chunk.subspan(static_cast<std::size_t>(d), static_cast<std::size_t>(wanted));
}

Bytes ChunkReader::read(std::int64_t at, std::int64_t length)
{
    ByteSpan bytes = held(at, length);
    if (bytes.empty())
        return m_source.read(at, length);
    return Bytes(bytes.begin(), bytes.end());
}

std::int64_t ChunkReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    ByteSpan bytes = held(at, static_cast<std::int64_t>(out.size()));
    if (bytes.empty())
        return m_source.readInto(at, out);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return static_cast<std::int64_t>(bytes.size());
}

ByteSpan ChunkReader::view(std::int64_t at, std::int64_t length) const
{
    ByteSpan bytes = held(at, length);
    if (static_cast<std::int64_t>(bytes.size()) == length)
        return bytes;
    return m_source.view(at, length);
}

}
