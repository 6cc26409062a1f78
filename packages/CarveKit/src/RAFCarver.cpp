/*
 * Carves a Fujifilm RAF image once the probe starts with its magic text. Three offset and length
 * pairs are read at fixed places after the start, and the furthest end any pair reaches gives the
 * file's extent. That extent is clamped to the source and to RawSizeCap's limit for the type. The
 * find is partial when either clamp applies.
 */
#include "CarveKit/RAFCarver.hpp"

#include "CarveKit/WindowedReader.hpp"
#include "CheckedMath.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarnwick {

namespace {

constexpr std::int64_t kWindowSize = 65'536;
constexpr std::string_view kMagic = "FUJIFILMCCD-RAW";

// Offset and length fields of the embedded JPEG preview, the sensor-data header and the sensor data.
struct FieldPair {
    std::int64_t offsetAt;
    std::int64_t lengthAt;
};
constexpr std::array<FieldPair, 3> kFieldPairs = {{{84, 88}, {92, 96}, {100, 104}}};

}

bool RAFCarver::matches(ByteSpan header) const
{
    // The first byte alone turns away almost every probe without a call to compare the rest.
    return header.size() >= kMagic.size() && header[0] == kMagic[0]
        && std::equal(kMagic.begin(), kMagic.end(), header.begin());
}

std::optional<CarvedCandidate> RAFCarver::carve(ByteReader& reader, std::int64_t offset) const
{
    WindowedReader window(reader, kWindowSize);
    const std::int64_t sourceSize = window.size();
    if (offset < 0 || offset >= sourceSize)
        return std::nullopt;

    // Both fields are 32-bit, so their sum always fits in 64 bits.
    std::optional<std::int64_t> furthestEnd;
    // A pair whose fields cannot be read is skipped. The largest end wins: a preview at 256 of
    // length 512 ends at 768, and sensor data at 4096 of length 20480 ends at 24576, so 24576 is
    // kept.
    for (const FieldPair& pair : kFieldPairs) {
        auto offsetAt = checkedAdd(offset, pair.offsetAt);
        auto lengthAt = checkedAdd(offset, pair.lengthAt);
        if (!offsetAt || !lengthAt)
            continue;
        auto partOffset = window.u32BE(*offsetAt);
        auto partLength = window.u32BE(*lengthAt);
        if (!partOffset || !partLength)
            continue;
        std::int64_t end = std::int64_t(*partOffset) + std::int64_t(*partLength);
        furthestEnd = std::max(furthestEnd.value_or(0), end);
    }
    // No readable pair, only zero ends, or an end beyond m_maxLength means no find.
    if (!furthestEnd || *furthestEnd == 0 || *furthestEnd > m_maxLength)
        return std::nullopt;

    auto declaredEnd = checkedAdd(offset, *furthestEnd);
    bool runsPastSource = !declaredEnd || *declaredEnd > sourceSize;
    std::int64_t end = runsPastSource ? sourceSize : *declaredEnd;
    if (end <= offset)
        return std::nullopt;

    std::int64_t length = end - offset;
    bool capped = false;
    // When the cap applies, it shortens the find from its start and marks it partial.
    if (auto cap = RawSizeCap::limit(CarvedType::raf); cap && length > *cap) {
        length = *cap;
        capped = true;
    }
    Confidence confidence = runsPastSource || capped ? Confidence::partial : Confidence::intact;
    return CarvedCandidate{offset, length, CarvedType::raf, confidence, false};
}

}
