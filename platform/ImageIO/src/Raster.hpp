#pragma once

#include "ImageIO/DecodedImage.hpp"
#include "ImageIO/ImageSource.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::imageio {

/// Working picture of every decoder: rows of R, G, B, A bytes with premultiplied colour, no padding.
struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    /// A zeroed (transparent) raster; nothing when a side is not positive or the size is over the cap.
    static std::optional<Raster> allocate(std::int64_t width, std::int64_t height);
    std::uint8_t* row(int y) { return rgba.data() + static_cast<std::size_t>(y) * width * 4; }
    const std::uint8_t* row(int y) const { return rgba.data() + static_cast<std::size_t>(y) * width * 4; }
};

bool fitsPixelCap(std::int64_t width, std::int64_t height);

/// Averages `factor` × `factor` blocks of a picture's RGBA rows into `out` as they stream by, so a reduced
/// decode holds one band of the full picture, not all of it. Up to four rows and columns of each block are
/// sampled: enough for a thumbnail, and cheap.
class RowReducer {
public:
    RowReducer(Raster& out, int factor);
    /// Row `y` of the picture, `width` pixels; rows come in order from 0.
    void add(const std::uint8_t* row, int width, int y);
    /// After the last row, of `rows` in all.
    void finish(int rows);

private:
    void flush(int outY);

    Raster& m_out;
    int m_factor;
    std::vector<std::uint32_t> m_sums;
    std::vector<std::uint32_t> m_counts;
};

/// Straight RGBA rows to premultiplied, in place.
void premultiply(Raster& raster);

/// Area-averaged reduction so that the longer edge is at most maxPixelSize; never enlarges.
Raster scaleToFit(Raster&& raster, int maxPixelSize);

/// Turns and mirrors so that an image stored with this EXIF orientation comes out upright.
Raster applyOrientation(Raster&& raster, int orientation);

DecodedImage toDecodedImage(Raster&& raster, PixelLayout layout);

} // namespace tarnwick::imageio
