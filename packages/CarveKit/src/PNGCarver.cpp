#include "CarveKit/PNGCarver.hpp"

#include "CarveKit/WindowedReader.hpp"
#include "CheckedMath.hpp"
#include "WalkMemo.hpp"

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

constexpr std::int64_t kWindowSize = 65'536;
constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Length, type and checksum around each chunk's data.
constexpr std::int64_t kChunkOverhead = 12;
// Work units: one per chunk header read.
constexpr std::int64_t kUnitsPerKiB = 64;
constexpr std::int64_t kBurstUnits = 1 << 20;

}

bool PNGCarver::matches(ByteSpan header) const
{
    return header.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), header.begin());
}

std::unique_ptr<CarveMemo> PNGCarver::makeMemo() const
{
    return std::make_unique<WalkMemo>(kUnitsPerKiB, kBurstUnits);
}

std::optional<CarvedCandidate> PNGCarver::carve(ByteReader& reader, std::int64_t offset) const
{
    return walk(reader, offset, nullptr);
}

std::optional<CarvedCandidate> PNGCarver::carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const
{
    return walk(reader, offset, dynamic_cast<WalkMemo*>(memo));
}

std::optional<CarvedCandidate> PNGCarver::walk(ByteReader& reader, std::int64_t offset, WalkMemo* memo) const
{
    WindowedReader window(reader, kWindowSize);
    const std::int64_t sourceSize = window.size();
    const std::int64_t limit = std::min(sourceSize, saturatingAdd(offset, m_maxLength));
    bool sawHeader = false;

    auto candidate = [&](std::int64_t end, Confidence confidence) -> std::optional<CarvedCandidate> {
        if (end - offset < 1)
            return std::nullopt;
        return CarvedCandidate{offset, end - offset, CarvedType::png, confidence, false};
    };
    // A chunk sequence that breaks off is only a PNG worth keeping once its header chunk was seen.
    auto stopAt = [&](std::int64_t position) -> std::optional<CarvedCandidate> {
        if (!sawHeader)
            return std::nullopt;
        return candidate(std::min(limit, position), Confidence::partial);
    };

    auto start = checkedAdd(offset, static_cast<std::int64_t>(kSignature.size()));
    if (offset < 0 || !start)
        return std::nullopt;
    // Each chunk moves the position on by at least 12 bytes, so the walk ends within the limit.
    std::int64_t position = *start;
    std::int64_t chunks = 0;
    // Whatever ends the walk, a later walk that reaches one of its chunks resumes at its last one.
    WalkScope walkScope(memo, offset, position);
    while (true) {
        if (memo) {
            // The chunks from here were walked before and led to that walk's last chunk.
            if (auto resume = memo->resumeFrom(position)) {
                sawHeader = sawHeader || resume->flagAhead;
                position = resume->at;
                continue;
            }
        }
        if (++chunks > kMaxChunks || (memo && !memo->spend(1)))
            return stopAt(position);
        auto headerEnd = checkedAdd(position, kChunkOverhead);
        if (!headerEnd || *headerEnd > limit)
            return stopAt(position);
        auto dataLength = window.u32BE(position);
        if (!dataLength)
            return stopAt(position);
        auto type = window.fourCC(position + 4);
        if (!type || *dataLength > m_maxLength)
            return stopAt(position);
        const bool isHeader = *type == "IHDR";
        if (isHeader)
            sawHeader = true;

        auto next = checkedAdd(*headerEnd, *dataLength);
        if (!next)
            return stopAt(position);
        if (*type == "IEND") {
            bool complete = *next <= sourceSize;
            return candidate(std::min(sourceSize, *next), complete ? Confidence::intact : Confidence::partial);
        }
        if (*next > sourceSize) {
            if (!sawHeader)
                return std::nullopt;
            return candidate(sourceSize, Confidence::partial);
        }
        if (memo)
            memo->visit(position, isHeader);
        position = *next;
    }
}

}
