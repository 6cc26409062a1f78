#pragma once

#include "ImageIO/ImageSource.hpp"
#include "Raster.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One reader and one decoder per library. Each maps its library's warnings and errors to ImageStatus in one
// place, next to the calls that raise them.
namespace tarnwick::imageio {

struct HeaderResult {
    ImageStatus status = ImageStatus::invalidData;
    std::vector<ImageProperties> images;
    /// EXIF as a TIFF structure, inside the caller's bytes or in ownedExif.
    std::span<const std::uint8_t> exif;
    std::vector<std::uint8_t> ownedExif;
    /// An embedded JPEG thumbnail inside the caller's bytes (JPEG EXIF IFD1).
    std::span<const std::uint8_t> embeddedJpeg;
};

struct DecodeResult {
    std::optional<Raster> raster;
    ImageStatus status = ImageStatus::invalidData;
    /// The library has already turned the pixels upright.
    bool oriented = false;
};

HeaderResult readJpegHeader(std::span<const std::uint8_t> bytes);
/// maxPixelSize > 0 lets the decoder scale down by 1/2, 1/4 or 1/8 while keeping the longer edge at or above it.
DecodeResult decodeJpeg(std::span<const std::uint8_t> bytes, int maxPixelSize);

HeaderResult readPngHeader(std::span<const std::uint8_t> bytes);
/// maxPixelSize > 0 reduces while reading (holding one full row), keeping the longer edge at or above it.
DecodeResult decodePng(std::span<const std::uint8_t> bytes, int maxPixelSize);

HeaderResult readTiffHeader(std::span<const std::uint8_t> bytes);
/// maxPixelSize > 0 reduces while reading, band by band, keeping the longer edge at or above it.
DecodeResult decodeTiff(std::span<const std::uint8_t> bytes, int maxPixelSize);

HeaderResult readHeifHeader(std::span<const std::uint8_t> bytes);
DecodeResult decodeHeif(std::span<const std::uint8_t> bytes, bool thumbnail);

/// Status unknownType when the raw library does not take the file (the caller may try libtiff instead).
HeaderResult readRawHeader(std::span<const std::uint8_t> bytes);
DecodeResult decodeRaw(std::span<const std::uint8_t> bytes, RawDecode how, int maxPixelSize);

} // namespace tarnwick::imageio
