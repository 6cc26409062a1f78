#pragma once

#include "CarveKit/CarvedCandidate.hpp"
#include "Model/Date.hpp"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

/// One find as the application holds it. `id` is fresh each time a record is made (restores included)
/// and is never stored.
struct CarvedItem {
    QUuid id = QUuid::createUuid();
    CarvedCandidate candidate;
    std::int64_t index = 0;
    std::string displayName;
    std::optional<std::string> contentHash;
    bool isDuplicate = false;
    std::optional<Date> captureDate;
    std::optional<std::string> cameraModel;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;
    std::optional<double> durationSeconds;
    bool enriched = false;

    /// The type's raw value in upper case ("JPEG", "RW2").
    std::string typeLabel() const;

    // Field by field; a not-a-number duration never equals itself.
    bool operator==(const CarvedItem&) const = default;
};

}
