#pragma once

#include "ImageIO/ImageSource.hpp"

#include <cstdint>
#include <span>

namespace tarnwick {

/// What ImageSource's own walks of a file's structure find, before and without any decoder library: the
/// container the bytes are taken for, their EXIF block and the JPEGs embedded in them. Every span lies inside
/// the bytes walked.
struct ContainerParts {
    ImageContainer container = ImageContainer::unknown;
    /// Where ImageSource::exifTiffBytes() finds it once the libraries take the file; empty for HEIF, whose
    /// Exif item only libheif finds.
    std::span<const std::uint8_t> exif;
    /// A CR3's PRVW JPEG or the JPEG a RAF header points to.
    std::span<const std::uint8_t> preview;
    /// The JPEG thumbnail in IFD1 of the EXIF block.
    std::span<const std::uint8_t> thumbnail;
    int orientation = 1;
};

/// Runs ImageSource's walks alone, for a process that must go over untrusted bytes without letting a library
/// see them. Never throws.
ContainerParts findContainerParts(std::span<const std::uint8_t> bytes);

} // namespace tarnwick
