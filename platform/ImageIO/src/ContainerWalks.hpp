#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Our own readers of container structure, which choose a library for the bytes and find what the libraries
// do not hand over. None calls a library, so they can run where no decoder may.
namespace tarnwick::imageio {

enum class Signature { unknown, jpeg, png, tiff, tiffRaw, rawOnly, cr3, heif };

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* text);

/// Which reader the bytes are for, by their magic numbers and, for TIFF-shaped files, the marks of a camera
/// raw file in IFD0.
Signature signatureOf(std::span<const std::uint8_t> bytes);

/// The JPEG preview a RAF header points to (big-endian offset and length at 84 and 88), cut to the bytes held.
std::span<const std::uint8_t> rafPreview(std::span<const std::uint8_t> bytes);

/// The payload of a JPEG's first APP1 "Exif" segment, walking markers up to the first scan.
std::span<const std::uint8_t> findJpegExif(std::span<const std::uint8_t> bytes);

/// A PNG's eXIf chunk data, walking chunks up to the first IDAT.
std::span<const std::uint8_t> findPngExif(std::span<const std::uint8_t> bytes);

} // namespace tarnwick::imageio
