#pragma once

#include "CarveKit/Carver.hpp"
#include "CarveKit/ScanConfig.hpp"
#include "CarveKit/Scanner.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarnwick {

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

private:
    Scanner m_scanner;
};

}
