#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedCandidate.hpp"
#include "MediaMeta/MediaMetadata.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

/// One carved file after enrichment.
struct EnrichedItem {
    /// Its confidence may have been replaced by the validation verdict.
    CarvedCandidate candidate;
    MediaMetadata metadata;
    /// Unique among the names given in one run; a duplicate reuses its first copy's name.
    std::string suggestedName;
    /// Lower-case hexadecimal SHA-256 of the file; empty when hashing failed.
    std::string contentHash;
    /// Index in the result of the first item with the same content.
    std::optional<std::int64_t> duplicateOf;

    bool isDuplicate() const { return duplicateOf.has_value(); }
    bool operator==(const EnrichedItem&) const = default;
};

namespace MediaEnricher {

using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
using CancelCheck = std::function<bool()>;

/// Most bytes of a photo read and kept for hashing, validation and metadata.
inline constexpr std::int64_t kPhotoReadCap = 134'217'728;
/// Piece size of hashes taken through the reader.
inline constexpr std::int64_t kHashChunk = 4'194'304;

/// Hashes, de-duplicates, validates, dates and names every candidate in order. A cancelled run returns the
/// items made so far; read and hash failures are absorbed. Never throws.
std::vector<EnrichedItem> enrich(ByteReader& reader, const std::vector<CarvedCandidate>& candidates,
                                 const Progress& progress, const CancelCheck& isCancelled);

}

}
