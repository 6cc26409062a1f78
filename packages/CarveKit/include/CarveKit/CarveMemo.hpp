#pragma once

#include <cstdint>

namespace tarnwick {

/// What one scan keeps for one carver between probes, which come in ascending offsets. Its work allowance
/// grows with the bytes the scan moves past, up to a burst, so that the scan's total carve work stays linear
/// in the source's size however the bytes are crafted; carvers add what they remember of earlier walks.
class CarveMemo {
public:
    /// `unitsPerKiB` of work are earned per KiB the scan moves on; at most `burst` are held.
    CarveMemo(std::int64_t unitsPerKiB, std::int64_t burst)
        : m_unitsPerKiB(unitsPerKiB)
        , m_burst(burst)
        , m_allowance(burst)
    {
    }
    virtual ~CarveMemo() = default;
    CarveMemo(const CarveMemo&) = delete;
    CarveMemo& operator=(const CarveMemo&) = delete;

    /// Called by the scan before each carve at `offset`.
    void moveTo(std::int64_t offset)
    {
        if (offset <= m_offset)
            return;
        std::int64_t earned = (offset - m_offset) / 1024 * m_unitsPerKiB + (offset - m_offset) % 1024 * m_unitsPerKiB / 1024;
        m_allowance = m_allowance + earned >= m_burst ? m_burst : m_allowance + earned;
        m_offset = offset;
    }

    /// Takes `units` of work; false once the allowance is spent, and the walk should stop short.
    bool spend(std::int64_t units)
    {
        m_allowance -= units;
        return m_allowance >= 0;
    }
    bool spent() const { return m_allowance < 0; }

private:
    std::int64_t m_unitsPerKiB;
    std::int64_t m_burst;
    std::int64_t m_allowance;
    std::int64_t m_offset = 0;
};

}
