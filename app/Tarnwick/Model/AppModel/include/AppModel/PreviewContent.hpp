#pragma once

#include "MediaMeta/ExifDetails.hpp"

#include <QImage>

#include <cstdint>
#include <optional>

namespace tarnwick {

/// A decoded preview of one find as the preview cache holds it. The model only stores and returns it.
struct PreviewContent {
    /// Absent when the find does not decode.
    std::optional<QImage> image;
    /// The long edge in pixels at which the image was decoded.
    std::int64_t shownLongEdge = 0;
    ExifDetails details;
    /// The full pixel size, in viewing orientation.
    std::optional<std::int64_t> fullWidth;
    std::optional<std::int64_t> fullHeight;
};

}
