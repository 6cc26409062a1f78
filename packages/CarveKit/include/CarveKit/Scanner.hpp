#pragma once

#include "CarveKit/Carver.hpp"
#include "CarveKit/ScanConfig.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

/// Walks a whole source in chunks, probes every `alignment` bytes and offers each probe to the carvers in
/// priority order. Every probe is tried, inside earlier finds too, so one broken file cannot hide the files
/// behind its claimed length. A find that starts where an enclosing find's structure puts a piece of its own
/// (a preview, a thumbnail, a later picture, a box) or that repeats an enclosing find's structure is not a
/// file of its own and is not reported. A partial find ends where the next file that is not a piece of it
/// begins, so it is reported once that file is found or the probes pass its end. Holds only its fixed setup,
/// so one Scanner may run several scans, one per call.
class Scanner {
public:
    using CandidateHandler = std::function<void(const CarvedCandidate&)>;
    /// The bytes are a view of the chunk from the find's offset to the chunk's end, valid only during the
    /// call: they may stop short of the find's end or, for an intact find, run past it.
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
    /// ends the scan by propagating, after a partial find still held back is handed to the callbacks; finds
    /// already handed to them stay with the caller.
    std::vector<CarvedCandidate> scan(ByteReader& reader, const CandidateHandler& onCandidate,
                                      const CandidateBytesHandler& onCandidateBytes,
                                      const ProgressHandler& onProgress, const CancelCheck& isCancelled) const;

private:
    CarverList m_carvers;
    ScanConfig m_config;
    std::ptrdiff_t m_maxHeader = 0;
};

}
