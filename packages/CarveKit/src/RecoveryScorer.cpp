#include "CarveKit/RecoveryScorer.hpp"

#include "CarveKit/ContentHash.hpp"
#include "CarveKit/DefaultCarvers.hpp"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::int64_t kHashPiece = 4'194'304;

}

std::ptrdiff_t RecoveryReport::nestedCandidateCount() const
{
    std::ptrdiff_t nested = 0;
    std::int64_t runningEnd = -1;
    for (const CarvedCandidate& candidate : candidates) {
        if (candidate.offset < runningEnd)
            ++nested;
        runningEnd = std::max(runningEnd, candidate.endOffset());
    }
    return nested;
}

double RecoveryReport::recoveryRate() const
{
    if (expectedCount <= 0)
        return 0.0;
    return static_cast<double>(matchedCount) / static_cast<double>(expectedCount);
}

CarverList RecoveryScorer::defaultCarvers()
{
    return DefaultCarvers::make();
}

RecoveryScorer::RecoveryScorer(CarverList carvers, ScanConfig config)
    : m_scanner(std::move(carvers), config)
{
}

RecoveryReport RecoveryScorer::score(ByteReader& reader, const std::set<std::string>& expectedHashes,
                                     const Scanner::ProgressHandler& onProgress,
                                     const Scanner::CancelCheck& isCancelled) const
{
    RecoveryReport report;
    auto count = [&report](const CarvedCandidate& candidate) {
        ++report.byType[candidate.type];
        ++report.byConfidence[candidate.confidence];
    };
    report.candidates = m_scanner.scan(reader, count, nullptr, onProgress, isCancelled);
    report.candidateCount = static_cast<std::ptrdiff_t>(report.candidates.size());

    report.candidateHashes.reserve(report.candidates.size());
    for (const CarvedCandidate& candidate : report.candidates) {
        std::string digest = ContentHash::sha256Hex(reader, candidate.offset, candidate.length, kHashPiece);
        report.recoveredHashes.insert(digest);
        report.candidateHashes.push_back(std::move(digest));
    }

    report.expectedCount = static_cast<std::ptrdiff_t>(expectedHashes.size());
    for (const std::string& expected : expectedHashes) {
        if (report.recoveredHashes.contains(expected))
            ++report.matchedCount;
        else
            report.missedHashes.insert(expected);
    }
    return report;
}

}
