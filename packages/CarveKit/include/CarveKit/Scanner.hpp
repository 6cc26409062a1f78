#pragma once

#include "CarveKit/Carver.hpp"
#include "CarveKit/ScanConfig.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

/// Walks a whole source in chunks, probes every `alignment` bytes and offers each probe to the carvers in
/// priority order. Every probe is tried, inside earlier finds too, so one broken file cannot hide the files
/// behind its claimed length. Holds only its fixed setup, so one Scanner may run several scans, one per call.
class Scanner {
public:
    /// Finds of one type that start inside an earlier find of that type and reach at least as far are kept
    /// up to this many; beyond it they are the same crafted structure probed again, and are dropped.
    static constexpr int kMaxRepeatedFinds = 8;

    using CandidateHandler = std::function<void(const CarvedCandidate&)>;
    /// The bytes are a view of the current chunk from the find's offset to the chunk's end, valid only
    /// during the call: they may stop short of the find's end or run past it.
    using CandidateBytesHandler = std::function<void(const CarvedCandidate&, ByteSpan)>;
    using ProgressHandler = std::function<void(const ScanProgress&)>;
    using CancelCheck = std::function<bool()>;

    /// `carvers` must not be empty.
    explicit Scanner(CarverList carvers, ScanConfig config = ScanConfig::defaultConfig());

    const CarverList& carvers() const { return m_carvers; }
    const ScanConfig& config() const { return m_config; }
    std::ptrdiff_t maxHeader() const { return m_maxHeader; }

    /// Every find in ascending offset order. Absent handlers are skipped; `isCancelled` is asked once per
    /// probe and a cancelled scan returns the finds so far. The first failure of the reader or of a carve
    /// ends the scan by propagating; finds already handed to the callbacks stay with the caller.
    std::vector<CarvedCandidate> scan(ByteReader& reader, const CandidateHandler& onCandidate,
                                      const CandidateBytesHandler& onCandidateBytes,
                                      const ProgressHandler& onProgress, const CancelCheck& isCancelled) const;

private:
    CarverList m_carvers;
    ScanConfig m_config;
    std::ptrdiff_t m_maxHeader = 0;
};

}
