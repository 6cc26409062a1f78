#include "CarveKit/Scanner.hpp"

#include "ChunkReader.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <exception>

#include <sys/mman.h>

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

// The scan's chunk buffer. Backed by huge pages where the system offers them: the chunk is rewritten by
// every read, and with small pages copying it in and probing it spends much of its time on page-table misses.
class ChunkBuffer {
public:
    explicit ChunkBuffer(std::size_t size) : m_size(std::max<std::size_t>(size, 1))
    {
        constexpr std::size_t kHugePage = 2 * 1'048'576;
        // A small source gets a small buffer: a huge page would only cost the zeroing of one.
        const bool huge = m_size >= kHugePage;
        m_mapped = huge ? (m_size + kHugePage - 1) / kHugePage * kHugePage : m_size;
        void* memory = ::mmap(nullptr, m_mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<std::uint8_t*>(memory);
#ifdef MADV_HUGEPAGE
        if (huge)
            ::madvise(m_data, m_mapped, MADV_HUGEPAGE);
#endif
    }
    ~ChunkBuffer() { ::munmap(m_data, m_mapped); }
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    std::uint8_t* data() const { return m_data; }

private:
    std::size_t m_size;
    std::size_t m_mapped = 0;
    std::uint8_t* m_data = nullptr;
};

// An earlier find whose range the probes are still inside, with the places its structure fills and the
// kinds of find each holds as its own.
struct EnclosingFind {
    std::int64_t offset = 0;
    std::int64_t end = 0;
    /// Sorted, one entry a position.
    std::vector<CarveMemo::Position> inner;
    /// The ranges that admit the same kinds, sorted and merged, so that no two of a set overlap.
    struct RangeSet {
        PieceKinds admits = 0;
        std::vector<CarveMemo::Range> ranges;
    };
    std::vector<RangeSet> rangeSets;

    bool holdsPiece(std::int64_t at, PieceKinds kind) const
    {
        auto position = std::lower_bound(inner.begin(), inner.end(), at,
                                         [](const CarveMemo::Position& place, std::int64_t value) { return place.at < value; });
        if (position != inner.end() && position->at == at && (position->admits & kind) != 0)
            return true;
        for (const RangeSet& set : rangeSets) {
            if ((set.admits & kind) == 0)
                continue;
            // The last range that starts at or before `at`.
            auto after = std::upper_bound(set.ranges.begin(), set.ranges.end(), at,
                                          [](std::int64_t value, const CarveMemo::Range& range) { return value < range.from; });
            if (after != set.ranges.begin() && at < std::prev(after)->to)
                return true;
        }
        return false;
    }
};

// Header-only finds held up behind one partial find; past this many, the next one ends it after all.
constexpr std::size_t kMaxWaiting = 64;

// The finds that enclose the probe. Real files nest a level or two; crafted ones may nest without end, and
// past the bound their pieces are only shown as finds, never lost.
class Enclosures {
public:
    static constexpr std::size_t kMaxEnclosing = 64;

    void moveTo(std::int64_t probe)
    {
        std::erase_if(m_finds, [probe](const EnclosingFind& find) { return find.end <= probe; });
    }

    /// True when `find` starts where an enclosing find's structure puts a piece of it, or repeats the
    /// structure of an enclosing find.
    bool ownsPiece(const CarvedCandidate& find, std::optional<std::int64_t> repeatOf) const
    {
        for (const EnclosingFind& enclosing : m_finds) {
            if ((repeatOf && *repeatOf == enclosing.offset) || enclosing.holdsPiece(find.offset, pieceKind(find.type)))
                return true;
        }
        return false;
    }

    void add(const CarvedCandidate& find, const CarveMemo* memo)
    {
        if (find.length <= 0)
            return;
        // The latest finds are the likeliest to enclose the next probes.
        if (m_finds.size() >= kMaxEnclosing)
            m_finds.erase(m_finds.begin());
        EnclosingFind& added = m_finds.emplace_back();
        added.offset = find.offset;
        added.end = find.endOffset();
        if (!memo)
            return;
        auto positions = memo->innerPositions();
        added.inner.assign(positions.begin(), positions.end());
        std::ranges::sort(added.inner, {}, &CarveMemo::Position::at);
        // A position noted twice holds what either note admits.
        auto kept = added.inner.begin();
        for (auto it = added.inner.begin(); it != added.inner.end(); ++it) {
            if (kept != added.inner.begin() && std::prev(kept)->at == it->at)
                std::prev(kept)->admits |= it->admits;
            else
                *kept++ = *it;
        }
        added.inner.erase(kept, added.inner.end());

        std::vector<CarveMemo::Range> ranges(memo->innerRanges().begin(), memo->innerRanges().end());
        std::sort(ranges.begin(), ranges.end(),
                  [](const auto& a, const auto& b) { return a.admits != b.admits ? a.admits < b.admits : a.from < b.from; });
        for (const CarveMemo::Range& range : ranges) {
            if (added.rangeSets.empty() || added.rangeSets.back().admits != range.admits)
                added.rangeSets.push_back({range.admits, {}});
            std::vector<CarveMemo::Range>& merged = added.rangeSets.back().ranges;
            if (!merged.empty() && range.from < merged.back().to)
                merged.back().to = std::max(merged.back().to, range.to);
            else
                merged.push_back(range);
        }
    }

