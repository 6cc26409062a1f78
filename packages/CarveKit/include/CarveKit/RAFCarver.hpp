#pragma once

#include "CarveKit/Carver.hpp"

namespace tarnwick {

/// Carves RAF raw files; the end comes from the offset/length pairs of the RAF header, not from a walk.
class RAFCarver final : public Carver {
public:
    static constexpr std::int64_t kDefaultMaxLength = 536'870'912;

    /// `maxLength` is the largest end accepted, counted from the file's start.
    explicit RAFCarver(std::int64_t maxLength = kDefaultMaxLength) : m_maxLength(maxLength) { }

    std::int64_t maxLength() const { return m_maxLength; }

    std::ptrdiff_t headerLength() const override { return 16; }
    bool matches(ByteSpan header) const override;
    /// Nothing when no offset/length pair can be read, or when the furthest end is 0 or above maxLength.
    std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override;

private:
    std::int64_t m_maxLength;
};

}
