/*
 * Builds four in-memory byte regions of a size the caller chooses, each a repeated pattern of
 * container headers whose length or offset fields point onward, and labels them for tests. The
 * helpers write integers at fixed positions in big- or little-endian order. Each generator zeroes
 * the buffer and stamps a header at every 8-byte or 512-byte step, leaving any trailing partial
 * step as zeros.
 */
#include "TestSupport/HostileRegions.hpp"

#include <algorithm>
#include <cstring>

namespace tarnwick::test {

namespace {

// Stride of the JPEG, PNG and TIFF patterns, and spacing of the TIFF offsets.
constexpr std::int64_t kBlock = 512;

// Writes the most significant byte first, so 0x01020304 becomes 01 02 03 04 at at..at+3; callers
// keep at+4 within the buffer.
void putBE32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void putLE16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLE32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}

Bytes wideBoxRun(std::int64_t size)
{
    Bytes bytes(static_cast<std::size_t>(size), 0);
    // Each step writes length 8 and the type "wide". Stopping at at+16 leaves the final 8 bytes
    // for the mdat entry: for size 36, entries land at 0, 8 and 16, bytes 24..27 stay zero, and
    // mdat sits at 28.
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 8) {
        putBE32(bytes, at, 8);
        std::memcpy(&bytes[at + 4], "wide", 4);
    }
    std::size_t last = bytes.size() - 8;
    putBE32(bytes, last, 0xFFFF'FFF0);
    std::memcpy(&bytes[last + 4], "mdat", 4);
    return bytes;
}

Bytes chainedJpegBlocks(std::int64_t size)
{
    Bytes bytes(static_cast<std::size_t>(size), 0);
    // Only whole 512-byte blocks get the six-byte start. For size 1300, the blocks at 0 and 512
    // get it, and bytes 1024..1299 stay zero.
    for (std::size_t at = 0; at + kBlock <= bytes.size(); at += kBlock) {
        const std::uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0xFE};
        std::memcpy(&bytes[at], start, sizeof start);
    }
    return bytes;
}

Bytes chainedPngBlocks(std::int64_t size)
{
    Bytes bytes(static_cast<std::size_t>(size), 0);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (std::size_t at = 0; at + kBlock <= bytes.size(); at += kBlock) {
        std::memcpy(&bytes[at], signature, sizeof signature);
        putBE32(bytes, at + 8, kBlock - 12);
        std::memcpy(&bytes[at + 12], "IHDR", 4);
    }
    return bytes;
}

Bytes sharedTiffDirectories(std::int64_t size)
{
    constexpr std::uint32_t kSubDirectories = 4'096;
    Bytes bytes(static_cast<std::size_t>(size), 0);
    // The last 16384 bytes hold 4096 little-endian offsets, and entry j is 8 + 512*j, which is
    // byte 8 of block j.
    const std::size_t table = bytes.size() - kSubDirectories * 4;
    for (std::uint32_t j = 0; j < kSubDirectories; ++j)
        putLE32(bytes, table + 4 * j, 8 + static_cast<std::uint32_t>(kBlock) * j);
    // Blocks stop short of the table, so no header overwrites any of its offsets.
    for (std::size_t at = 0; at + kBlock <= table; at += kBlock) {
        std::memcpy(&bytes[at], "II*\0", 4);
        putLE32(bytes, at + 4, 8);
        putLE16(bytes, at + 8, 1);
        putLE16(bytes, at + 10, 330);
        putLE16(bytes, at + 12, 4);
        putLE32(bytes, at + 14, kSubDirectories);
        // Each block stores the table's distance from the block start. For a 1,048,576-byte
        // region, the block at 0 stores 1,032,192 and the block at 512 stores 1,031,680.
        putLE32(bytes, at + 18, static_cast<std::uint32_t>(table - at));
    }
    return bytes;
}

std::vector<HostileRegion> hostileRegions(std::int64_t size)
{
    return {
        {"wide boxes ending in an oversized mdat", wideBoxRun(size)},
        {"JPEG blocks chained by APP1 segments", chainedJpegBlocks(size)},
        {"PNG blocks chained by header chunks", chainedPngBlocks(size)},
        {"TIFF headers sharing deep sub-directories", sharedTiffDirectories(size)},
    };
}

}
