/*
 * Widens a requested byte range to whole device blocks, clipped to the device size, and records
 * where the requested slice sits inside the widened read.
 */
#include "HelperProtocol/ReadAlignment.hpp"

#include <algorithm>

namespace tarnwick {

std::optional<ReadAlignment> ReadAlignment::plan(std::int64_t offset, std::int64_t length, std::int32_t blockSize,
    std::int64_t deviceSize)
{
    if (deviceSize < 0 || blockSize < 1 || offset < 0 || length < 0)
        return std::nullopt;
    // Empty plans keep the offset unrounded: length 0 at 777 gives {777, 0, 0, 0}.
    if (length == 0 || offset >= deviceSize)
        return empty(offset);

    std::int64_t sliceLength = std::min(length, deviceSize - offset);
    std::int64_t end = offset + sliceLength;
    std::int64_t block = blockSize;
    // Rounding up can only overflow within one block of INT64_MAX; the device end caps it anyway.
    std::int64_t roundedEnd = end > INT64_MAX - (block - 1) ? deviceSize : (end + block - 1) / block * block;
    // Capping at the device size lets the last block be partial: offset 999'999 with block 4096 on
    // a 1'000'000-byte device reads 999'424 plus 576 bytes.
    std::int64_t alignedEnd = std::min(roundedEnd, deviceSize);
    // Offset 1000, length 100, block 512: end 1100 rounds to 1536, the slice starts 488 bytes into
    // a read at 512 of 1024 bytes.
    std::int64_t sliceStart = offset % block;
    std::int64_t alignedOffset = offset - sliceStart;
    return ReadAlignment{alignedOffset, alignedEnd - alignedOffset, sliceStart, sliceLength};
}

}
