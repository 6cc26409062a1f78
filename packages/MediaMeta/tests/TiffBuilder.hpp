#pragma once

// Small writers of TIFF, JPEG and ISO box structures for the parser tests.

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing_support {

/// One directory entry. `units` are the values (bytes for ASCII, halves for rationals), written in the
/// file's byte order; `count` overrides the count that the units imply.
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::vector<std::uint32_t> units;
    std::optional<std::uint32_t> count;
};

TiffEntry asciiEntry(std::uint16_t tag, const std::string& text, bool nulTerminated = true);
TiffEntry shortEntry(std::uint16_t tag, std::uint16_t value);
TiffEntry longEntry(std::uint16_t tag, std::uint32_t value);
TiffEntry rationalEntry(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
TiffEntry srationalEntry(std::uint16_t tag, std::int32_t numerator, std::int32_t denominator);

/// IFD0 at offset 8, then the EXIF directory (pointed to from IFD0 when it has entries), then IFD1 (linked
/// from IFD0 when it has entries or a thumbnail), then out-of-line values, then the thumbnail.
struct TiffLayout {
    bool littleEndian = true;
    std::vector<TiffEntry> ifd0;
    std::vector<TiffEntry> exif;
    std::vector<TiffEntry> ifd1;
    Bytes thumbnail;
};

Bytes buildTiff(const TiffLayout& tiffLayout);

/// FF D8, an APP1 "Exif\0\0" segment holding `tiff`, then `rest` (no EOI is added).
Bytes jpegWithExif(const Bytes& tiff, const Bytes& rest = {0xFF, 0xD9});

/// A minimal JPEG-looking thumbnail: FF D8, `filler` bytes, FF D9.
Bytes fakeJpeg(std::size_t filler);

/// An ISO box with an 8-byte header.
Bytes box(const std::string& type, const Bytes& payload);
Bytes uuidBox(const Bytes& uuid, const Bytes& payload);
Bytes concat(std::initializer_list<Bytes> parts);
void appendU32BE(Bytes& out, std::uint32_t value);
void appendU64BE(Bytes& out, std::uint64_t value);

}
