#pragma once

#include "CarveKit/ByteReader.hpp"
#include "Model/CarvedItem.hpp"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

/// Finds that are copies of one another: same type, same length and same hash over their first and last
/// 64 KiB. Of each set of copies the find lowest on the source stays the original.
namespace DuplicateDetection {

inline constexpr std::int64_t kEdgeLength = 65'536;

struct Result {
    /// Content hash text of every compared find that could be read.
    QHash<QUuid, std::string> hashes;
    QSet<QUuid> duplicates;
};

/// "jpeg|1048576": finds can be copies only when their keys are equal.
std::string groupKey(const CarvedItem& item);

/// FNV-1a 64 over at most the first 64 KiB and then the last 64 KiB, never overlapping the head. Nothing
/// when either edge fails to read or comes back short: a partly read find must not look like a copy of
/// another one. A length of 0 or less hashes nothing and gives the offset basis. Never throws.
std::optional<std::uint64_t> edgeHash(ByteReader& reader, std::int64_t offset, std::int64_t length);

/// Lower-case hexadecimal without leading zeros or prefix.
std::string hashText(std::uint64_t hash);

/// Reads only finds that share their group key with another find. Nothing when `cancelled` turns true.
std::optional<Result> detect(const std::vector<CarvedItem>& items, ByteReader& reader,
                             const std::atomic<bool>* cancelled = nullptr);

}

}
