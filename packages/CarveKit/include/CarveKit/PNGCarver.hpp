#pragma once

#include "CarveKit/Carver.hpp"

namespace tarnwick {

class WalkMemo;

/// Carves PNG images by walking chunk headers to "IEND"; checksums and chunk data are never read.
class PNGCarver final : public Carver {
public:
    static constexpr std::int64_t kDefaultMaxLength = 536'870'912;
    /// Chunks one walk reads before it is cut short as partial.
    static constexpr std::int64_t kMaxChunks = 1'048'576;

    /// `maxLength` is both the largest chunk data length accepted and the bound of the walk.
    explicit PNGCarver(std::int64_t maxLength = kDefaultMaxLength) : m_maxLength(maxLength) { }

    std::int64_t maxLength() const { return m_maxLength; }

    std::ptrdiff_t headerLength() const override { return 8; }
    bool matches(ByteSpan header) const override;
    /// Nothing unless "IEND" is reached or an "IHDR" was passed before the chunks broke off.
    std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override;
    std::unique_ptr<CarveMemo> makeMemo() const override;
    std::optional<CarvedCandidate> carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const override;

private:
    std::optional<CarvedCandidate> walk(ByteReader& reader, std::int64_t offset, WalkMemo* memo) const;

    std::int64_t m_maxLength;
};

}
