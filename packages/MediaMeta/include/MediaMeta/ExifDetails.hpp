#pragma once

#include "MediaMeta/UtcTime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

struct MediaMetadata;

/// What the parsers learned about a photo: when, with which camera and lens, and with which exposure.
struct ExifDetails {
    std::optional<UtcTime> captureDate;
    std::optional<std::string> cameraMake;
    std::optional<std::string> cameraModel;
    std::optional<std::string> lensModel;
    std::optional<double> exposureTime;
    std::optional<double> fNumber;
    std::optional<std::int64_t> iso;
    std::optional<std::int64_t> pixelWidth;
    std::optional<std::int64_t> pixelHeight;

    bool operator==(const ExifDetails&) const = default;

    bool isEmpty() const;

    /// Capture date and camera model, no duration.
    MediaMetadata mediaMetadata() const;

    /// Shutter, aperture and ISO joined by " · ", e.g. "1/250 · f/2.8 · ISO 100"; nothing when none applies.
    std::optional<std::string> settingsLine() const;
};

namespace ExifFormat {

/// "1/250" for short exposures that are close to a whole fraction, else a decimal with "s" ("0.4s", "30s").
std::optional<std::string> shutter(double seconds);

/// One decimal with a trailing ".0" dropped ("2.8", "4"); the integer part alone from 10^9 up.
std::string trimmedDecimal(double value);

}

}
