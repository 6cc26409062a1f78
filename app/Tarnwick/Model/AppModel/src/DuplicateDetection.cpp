/*
 * Flags carved finds that repeat an earlier find of the same type and length. detect buckets items
 * by groupKey. Each bucket of two or more is sorted by offset, and each item in it is hashed with
 * FNV-1a over its first and last kEdgeLength bytes. Each hash is stored as hex text, and an item
 * is flagged when its hash was already seen in its bucket. A find whose bytes can't be read gets
 * no hash and is never flagged.
 */
#include "AppModel/DuplicateDetection.hpp"

#include "Model/ScanFingerprint.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tarnwick::DuplicateDetection {

namespace {

/// Hashes exactly `length` bytes at `at` onto `hash`; false when they cannot all be read.
bool hashEdge(ByteReader& reader, std::int64_t at, std::int64_t length, std::uint64_t& hash)
{
    // A thrown read counts as unreadable, just like a short read.
    try {
        Bytes bytes = reader.read(at, length);
        if (static_cast<std::int64_t>(bytes.size()) != length)
            return false;
        hash = ScanFingerprint::fnv1a64(bytes, hash);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}

std::string groupKey(const CarvedItem& item)
{
    return std::string(rawValue(item.candidate.type)) + "|" + std::to_string(item.candidate.length);
}

std::optional<std::uint64_t> edgeHash(ByteReader& reader, std::int64_t offset, std::int64_t length)
{
    std::uint64_t hash = ScanFingerprint::kFnvOffsetBasis;
    // A non-positive length hashes nothing, so all such finds in one group share the basis and
    // match.
    if (length <= 0)
        return hash;
    std::int64_t headLength = std::min(length, kEdgeLength);
    if (!hashEdge(reader, offset, headLength, hash))
        return std::nullopt;
    if (length <= kEdgeLength)
        return hash;
    // A find of one and a half edges gets a tail of half an edge, starting right after the head,
    // so no byte is hashed twice.
    std::int64_t tailLength = std::min(length - kEdgeLength, kEdgeLength);
    if (!hashEdge(reader, offset + length - tailLength, tailLength, hash))
        return std::nullopt;
    return hash;
}

std::string hashText(std::uint64_t hash)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // The do-while makes zero come out as "0"; other values get no leading zeros.
    do {
        text.insert(text.begin(), kDigits[hash & 0xF]);
        hash >>= 4;
    } while (hash != 0);
    return text;
}

std::optional<Result> detect(const std::vector<CarvedItem>& items, ByteReader& reader,
                             const std::atomic<bool>* cancelled)
{
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t position = 0; position < items.size(); ++position)
        groups[groupKey(items[position])].push_back(position);

    Result result;
    for (auto& [key, positions] : groups) {
        if (positions.size() < 2)
            continue;
        // Cancellation is checked only between buckets that need hashing.
        if (cancelled && cancelled->load())
            return std::nullopt;
        // Stable, so that finds at one offset keep scan order and the first found stays the original.
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            return items[a].candidate.offset < items[b].candidate.offset;
        });
        std::set<std::uint64_t> seen;
        for (std::size_t position : positions) {
            const CarvedItem& item = items[position];
            std::optional<std::uint64_t> hash = edgeHash(reader, item.candidate.offset, item.candidate.length);
            if (!hash)
                continue;
            result.hashes.insert(item.id, hashText(*hash));
            if (!seen.insert(*hash).second)
                result.duplicates.insert(item.id);
        }
    }
    return result;
}

}
