#pragma once

#include "ImageIO/ImageSource.hpp"

#include <cstdint>
#include <span>

namespace tarnwick {

/// What ImageSource's own walks of a file's structure find, before and without any decoder library: the
/// container the bytes are taken for and their EXIF block.
struct ContainerParts {
    ImageContainer container = ImageContainer::unknown;
    /// Inside the bytes walked, where ImageSource::exifTiffBytes() finds it once the libraries take the file;
    /// empty for HEIF, whose Exif item only libheif finds.
    std::span<const std::uint8_t> exif;
    /// The EXIF block's orientation; 1 when it gives none.
    int orientation = 1;
};

/// Runs ImageSource's walks alone, for a process that must go over untrusted bytes without letting a library
/// see them. Never throws.
ContainerParts findContainerParts(std::span<const std::uint8_t> bytes);

} // namespace tarnwick
