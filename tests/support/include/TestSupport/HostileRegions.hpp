#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::test {

/// Regions crafted so that every aligned probe of a naive scan walks the same long structure again.
/// Each is `size` bytes (a multiple of 512).
struct HostileRegion {
    std::string name;
    Bytes bytes;
};

/// 8-byte "wide" boxes back to back, ending in an "mdat" that claims far more than the source holds.
Bytes wideBoxRun(std::int64_t size);
/// 512-byte blocks that each start a JPEG whose first APP1 segment ends at the next block's APP1.
Bytes chainedJpegBlocks(std::int64_t size);
/// 512-byte blocks that each start a PNG whose header chunk ends at the next block's header chunk.
Bytes chainedPngBlocks(std::int64_t size);
/// 512-byte blocks that each hold a TIFF header whose directory lists the directories of the 4,096 blocks
/// that follow it as sub-directories, through one shared offset table.
Bytes sharedTiffDirectories(std::int64_t size);

/// All of the above, each `size` bytes.
std::vector<HostileRegion> hostileRegions(std::int64_t size);

}
