#pragma once

#include "CarveKit/Carver.hpp"

#include <cstdint>

namespace tarnwick {

/// Carves TIFF images and the camera raw formats built on TIFF directories (CR2, NEF, ARW, DNG, ORF, RW2).
/// The file's end is the furthest byte any directory, out-of-line value, strip, tile or embedded JPEG reaches.
class TIFFRawCarver final : public Carver {
public:
    static constexpr std::int64_t kDefaultMaxLength = 2'147'483'648;

    /// Directories looked at per carve, counting those still queued.
    static constexpr std::size_t kDirectoryLimit = 4'096;
    /// Source bytes one carve may read, and entries plus values it may decode; a walk that runs out is partial.
    static constexpr std::int64_t kReadBudget = 64 * 1'048'576;
    static constexpr std::int64_t kWorkBudget = 4 * 1'048'576;
    /// In a scan, work units earned per KiB scanned: headers pointing into one shared deep structure each
    /// get a share of the work, not a whole walk.
    static constexpr std::int64_t kWorkPerKiB = 256;

    explicit TIFFRawCarver(std::int64_t maxLength = kDefaultMaxLength) : m_maxLength(maxLength) { }

    /// Cap of plain TIFF results and, with the largest raw cap, the reach of the walk.
    std::int64_t maxLength() const { return m_maxLength; }

    std::ptrdiff_t headerLength() const override { return 8; }
    /// True for "MM\0*", "II*\0", "IIU\0" (RW2), "IIRO" and "IIRS" (ORF); false under 4 bytes.
    bool matches(ByteSpan header) const override;
    /// Nothing when the first bytes cannot be read or no directory can be walked.
    std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override;
    std::unique_ptr<CarveMemo> makeMemo() const override;
    std::optional<CarvedCandidate> carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const override;

private:
    std::int64_t m_maxLength;
};

}
