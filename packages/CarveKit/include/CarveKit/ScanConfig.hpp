#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

/// How a scan walks its source: bytes read per chunk and the distance between probe offsets.
struct ScanConfig {
    /// Clamps: a chunk below 65,537 bytes becomes 65,536; an alignment below 2 becomes 1.
    constexpr ScanConfig(std::ptrdiff_t chunkSize, std::int64_t alignment)
        : chunkSize(chunkSize < 65'537 ? 65'536 : chunkSize)
        , alignment(alignment < 2 ? 1 : alignment)
    {
    }

    /// 8 MiB chunks, a probe every 512 bytes: what the application scans with.
    static constexpr ScanConfig defaultConfig() { return ScanConfig(8'388'608, 512); }
    static constexpr ScanConfig sector4k() { return ScanConfig(8'388'608, 4'096); }

    std::ptrdiff_t chunkSize;
    std::int64_t alignment;

    bool operator==(const ScanConfig&) const = default;
};

/// Where a scan stands: the offset reached, the source's size and the finds so far.
struct ScanProgress {
    std::int64_t bytesScanned = 0;
    std::int64_t totalBytes = 0;
    std::ptrdiff_t candidatesFound = 0;

    /// bytesScanned / totalBytes, unclamped; 0 for an empty source.
    double fraction() const
    {
        return totalBytes <= 0 ? 0.0 : static_cast<double>(bytesScanned) / static_cast<double>(totalBytes);
    }

    bool operator==(const ScanProgress&) const = default;
};

}
