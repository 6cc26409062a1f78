/*
 * Builds a disk image in memory as a byte vector that only growTo extends, filling new bytes with
 * zeros or with draws from one seeded generator. Because random filler is drawn in the order the
 * image grows, the same sequence of calls gives the same bytes. Placements overwrite whatever lies
 * beneath them and are logged in call order. m_appendFrom tracks the end of the furthest
 * placement, which is where append continues. Cutting the image clamps m_appendFrom but keeps the
 * placement log.
 */
#include "TestSupport/DiskImageBuilder.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace tarnwick::test {

namespace {

// Each 64-bit draw yields up to eight bytes, lowest byte first. For 10 bytes, one full draw gives
// 8 bytes and a second draw gives 2, with its other six bytes discarded.
void fillRandom(std::mt19937_64& random, std::uint8_t* out, std::size_t count)
{
    while (count > 0) {
        std::uint64_t value = random();
        std::size_t n = std::min<std::size_t>(count, 8);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(value >> (8 * i));
        out += n;
        count -= n;
    }
}

}

DiskImageBuilder::DiskImageBuilder(std::int64_t size, Filler filler, std::uint64_t seed)
    : m_filler(filler)
    , m_random(seed)
{
    growTo(size);
}

// Never shrinks the image. New bytes start as zeros and are overwritten only when the filler is
// random.
void DiskImageBuilder::growTo(std::int64_t size)
{
    std::size_t old = m_bytes.size();
    if (size <= static_cast<std::int64_t>(old))
        return;
    m_bytes.resize(static_cast<std::size_t>(size), 0);
    if (m_filler == Filler::random)
        fillRandom(m_random, m_bytes.data() + old, m_bytes.size() - old);
}

void DiskImageBuilder::resize(std::int64_t size)
{
    if (size < 0)
        throw std::invalid_argument("negative image size");
    if (size < this->size())
        m_bytes.resize(static_cast<std::size_t>(size));
    else
        growTo(size);
    // The clamp keeps append from continuing past a cut end. For example, after a placement ending
    // at 9000 and resize(4096), append starts from 4096.
    m_appendFrom = std::min(m_appendFrom, size);
}

std::int64_t DiskImageBuilder::place(std::int64_t offset, ByteSpan file)
{
    if (offset < 0)
        throw std::invalid_argument("negative placement offset");
    std::int64_t end = offset + static_cast<std::int64_t>(file.size());
    // The image is grown first so the copy below stays inside the vector.
    growTo(end);
    std::copy(file.begin(), file.end(), m_bytes.begin() + offset);
    m_placements.push_back({offset, static_cast<std::int64_t>(file.size())});
    m_appendFrom = std::max(m_appendFrom, end);
    return offset;
}

std::int64_t DiskImageBuilder::append(ByteSpan file, std::int64_t alignment, std::int64_t gap)
{
    // A negative gap counts as 0, and an alignment of 1 or less means no rounding. For example,
    // with m_appendFrom at 1000, a gap of 0 and an alignment of 512: 1000 % 512 = 488, so the
    // offset becomes 1000 + 24 = 1024.
    std::int64_t offset = m_appendFrom + std::max<std::int64_t>(gap, 0);
    if (alignment > 1 && offset % alignment != 0)
        offset += alignment - offset % alignment;
    return place(offset, file);
}

std::int64_t DiskImageBuilder::placeAtEnd(ByteSpan file)
{
    std::int64_t length = static_cast<std::int64_t>(file.size());
    // Growing to at least the file's length keeps size() − length from going negative. For
    // example, with an image of 4096 bytes and a file of 100 bytes, the file lands at 3996 and
    // m_appendFrom becomes 4096.
    growTo(length);
    return place(size() - length, file);
}

std::int64_t DiskImageBuilder::placeStraddling(ByteSpan file, std::int64_t before, std::int64_t boundary)
{
    // Requires 1 ≤ before < file size. For example, with before = 100, a 300-byte file and the
    // default boundary, the file runs from 8,388,508 to 8,388,808. A boundary smaller than before
    // makes place throw.
    if (before < 1 || before >= static_cast<std::int64_t>(file.size()))
        throw std::invalid_argument("a straddling file must begin before the boundary and end after it");
    return place(boundary - before, file);
}

std::unique_ptr<DataByteReader> DiskImageBuilder::reader() const
{
    return std::make_unique<DataByteReader>(m_bytes);
}

void DiskImageBuilder::writeTo(const std::filesystem::path& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_bytes.data()), static_cast<std::streamsize>(m_bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes truncated(ByteSpan file, std::size_t keep)
{
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(keep, file.size())));
}

// Uses its own generator, so DiskImageBuilder(n, Filler::random, s).bytes() equals randomBytes(n,
// s), since both fill n bytes from a fresh generator seeded with s.
Bytes randomBytes(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    Bytes out(count);
    fillRandom(random, out.data(), count);
    return out;
}

}
