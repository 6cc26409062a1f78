/*
 * Runs the scanner over a source and scores what it recovers against files known to be there. The
 * per-find callback tallies finds by type and confidence as they arrive. Each find's bytes are
 * then hashed with SHA-256, and the recovery rate compares those digests with the distinct
 * expected hashes. It also lists finds that match neither an expected hash nor a known file
 * offset, and expected files at whose offset no find starts.
 */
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
    // A candidate is nested when it starts before the furthest end of any earlier one in list
    // order. For [0,100), [40,60), [100,150) the running end goes 100, 100, 150, so only the
    // second counts, giving 1.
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
    // With nothing expected the rate is 0 rather than a division by zero.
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
    std::vector<ExpectedFile> files;
    files.reserve(expectedHashes.size());
    // Hashes alone carry no offsets, so these files never appear among those without a find.
    for (const std::string& hash : expectedHashes)
        files.push_back({hash, std::nullopt});
    return scoreFiles(reader, files, onProgress, isCancelled);
}

RecoveryReport RecoveryScorer::scoreFiles(ByteReader& reader, const std::vector<ExpectedFile>& expectedFiles,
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
        // Each find is read back from the reader and hashed in pieces of at most 4 MiB.
        std::string digest = ContentHash::sha256Hex(reader, candidate.offset, candidate.length, kHashPiece);
        report.recoveredHashes.insert(digest);
        report.candidateHashes.push_back(std::move(digest));
    }

    // Duplicate hashes among the expected files collapse here, so expectedCount counts distinct
    // hashes.
    std::set<std::string> expectedHashes;
    std::set<std::int64_t> knownOffsets;
    for (const ExpectedFile& file : expectedFiles) {
        if (file.sha256)
            expectedHashes.insert(*file.sha256);
        if (file.offset)
            knownOffsets.insert(*file.offset);
    }
    report.expectedCount = static_cast<std::ptrdiff_t>(expectedHashes.size());
    for (const std::string& expected : expectedHashes) {
        if (report.recoveredHashes.contains(expected))
            ++report.matchedCount;
        else
            report.missedHashes.insert(expected);
    }

    std::set<std::int64_t> findOffsets;
    for (std::size_t i = 0; i < report.candidates.size(); ++i) {
        const CarvedCandidate& candidate = report.candidates[i];
        findOffsets.insert(candidate.offset);
        // A candidate is unmatched only when its digest is not expected and no expected file names
        // its offset.
        if (!expectedHashes.contains(report.candidateHashes[i]) && !knownOffsets.contains(candidate.offset))
            report.unmatchedCandidates.push_back(candidate);
    }
    // Files given without an offset are never reported here.
    for (const ExpectedFile& file : expectedFiles) {
        if (file.offset && !findOffsets.contains(*file.offset))
            report.filesWithoutFind.push_back(file);
    }
    return report;
}

}
