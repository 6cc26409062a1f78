#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick::imageio {

/// The few TIFF fields the decoders need before choosing a library: orientation, the IFD1 JPEG thumbnail of
/// EXIF data, and the marks of a camera raw file.
struct TiffSummary {
    int orientation = 1;
    std::span<const std::uint8_t> thumbnailJpeg;
    bool hasDngVersion = false;
    bool hasSubIfds = false;
    bool firstImageIsReduced = false;
};

/// Reads IFD0 and IFD1 of a TIFF structure; nothing when the header or IFD0 is unreadable.
/// Accepts the raw variants' magic numbers (ORF, RW2) besides 42.
std::optional<TiffSummary> readTiffSummary(std::span<const std::uint8_t> bytes);

} // namespace tarnwick::imageio
