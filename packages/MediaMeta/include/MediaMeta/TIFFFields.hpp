#pragma once

#include "CarveKit/ByteReader.hpp"
#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/ExifDetails.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

/// Raw field values gathered from a TIFF structure (IFD0, its EXIF directory and IFD1).
struct TIFFFields {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> dateTime;
    std::optional<std::string> dateTimeOriginal;
    std::optional<std::string> lensModel;
    std::optional<double> exposureTime;
    std::optional<double> fNumber;
    std::optional<std::int64_t> iso8827;
    std::optional<std::int64_t> iso8832;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    /// IFD1's JPEG thumbnail, offset counted from the TIFF header.
    std::optional<std::int64_t> thumbOffset;
    std::optional<std::int64_t> thumbLength;

    bool operator==(const TIFFFields&) const = default;

    /// Nothing only when the header is not a TIFF header or IFD0's offset is cut off; a damaged directory
    /// leaves its fields absent instead. Offset 0 of `view` is the header's first byte.
    static std::optional<TIFFFields> parse(const ByteView& view);

    ExifDetails details() const;

    /// Fills absent fields from `other`; the thumbnail fields are never taken over.
    void merge(const TIFFFields& other);
};

namespace TIFFLite {

/// Details of a buffer that starts with a TIFF header; all fields absent when it does not.
ExifDetails parse(ByteSpan data);

}

}
