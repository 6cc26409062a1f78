#pragma once

#include "CarveKit/Carver.hpp"
#include "CarveKit/ScanConfig.hpp"
#include "CarveKit/Scanner.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

/// A file known to be on the source: its SHA-256 when it lies there whole and contiguous, its offset when
/// known. A damaged or fragmented file has an offset and no digest: a find may start there, but no find can
/// bring it back byte-exact.
struct ExpectedFile {
    std::optional<std::string> sha256;
    std::optional<std::int64_t> offset;
    bool operator==(const ExpectedFile&) const = default;
};

/// What a scan recovered, measured against the digests of the files known to be on the source.
struct RecoveryReport {
    std::ptrdiff_t candidateCount = 0;
    std::map<CarvedType, std::ptrdiff_t> byType;
    std::map<Confidence, std::ptrdiff_t> byConfidence;
    std::set<std::string> recoveredHashes;
    std::ptrdiff_t expectedCount = 0;
    std::ptrdiff_t matchedCount = 0;
    std::set<std::string> missedHashes;
    std::vector<CarvedCandidate> candidates;
    /// The SHA-256 of each find, in the order of `candidates`.
    std::vector<std::string> candidateHashes;
    /// Finds that match no known file: neither a digest nor a known file's offset. Pieces of a file shown as
    /// files of their own, or garbage taken for a file.
    std::vector<CarvedCandidate> unmatchedCandidates;
    /// Known files with an offset at which no find starts: files the scan did not see at all.
    std::vector<ExpectedFile> filesWithoutFind;

    /// Finds that start inside an earlier find.
    std::ptrdiff_t nestedCandidateCount() const;
    /// matchedCount / expectedCount; 0 when nothing was expected.
    double recoveryRate() const;
};

/// Scans a source, hashes every find and counts how many expected digests came back.
class RecoveryScorer {
public:
    /// The application's carver list, in its priority order.
    static CarverList defaultCarvers();

    /// `carvers` must not be empty.
    explicit RecoveryScorer(CarverList carvers, ScanConfig config = ScanConfig::defaultConfig());

    /// A cancelled scan is scored with the finds made so far. The reader's and carvers' failures pass through.
    RecoveryReport score(ByteReader& reader, const std::set<std::string>& expectedHashes,
                         const Scanner::ProgressHandler& onProgress, const Scanner::CancelCheck& isCancelled) const;
    /// The same against files known by digest, offset or both; `expectedCount` counts their distinct digests.
    RecoveryReport scoreFiles(ByteReader& reader, const std::vector<ExpectedFile>& expectedFiles,
                              const Scanner::ProgressHandler& onProgress, const Scanner::CancelCheck& isCancelled) const;

private:
    Scanner m_scanner;
};

}
