#pragma once

#include <cstdint>

namespace tarnwick {

/// Running counts of a scan as the scan screen shows them. `readErrors` starts at the unreadable sectors of
/// the imaging run that made the scanned image, if any.
struct ScanTally {
    std::int64_t photos = 0;
    std::int64_t raw = 0;
    std::int64_t videos = 0;
    std::int64_t readErrors = 0;

    bool operator==(const ScanTally&) const = default;
};

}
