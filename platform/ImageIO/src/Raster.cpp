#include "Raster.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tarnwick::imageio {

bool fitsPixelCap(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    if (width > kMaxDecodedPixels || height > kMaxDecodedPixels)
        return false;
    return width * height <= kMaxDecodedPixels;
}

std::optional<Raster> Raster::allocate(std::int64_t width, std::int64_t height)
{
    if (!fitsPixelCap(width, height))
        return std::nullopt;
    Raster raster;
    raster.width = static_cast<int>(width);
    raster.height = static_cast<int>(height);
    raster.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
    return raster;
}

void premultiply(Raster& raster)
{
    std::uint8_t* p = raster.rgba.data();
    const std::size_t count = raster.rgba.size() / 4;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned alpha = p[3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<std::uint8_t>((p[c] * alpha + 127) / 255);
    }
}

Raster scaleToFit(Raster&& source, int maxPixelSize)
{
    const int longEdge = std::max(source.width, source.height);
    if (maxPixelSize <= 0 || longEdge <= maxPixelSize)
        return std::move(source);

    const double scale = static_cast<double>(maxPixelSize) / longEdge;
    const int width = std::clamp(static_cast<int>(std::lround(source.width * scale)), 1, maxPixelSize);
    const int height = std::clamp(static_cast<int>(std::lround(source.height * scale)), 1, maxPixelSize);
    Raster result;
    result.width = width;
    result.height = height;
    result.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);

    // Each target pixel averages the source rectangle it covers; the rectangles tile the source exactly.
    std::vector<int> columnStart(static_cast<std::size_t>(width) + 1);
    for (int x = 0; x <= width; ++x)
        columnStart[x] = static_cast<int>(static_cast<std::int64_t>(x) * source.width / width);
    for (int y = 0; y < height; ++y) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(y) * source.height / height);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * source.height / height));
        std::uint8_t* out = result.row(y);
        for (int x = 0; x < width; ++x) {
            const int x0 = columnStart[x];
            const int x1 = std::max(x0 + 1, columnStart[x + 1]);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* in = source.row(sy) + static_cast<std::size_t>(x0) * 4;
                for (int sx = x0; sx < x1; ++sx, in += 4) {
                    sum[0] += in[0];
                    sum[1] += in[1];
                    sum[2] += in[2];
                    sum[3] += in[3];
                }
            }
            const std::uint64_t area = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 4; ++c)
                out[x * 4 + c] = static_cast<std::uint8_t>((sum[c] + area / 2) / area);
        }
    }
    return result;
}

Raster applyOrientation(Raster&& source, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return std::move(source);
    const bool swapsSides = orientation >= 5;
    const int width = swapsSides ? source.height : source.width;
    const int height = swapsSides ? source.width : source.height;
    const int sw = source.width;
    const int sh = source.height;
    Raster result;
    result.width = width;
    result.height = height;
    result.rgba.resize(source.rgba.size());
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = result.row(y);
        for (int x = 0; x < width; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: sx = sw - 1 - x; sy = y; break;
            case 3: sx = sw - 1 - x; sy = sh - 1 - y; break;
            case 4: sx = x; sy = sh - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = sh - 1 - x; break;
            case 7: sx = sw - 1 - y; sy = sh - 1 - x; break;
            case 8: sx = sw - 1 - y; sy = x; break;
            }
            const std::uint8_t* in = source.row(sy) + static_cast<std::size_t>(sx) * 4;
            std::copy(in, in + 4, out + static_cast<std::size_t>(x) * 4);
        }
    }
    return result;
}

DecodedImage toDecodedImage(Raster&& raster, PixelLayout layout)
{
    DecodedImage image;
    image.width = raster.width;
    image.height = raster.height;
    image.bytesPerRow = raster.width * 4;
    image.layout = layout;
    image.pixels = std::move(raster.rgba);
    std::uint8_t* p = image.pixels.data();
    const std::size_t count = image.pixels.size() / 4;
    if (layout == PixelLayout::bgraPremultiplied) {
        for (std::size_t i = 0; i < count; ++i, p += 4)
            std::swap(p[0], p[2]);
        return image;
    }
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        const unsigned alpha = p[3];
        if (alpha == 255)
            continue;
        for (int c = 0; c < 3; ++c)
            p[c] = alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + alpha / 2) / alpha));
    }
    return image;
}

RowReducer::RowReducer(Raster& out, int factor)
    : m_out(out)
    , m_factor(std::max(factor, 1))
    , m_sums(std::size_t(out.width) * 4)
    , m_counts(static_cast<std::size_t>(out.width))
{
}

void RowReducer::add(const std::uint8_t* row, int width, int y)
{
    const int step = std::max(1, m_factor / 4);
    if ((y % m_factor) % step == 0) {
        width = std::min(width, m_out.width * m_factor);
        for (int x = 0; x < width; x += step) {
            const auto column = static_cast<std::size_t>(x / m_factor);
            for (int c = 0; c < 4; ++c)
                m_sums[column * 4 + c] += row[std::size_t(x) * 4 + c];
            ++m_counts[column];
        }
    }
    if ((y + 1) % m_factor == 0)
        flush(y / m_factor);
}

void RowReducer::finish(int rows)
{
    if (rows % m_factor != 0)
        flush(rows / m_factor);
}

void RowReducer::flush(int outY)
{
    if (outY < m_out.height) {
        std::uint8_t* out = m_out.row(outY);
        for (int x = 0; x < m_out.width; ++x) {
            const std::uint32_t count = std::max<std::uint32_t>(m_counts[std::size_t(x)], 1);
            for (int c = 0; c < 4; ++c)
                out[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>(m_sums[std::size_t(x) * 4 + c] / count);
        }
    }
    std::fill(m_sums.begin(), m_sums.end(), 0);
    std::fill(m_counts.begin(), m_counts.end(), 0);
}

} // namespace tarnwick::imageio

namespace tarnwick {

DecodedImage applyOrientation(DecodedImage&& image, int orientation)
{
    if (image.bytesPerRow != image.width * 4 || image.pixels.size() != static_cast<std::size_t>(image.bytesPerRow) * image.height)
        return std::move(image);
    imageio::Raster raster{image.width, image.height, std::move(image.pixels)};
    raster = imageio::applyOrientation(std::move(raster), orientation);
    image.width = raster.width;
    image.height = raster.height;
    image.bytesPerRow = raster.width * 4;
    image.pixels = std::move(raster.rgba);
    return std::move(image);
}

} // namespace tarnwick
