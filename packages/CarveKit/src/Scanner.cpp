#include "CarveKit/Scanner.hpp"

#include "ChunkReader.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>

namespace tarnwick {

Scanner::Scanner(CarverList carvers, ScanConfig config)
    : m_carvers(std::move(carvers))
    , m_config(config)
{
    assert(!m_carvers.empty() && "a scanner needs at least one carver");
    if (m_carvers.empty())
        std::abort();
    for (const auto& carver : m_carvers)
        m_maxHeader = std::max(m_maxHeader, carver->headerLength());
}

namespace {

// The earliest find of one type that later finds of the type may repeat, and how often they did.
struct RepeatGuard {
    std::int64_t offset = 0;
    std::int64_t end = -1;
    int repeats = 0;

    /// False when `find` only repeats the guarded one once too often.
    bool admit(const CarvedCandidate& find)
    {
        if (find.offset < end && find.endOffset() >= end)
            return ++repeats <= Scanner::kMaxRepeatedFinds;
        if (find.offset >= end)
            *this = {find.offset, find.endOffset(), 0};
        return true;
    }
};

}

std::vector<CarvedCandidate> Scanner::scan(ByteReader& reader, const CandidateHandler& onCandidate,
                                           const CandidateBytesHandler& onCandidateBytes,
                                           const ProgressHandler& onProgress, const CancelCheck& isCancelled) const
{
    const std::int64_t total = reader.size();
    const std::int64_t alignment = m_config.alignment;
    const std::int64_t header = m_maxHeader;
    // The extra header bytes let probes near the chunk's end see a whole header without a refill.
    const std::int64_t chunkCapacity = std::min<std::int64_t>(m_config.chunkSize + header, std::max<std::int64_t>(total, 0));

    std::vector<CarvedCandidate> finds;
    // One buffer for the whole scan; carvers see it through `carverReader` while it is current.
    std::unique_ptr<std::uint8_t[]> chunk;
    std::int64_t chunkStart = 0;
    std::int64_t chunkCount = 0;
    ChunkReader carverReader(reader);
    std::vector<std::unique_ptr<CarveMemo>> memos;
    for (const auto& carver : m_carvers)
        memos.push_back(carver->makeMemo());
    std::array<RepeatGuard, kAllCarvedTypes.size()> guards {};

    std::int64_t probe = 0;
    while (probe < total) {
        if (isCancelled && isCancelled())
            break;

        std::int64_t chunkEnd = chunkStart + chunkCount;
        if (probe < chunkStart || probe >= chunkEnd || (chunkEnd < probe + header && chunkEnd < total)) {
            if (!chunk)
                chunk = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunkCapacity));
            chunkCount = reader.readInto(probe, std::span<std::uint8_t>(chunk.get(), static_cast<std::size_t>(chunkCapacity)));
            chunkStart = probe;
            carverReader.setChunk(chunkStart, ByteSpan(chunk.get(), static_cast<std::size_t>(chunkCount)));
            if (chunkCount <= 0)
                break;
            if (onProgress)
                onProgress(ScanProgress{probe, total, static_cast<std::ptrdiff_t>(finds.size())});
        }

        const std::size_t position = static_cast<std::size_t>(probe - chunkStart);
        const ByteSpan rest(chunk.get() + position, static_cast<std::size_t>(chunkCount) - position);
        const ByteSpan probeHeader = rest.first(std::min<std::size_t>(rest.size(), static_cast<std::size_t>(header)));

        std::optional<CarvedCandidate> find;
        for (std::size_t i = 0; i < m_carvers.size(); ++i) {
            const Carver& carver = *m_carvers[i];
            if (!carver.matches(probeHeader))
                continue;
            CarveMemo* memo = memos[i].get();
            if (memo)
                memo->moveTo(probe);
            find = carver.carveInScan(carverReader, probe, memo);
            if (find)
                break;
        }
        // The inside of every find is probed too: a damaged header can claim far more than its file holds.
        probe += alignment;
        if (!find || !guards[static_cast<std::size_t>(find->type)].admit(*find))
            continue;

        finds.push_back(*find);
        if (onCandidate)
            onCandidate(*find);
        if (onCandidateBytes)
            onCandidateBytes(*find, rest);
    }

    if (onProgress)
        onProgress(ScanProgress{total, total, static_cast<std::ptrdiff_t>(finds.size())});
    return finds;
}

}
