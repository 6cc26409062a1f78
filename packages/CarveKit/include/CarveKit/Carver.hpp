#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarveMemo.hpp"
#include "CarveKit/CarvedCandidate.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

/// A format carver: a cheap header test at each probe, then a walk of the file's structure.
class Carver {
public:
    virtual ~Carver() = default;

    /// How many leading bytes matches() looks at.
    virtual std::ptrdiff_t headerLength() const = 0;
    /// False when given fewer bytes than the test needs (the header is short near the source's end).
    virtual bool matches(ByteSpan header) const = 0;
    /// A candidate starting at `offset`, or nothing when no file of this format is there.
    /// Only the reader's failures propagate.
    virtual std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const = 0;

    /// The memo a scan keeps for this carver, or nothing when the carver remembers nothing between probes.
    virtual std::unique_ptr<CarveMemo> makeMemo() const { return nullptr; }
    /// carve() inside a scan: `memo` (from makeMemo(), possibly null) bounds the walk's work and lets it reuse
    /// earlier walks. A walk whose allowance runs out ends as a partial find.
    virtual std::optional<CarvedCandidate> carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const
    {
        (void)memo;
        return carve(reader, offset);
    }
};

/// Carvers in priority order: at each probe the first one that carves a file wins.
using CarverList = std::vector<std::unique_ptr<Carver>>;

}
