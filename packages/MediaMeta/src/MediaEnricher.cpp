/*
 * Turns carved candidates into enriched items, one per candidate, in order. For each candidate it
 * reads and hashes the bytes, then either copies an earlier item that has the same hash or
 * validates the bytes and extracts metadata. It then gives the item a unique suggested name.
 * Cancellation is checked before each candidate, and progress is reported after each. The hash map
 * and the used-name set span the whole run.
 */
#include "MediaMeta/MediaEnricher.hpp"

#include "CarveKit/ContentHash.hpp"
#include "MediaMeta/Namer.hpp"
#include "MediaMeta/QuickTimeDate.hpp"

#include <exception>
#include <unordered_map>
#include <unordered_set>

namespace tarnwick::MediaEnricher {

namespace {

std::string chunkedHash(ByteReader& reader, const CarvedCandidate& candidate)
{
    try {
        // Streams the candidate through the reader in kHashChunk pieces. Any exception gives an
        // empty hash, and an item with an empty hash is never matched as a duplicate.
        return ContentHash::sha256Hex(reader, candidate.offset, candidate.length, kHashChunk);
    } catch (const std::exception&) {
        return {};
    }
}

// "name.ext" becomes "name_2.ext", "name_3.ext", … until one is free.
std::string uniqueName(const std::string& name, std::unordered_set<std::string>& used)
{
    // insert reports false when the name is already taken. "photo.jpg" then becomes "photo_2.jpg",
    // and "a.tar.gz" splits at the last dot into "a.tar_2.gz".
    if (used.insert(name).second)
        return name;
    std::size_t dot = name.rfind('.');
    // A leading dot, as in ".hidden", is not taken as the start of an extension.
    bool hasExtension = dot != std::string::npos && dot != 0;
    std::string base = hasExtension ? name.substr(0, dot) : name;
    std::string extension = hasExtension ? name.substr(dot + 1) : std::string();
    // At most used.size() names can be taken, so this ends within that many steps.
    for (std::size_t n = 2;; ++n) {
        std::string candidate = base + "_" + std::to_string(n) + "." + extension;
        if (used.insert(candidate).second)
            return candidate;
    }
}

struct Kept {
    Bytes bytes;
    std::string hash;
};

Kept hashAndKeep(ByteReader& reader, const CarvedCandidate& candidate)
{
    // Videos are never loaded into memory, only hashed in chunks.
    if (group(candidate.type) == CarvedTypeGroup::video)
        return {{}, chunkedHash(reader, candidate)};
    if (candidate.length < 1)
        return {{}, ContentHash::sha256Hex(ByteSpan())};
    auto bytes = MediaValidator::readCandidate(reader, candidate, kPhotoReadCap);
    if (!bytes)
        return {{}, chunkedHash(reader, candidate)};
    // A read stopped by kPhotoReadCap or a short source keeps the partial bytes for validation,
    // but the hash is streamed over the whole candidate.
    if (static_cast<std::int64_t>(bytes->size()) < candidate.length)
        return {std::move(*bytes), chunkedHash(reader, candidate)};
    std::string hash = ContentHash::sha256Hex(*bytes);
    return {std::move(*bytes), std::move(hash)};
}

}

std::vector<EnrichedItem> enrich(ByteReader& reader, const std::vector<CarvedCandidate>& candidates,
                                 const Progress& progress, const CancelCheck& isCancelled)
{
    std::vector<EnrichedItem> items;
    std::unordered_map<std::string, std::int64_t> firstOfHash;
    std::unordered_set<std::string> usedNames;
    auto total = static_cast<std::int64_t>(candidates.size());

    for (std::int64_t i = 0; i < total; ++i) {
        // On cancellation the items done so far are returned.
        if (isCancelled && isCancelled())
            break;
        const CarvedCandidate& candidate = candidates[static_cast<std::size_t>(i)];
        Kept kept = hashAndKeep(reader, candidate);

        EnrichedItem item;
        // Items are pushed once per iteration, so the index stored in firstOfHash is also the
        // item's index in items.
        auto first = kept.hash.empty() ? firstOfHash.end() : firstOfHash.find(kept.hash);
        if (first != firstOfHash.end()) {
            const EnrichedItem& original = items[static_cast<std::size_t>(first->second)];
            // A duplicate takes the first item's metadata, confidence and suggested name, then
            // gets its own location, type, thumbnail flag and hash. It reserves no new name.
            item = original;
            item.candidate.offset = candidate.offset;
            item.candidate.length = candidate.length;
            item.candidate.type = candidate.type;
            item.candidate.isEmbeddedThumbnail = candidate.isEmbeddedThumbnail;
            item.contentHash = kept.hash;
            item.duplicateOf = first->second;
        } else {
            item.candidate = candidate;
            item.contentHash = kept.hash;
            if (group(candidate.type) == CarvedTypeGroup::video) {
                if (auto header = QuickTimeDate::header(reader, candidate))
                    item.metadata = {header->creation, std::nullopt, header->duration};
            } else if (kept.bytes.empty()) {
                item.candidate.confidence = Confidence::unreadable;
            } else {
                Confidence verdict = MediaValidator::validate(kept.bytes);
                if (static_cast<std::int64_t>(kept.bytes.size()) < candidate.length)
                    verdict = MediaValidator::verdictOnCutBytes(verdict, candidate.confidence);
                item.candidate.confidence = verdict;
                item.metadata = MetadataExtractor::extract(kept.bytes);
            }
            // Namer receives a 1-based index.
            item.suggestedName = uniqueName(Namer::name(candidate, item.metadata, i + 1), usedNames);
            if (!kept.hash.empty())
                firstOfHash.emplace(kept.hash, i);
        }
        items.push_back(std::move(item));
        if (progress)
            progress(i + 1, total);
    }
    return items;
}

}