    /// A find cut short no longer encloses what lies past its new end.
    void cut(std::int64_t offset, std::int64_t end)
    {
        for (EnclosingFind& enclosing : m_finds) {
            if (enclosing.offset == offset)
                enclosing.end = std::min(enclosing.end, end);
        }
    }

private:
    std::vector<EnclosingFind> m_finds;
};

}

std::vector<CarvedCandidate> Scanner::scan(ByteReader& reader, const CandidateHandler& onCandidate,
                                           const CandidateBytesHandler& onCandidateBytes,
                                           const ProgressHandler& onProgress, const CancelCheck& isCancelled) const
{
    const std::int64_t total = reader.size();
    const std::int64_t alignment = m_config.alignment;
    const std::int64_t header = m_maxHeader;
    // The extra bytes let probes near the chunk's end see a whole header without a refill, and reach the
    // probe that refills, so that the chunks leave no bytes between them: a carver reading past one chunk
    // reads only the next.
    const std::int64_t aligned = (m_config.chunkSize + alignment - 1) / alignment * alignment;
    const std::int64_t chunkCapacity = std::min<std::int64_t>(std::max<std::int64_t>(m_config.chunkSize + header, aligned + alignment),
                                                              std::max<std::int64_t>(total, 0));

    std::vector<CarvedCandidate> finds;
    // Two buffers for the whole scan: the current chunk, which carvers see through `carverReader`, and the
    // next, which a carver reading past the current one may have read already.
    const auto bufferSize = static_cast<std::size_t>(chunkCapacity);
    std::optional<ChunkBuffer> buffers[2];
    int current = 0;
    const std::uint8_t* chunkBytes = nullptr;
    std::int64_t chunkStart = 0;
    std::int64_t chunkCount = 0;
    ChunkReader carverReader(reader);
    std::vector<std::unique_ptr<CarveMemo>> memos;
    for (const auto& carver : m_carvers) {
        memos.push_back(carver->makeMemo());
        if (memos.back())
            memos.back()->setAlignment(alignment);
    }
    Enclosures enclosures;

    // A partial find has no end of its own: it is held back until the next find that is not a piece of it,
    // where it is cut, or until the probes pass the end it claims. Its bytes are copied out of the chunk
    // only when the chunk is about to be refilled.
    std::optional<CarvedCandidate> held;
    ByteSpan heldBytes;
    std::vector<std::uint8_t> heldCopy;

    auto deliver = [&](const CarvedCandidate& find, ByteSpan bytes) {
        finds.push_back(find);
        if (onCandidate)
            onCandidate(find);
        if (onCandidateBytes)
            onCandidateBytes(find, bytes);
    };
    // A find that is only a header (a few bytes that chance makes in any file's data, a long recording's
    // too) does not end the held one; it waits behind it, with a copy of its bytes.
    struct Waiting {
        CarvedCandidate find;
        Bytes bytes;
    };
    std::vector<Waiting> waiting;
    auto deliverHeld = [&](std::optional<std::int64_t> cutAt) {
        auto clip = [&](CarvedCandidate& find) {
            if (cutAt && find.confidence == Confidence::partial && *cutAt < find.endOffset()) {
                find.length = *cutAt - find.offset;
                enclosures.cut(find.offset, *cutAt);
            }
        };
        CarvedCandidate find = *held;
        held.reset();
        clip(find);
        deliver(find, heldBytes.first(std::min<std::size_t>(heldBytes.size(), static_cast<std::size_t>(find.length))));
        for (Waiting& behind : waiting) {
            clip(behind.find);
            const auto count = std::min<std::size_t>(behind.bytes.size(), static_cast<std::size_t>(behind.find.length));
            deliver(behind.find, ByteSpan(behind.bytes).first(count));
        }
        waiting.clear();
    };

    try {
        std::int64_t probe = 0;
        while (probe < total) {
            if (isCancelled && isCancelled())
                break;
            if (held && probe >= held->endOffset())
                deliverHeld(std::nullopt);

            std::int64_t chunkEnd = chunkStart + chunkCount;
            if (probe < chunkStart || probe >= chunkEnd || (chunkEnd < probe + header && chunkEnd < total)) {
                if (held && heldBytes.data() != heldCopy.data()) {
                    heldCopy.assign(heldBytes.begin(),
                                    heldBytes.begin() + std::min<std::int64_t>(static_cast<std::int64_t>(heldBytes.size()), held->length));
                    heldBytes = ByteSpan(heldCopy);
                }
                if (ByteSpan ahead = carverReader.takeNext(probe); !ahead.empty()) {
                    current = 1 - current;
                    chunkBytes = ahead.data();
                    chunkCount = static_cast<std::int64_t>(ahead.size());
                } else {
                    if (!buffers[current])
                        buffers[current].emplace(bufferSize);
                    chunkBytes = buffers[current]->data();
                    chunkCount = reader.readInto(probe, std::span<std::uint8_t>(buffers[current]->data(), static_cast<std::size_t>(chunkCapacity)));
                }
                chunkStart = probe;
                carverReader.setChunk(chunkStart, ByteSpan(chunkBytes, static_cast<std::size_t>(std::max<std::int64_t>(chunkCount, 0))));
                if (chunkCount <= 0)
                    break;
                chunkEnd = chunkStart + chunkCount;
                if (chunkEnd < total) {
                    // The probe that will refill: the first past the last one whose header this chunk holds.
                    const std::int64_t lastHeld = chunkEnd - std::max<std::int64_t>(header, 1);
                    const std::int64_t nextStart = std::max(chunkStart + alignment, (lastHeld / alignment + 1) * alignment);
                    auto& spare = buffers[1 - current];
                    if (!spare)
                        spare.emplace(bufferSize);
                    carverReader.setNext(nextStart, chunkCapacity, std::span<std::uint8_t>(spare->data(), bufferSize));
                }
                if (onProgress)
                    onProgress(ScanProgress{probe, total, static_cast<std::ptrdiff_t>(finds.size())});
            }

            const std::size_t position = static_cast<std::size_t>(probe - chunkStart);
            const ByteSpan rest(chunkBytes + position, static_cast<std::size_t>(chunkCount) - position);
            const ByteSpan probeHeader = rest.first(std::min<std::size_t>(rest.size(), static_cast<std::size_t>(header)));

            std::optional<CarvedCandidate> find;
            CarveMemo* findMemo = nullptr;
            for (std::size_t i = 0; i < m_carvers.size(); ++i) {
                const Carver& carver = *m_carvers[i];
                if (!carver.matches(probeHeader))
                    continue;
                CarveMemo* memo = memos[i].get();
                if (memo)
                    memo->moveTo(probe);
                find = carver.carveInScan(carverReader, probe, memo);
                if (find) {
                    findMemo = memo;
                    break;
                }
            }
            // The inside of every find is probed too: a damaged header can claim far more than its file holds.
            probe += alignment;
            if (!find)
                continue;

            enclosures.moveTo(find->offset);
            const std::optional<std::int64_t> repeatOf = findMemo ? findMemo->repeatOf() : std::nullopt;
            if (enclosures.ownsPiece(*find, repeatOf)) {
                // A preview, thumbnail or later picture of an enclosing file: its own pieces are that file's
                // too. A repeat adds nothing its structure's first find does not hold.
                if (!repeatOf)
                    enclosures.add(*find, findMemo);
                continue;
            }
            if (held && findMemo && findMemo->headerOnly() && waiting.size() < kMaxWaiting) {
                const auto count = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(find->length));
                waiting.push_back({*find, Bytes(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(count))});
                continue;
            }
            if (held)
                deliverHeld(find->offset);
            enclosures.add(*find, findMemo);
            if (find->confidence == Confidence::partial) {
                held = *find;
                heldBytes = rest;
                continue;
            }
            deliver(*find, rest);
        }
    } catch (...) {
        // A failing read ends the scan, but the find already made still reaches the caller first.
        if (held)
            deliverHeld(std::nullopt);
        throw;
    }
    if (held)
        deliverHeld(std::nullopt);

    if (onProgress)
        onProgress(ScanProgress{total, total, static_cast<std::ptrdiff_t>(finds.size())});
    return finds;
}

}
