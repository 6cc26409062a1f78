/*
 * Samples a byte source at evenly spread offsets and hashes each sample with 64-bit FNV-1a, giving
 * a short list of hashes that stands for the whole source. `offsets` places the samples so the
 * first starts at byte 0 and the last ends at the final byte. `compute` reads each sample through
 * the reader, and a single failed read gives no fingerprint at all.
 */
#include "Model/ScanFingerprint.hpp"

#include <algorithm>
#include <exception>

namespace tarnwick::ScanFingerprint {

std::vector<std::int64_t> offsets(std::int64_t size)
{
    // A source of zero or negative size has no samples, so `compute` returns an empty list rather
    // than nothing.
    if (size <= 0)
        return {};
    // A source no longer than one sample is covered by one read at 0; `compute` then shortens it
    // to `size`.
    if (size <= kSampleLength)
        return {0};
    // span * i / 15 split into quotient and remainder so that no product can overflow.
    const std::int64_t span = size - kSampleLength;
    const std::int64_t steps = kSampleCount - 1;
    // Example with span 100 and 15 steps: quotient 6 and remainder 10, so i = 15 gives 90 + 150 /
    // 15 = 100, exactly the span.
    const std::int64_t quotient = span / steps;
    const std::int64_t remainder = span % steps;
    std::vector<std::int64_t> result;
    result.reserve(kSampleCount);
    for (std::int64_t i = 0; i < kSampleCount; ++i)
        result.push_back(quotient * i + remainder * i / steps);
    return result;
}

// `hash` is the running state, so several spans can be chained by passing one result in as the
// next seed.
std::uint64_t fnv1a64(ByteSpan bytes, std::uint64_t hash)
{
    for (std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= kFnvPrime;
    }
    return hash;
}

std::optional<std::vector<std::uint64_t>> compute(ByteReader& reader, std::int64_t size)
{
    std::vector<std::uint64_t> hashes;
    for (std::int64_t offset : offsets(size)) {
        // The sample is cut at the source end, which matters only in the one-sample case where the
        // offset is 0.
        std::int64_t length = std::min(size - offset, kSampleLength);
        try {
            Bytes sample = reader.read(offset, length);
            hashes.push_back(fnv1a64(sample));
        } catch (const std::exception&) {
            // Any read that throws discards the samples already hashed, so callers never see a
            // partial fingerprint.
            return std::nullopt;
        }
    }
    return hashes;
}

}
