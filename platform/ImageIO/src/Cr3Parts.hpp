#pragma once

#include <cstdint>
#include <span>

namespace tarnwick::imageio {

/// What a CR3 file carries besides its raw data, for when LibRaw does not know the camera.
struct Cr3Parts {
    /// CMT1: IFD0 of the EXIF data as a TIFF structure (it holds the orientation).
    std::span<const std::uint8_t> exif;
    /// The JPEG inside the PRVW box (the camera's rendering, 1620 pixels wide on most bodies).
    std::span<const std::uint8_t> previewJpeg;
};

/// Walks the ISO base media boxes (bounded in depth and count); empty spans for what is not there.
Cr3Parts findCr3Parts(std::span<const std::uint8_t> bytes);

} // namespace tarnwick::imageio
