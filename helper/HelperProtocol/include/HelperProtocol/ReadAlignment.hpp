#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

/// One block-aligned device read covering a requested range, and the slice of it to hand back.
struct ReadAlignment {
    std::int64_t alignedOffset = 0;
    std::int64_t alignedLength = 0;
    std::int64_t sliceStart = 0;
    std::int64_t sliceLength = 0;

    /// Nothing for negative inputs or a block size below 1; the empty plan for length 0 or at/after the end.
    static std::optional<ReadAlignment> plan(std::int64_t offset, std::int64_t length, std::int32_t blockSize,
        std::int64_t deviceSize);
    static ReadAlignment empty(std::int64_t at) { return ReadAlignment{at, 0, 0, 0}; }

    bool operator==(const ReadAlignment&) const = default;
};

}
