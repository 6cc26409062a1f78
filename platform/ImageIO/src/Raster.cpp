/*
 * Shared pixel-buffer work for the decoders: pixel-cap checks, zero-filled four-byte-per-pixel
 * buffers, alpha premultiplication, box-filter shrinking, orientation remapping and conversion to
 * the outgoing image type. A decoder allocates a Raster and fills its rows, either directly or
 * through RowReducer, which averages blocks of rows as they arrive. Later steps such as scaleToFit
 * and applyOrientation take the raster by move and return another. toDecodedImage comes last: it
 * takes over the byte buffer and reorders or un-premultiplies the channels in place.
 */
#include "Raster.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwick::imageio {

// Rejects zero or negative edges, then tests each edge alone so that two huge edges are turned
// away before they are multiplied.
bool fitsPixelCap(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return false;
    if (width > kMaxDecodedPixels || height > kMaxDecodedPixels)
        return false;
    return width * height <= kMaxDecodedPixels;
}

// The buffer starts all zero, so any row a decoder never writes reads as transparent black.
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

// Rounds to nearest; for example, channel 200 at alpha 128 gives (25600 + 127) / 255 = 100. Opaque
// pixels are skipped and alpha 0 gives 0.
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

namespace {

/// Divides a block's sum by its area, rounding to nearest, with a multiply: a preview divides millions of
/// sums, and a division costs more than the averaging. Exact for every sum of `area` bytes
/// while the area is under 2^16 (the sum then stays under 2^24 and the reciprocal's error under 2^-16).
struct AreaDivider {
    // The reciprocal is ceil(2^40 / area), and 0 means plain division. For area 4 and sum 10:
    // rounded = 12, 12 * 2^38 >> 40 = 3, so 2.5 rounds up.
    std::uint64_t area = 1;
    std::uint64_t reciprocal = 0;

    explicit AreaDivider(std::uint64_t blockArea)
        : area(blockArea)
        , reciprocal(blockArea < (1u << 16) ? ((std::uint64_t(1) << 40) + blockArea - 1) / blockArea : 0)
    {
    }
    std::uint8_t operator()(std::uint64_t sum) const
    {
        const std::uint64_t rounded = sum + area / 2;
        return static_cast<std::uint8_t>(reciprocal ? (rounded * reciprocal) >> 40 : rounded / area);
    }
};

// Source pixel count from which scaleToFit splits its output rows among threads.
constexpr std::int64_t kParallelScalePixels = 4'000'000;
constexpr unsigned kMaxScaleThreads = 4;

/// Adds one source row into the column sums of the target pixels its blocks belong to.
void addRow(const std::uint8_t* in, const std::vector<int>& columnStart, int widestBlock, std::vector<std::uint64_t>& sums)
{
    // columnStart holds one more entry than the target width; its last entry is the source width.
    const int width = static_cast<int>(columnStart.size()) - 1;
    std::uint64_t* sum = sums.data();
    if (widestBlock <= 2) {
        // A mild reduction (a preview to the screen): one or two columns a block, summed without a branch.
        for (int x = 0; x < width; ++x, sum += 4) {
            const std::uint8_t* p = in + static_cast<std::size_t>(columnStart[x]) * 4;
            // keep is 1 for a two-column block; for a one-column block q equals p and its bytes
            // are multiplied by zero.
            const unsigned keep = columnStart[x + 1] - columnStart[x] > 1 ? 1u : 0u;
            const std::uint8_t* q = p + 4 * keep;
            sum[0] += p[0] + q[0] * keep;
            sum[1] += p[1] + q[1] * keep;
            sum[2] += p[2] + q[2] * keep;
            sum[3] += p[3] + q[3] * keep;
        }
        return;
    }
    // Wider blocks are summed into locals first and added to the shared sums once per block.
    for (int x = 0; x < width; ++x, sum += 4) {
        const std::uint8_t* p = in + static_cast<std::size_t>(columnStart[x]) * 4;
        const std::uint8_t* end = in + static_cast<std::size_t>(std::max(columnStart[x] + 1, columnStart[x + 1])) * 4;
        std::uint64_t s0 = 0;
        std::uint64_t s1 = 0;
        std::uint64_t s2 = 0;
        std::uint64_t s3 = 0;
        for (; p < end; p += 4) {
            s0 += p[0];
            s1 += p[1];
            s2 += p[2];
            s3 += p[3];
        }
        sum[0] += s0;
        sum[1] += s1;
        sum[2] += s2;
        sum[3] += s3;
    }
}

} // namespace

Raster scaleToFit(Raster&& source, int maxPixelSize)
{
    const int longEdge = std::max(source.width, source.height);
    // With no limit, or when the long edge already fits, the source comes back untouched.
    if (maxPixelSize <= 0 || longEdge <= maxPixelSize)
        return std::move(source);

    const double scale = static_cast<double>(maxPixelSize) / longEdge;
    // For example, 4000x3000 with limit 1000 gives scale 0.25 and 1000x750; the clamp keeps a
    // 10000x3 strip at least one row high.
    const int width = std::clamp(static_cast<int>(std::lround(source.width * scale)), 1, maxPixelSize);
    const int height = std::clamp(static_cast<int>(std::lround(source.height * scale)), 1, maxPixelSize);
    Raster result;
    result.width = width;
    result.height = height;
    result.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);

    // Each target pixel averages the source rectangle it covers; the rectangles tile the source exactly. Each
    // source row is summed across once into its band's column sums, and each target pixel divided once.
    std::vector<int> columnStart(static_cast<std::size_t>(width) + 1);
    // Source width 10 into 4 columns gives starts 0, 2, 5, 7, 10, so the blocks are 2, 3, 2 and 3
    // wide and widestBlock is 3.
    for (int x = 0; x <= width; ++x)
        columnStart[x] = static_cast<int>(static_cast<std::int64_t>(x) * source.width / width);
    int widestBlock = 1;
    for (int x = 0; x < width; ++x)
        widestBlock = std::max(widestBlock, columnStart[x + 1] - columnStart[x]);
    auto scaleRowsOrThrow = [&](int firstRow, int endRow) {
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(width) * 4);
        std::vector<std::pair<int, std::vector<AreaDivider>>> dividers;
        for (int y = firstRow; y < endRow; ++y) {
            const int y0 = static_cast<int>(static_cast<std::int64_t>(y) * source.height / height);
            // The same split applied to rows; the max keeps each band at least one source row
            // tall.
            const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * source.height / height));
            std::fill(sums.begin(), sums.end(), 0);
            for (int sy = y0; sy < y1; ++sy)
                addRow(source.row(sy), columnStart, widestBlock, sums);
            // Bands take one of two heights, so each height's dividers are made once.
            const int bandRows = y1 - y0;
            // A linear search, as the list only ever holds the few heights seen.
            auto band = std::find_if(dividers.begin(), dividers.end(), [&](const auto& made) { return made.first == bandRows; });
            if (band == dividers.end()) {
                std::vector<AreaDivider> made;
                made.reserve(static_cast<std::size_t>(width));
                for (int x = 0; x < width; ++x) {
                    // The divider's area is block width times band height; a 3-column block in a
                    // 2-row band divides by 6.
                    const int columns = std::max(columnStart[x] + 1, columnStart[x + 1]) - columnStart[x];
                    made.emplace_back(static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(bandRows));
                }
                band = dividers.insert(dividers.end(), {bandRows, std::move(made)});
            }
            const std::vector<AreaDivider>& bandDividers = band->second;
            std::uint8_t* out = result.row(y);
            const std::uint64_t* sum = sums.data();
            for (int x = 0; x < width; ++x, sum += 4, out += 4) {
                const AreaDivider& divide = bandDividers[x];
                out[0] = divide(sum[0]);
                out[1] = divide(sum[1]);
                out[2] = divide(sum[2]);
                out[3] = divide(sum[3]);
            }
        }
    };
    // A helper thread cannot throw; what it could not allocate is thrown here once all are done.
    std::atomic<bool> outOfMemory = false;
    // noexcept because an exception leaving a thread function would terminate the process;
    // bad_alloc is turned into the flag instead.
    auto scaleRows = [&](int firstRow, int endRow) noexcept {
        try {
            scaleRowsOrThrow(firstRow, endRow);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
    };
    // A preview-sized picture is scaled in a few bands at once: it is what the user waits for.
    const std::int64_t sourcePixels = std::int64_t(source.width) * source.height;
    // hardware_concurrency may report 0, and the clamp turns that into one band.
    const int bands = sourcePixels >= kParallelScalePixels
        ? static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMaxScaleThreads))
        : 1;
    std::vector<std::thread> helpers;
    for (int band = 1; band < bands; ++band) {
        try {
            // Band k covers target rows height*k/bands up to height*(k+1)/bands; height 750 in 4
            // bands gives 0, 187, 375, 562, 750. The bands never share an output row, and the
            // source is only read.
            helpers.emplace_back(scaleRows, height * band / bands, height * (band + 1) / bands);
        } catch (const std::system_error&) {
            // No thread to be had: this one scales the band itself.
            scaleRows(height * band / bands, height * (band + 1) / bands);
        }
    }
    // The calling thread does band 0 after starting the helpers.
    scaleRows(0, height / bands);
    for (std::thread& helper : helpers)
        helper.join();
    // Thrown only after every helper has joined, so no thread still uses the captured locals.
    if (outOfMemory)
        throw std::bad_alloc();
    return result;
}

Raster applyOrientation(Raster&& source, int orientation)
{
    // Orientation 1 and unknown values leave the pixels as they are.
    if (orientation < 2 || orientation > 8)
        return std::move(source);
    // Codes 5 to 8 transpose the picture, so the output swaps width and height.
    const bool swapsSides = orientation >= 5;
    const int width = swapsSides ? source.height : source.width;
    const int height = swapsSides ? source.width : source.height;
    const int sw = source.width;
    const int sh = source.height;
    Raster result;
    result.width = width;
    result.height = height;
    // The byte count is unchanged, and the loop overwrites every pixel.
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
            // Each case maps a target pixel back to its source. For code 6, a 3x2 source gives a
            // 2x3 target whose pixel (0,0) reads source (0,1), the bottom-left corner.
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
    // Premultiplied BGRA needs only red and blue swapped. Every other layout is un-premultiplied
    // RGBA.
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

// A factor below 1 is treated as 1. There is one four-channel sum and one sample count per output
// column.
RowReducer::RowReducer(Raster& out, int factor)
    : m_out(out)
    , m_factor(std::max(factor, 1))
    , m_sums(std::size_t(out.width) * 4)
    , m_counts(static_cast<std::size_t>(out.width))
{
}

void RowReducer::add(const std::uint8_t* row, int width, int y)
{
    // Samples every step-th row and column within a block. Factor 8 gives step 2, so rows 0, 2, 4,
    // 6 of each block and every second column: 16 samples per output pixel.
    const int step = std::max(1, m_factor / 4);
    if ((y % m_factor) % step == 0) {
        // Stops at the columns the output covers, so the column index stays inside m_sums.
        width = std::min(width, m_out.width * m_factor);
        for (int x = 0; x < width; x += step) {
            const auto column = static_cast<std::size_t>(x / m_factor);
            for (int c = 0; c < 4; ++c)
                m_sums[column * 4 + c] += row[std::size_t(x) * 4 + c];
            ++m_counts[column];
        }
    }
    // On the last row of a block the output row y / factor is written and the sums restart.
    if ((y + 1) % m_factor == 0)
        flush(y / m_factor);
}

void RowReducer::finish(int rows)
{
    // Flushes a final short block; with 10 rows and factor 4, output row 2 averages rows 8 and 9.
    if (rows % m_factor != 0)
        flush(rows / m_factor);
}

void RowReducer::flush(int outY)
{
    if (outY < m_out.height) {
        std::uint8_t* out = m_out.row(outY);
        for (int x = 0; x < m_out.width; ++x) {
            // A column with no samples has zero sums; the count of 1 writes 0 there instead of
            // dividing by zero. The division truncates.
            const std::uint32_t count = std::max<std::uint32_t>(m_counts[std::size_t(x)], 1);
            for (int c = 0; c < 4; ++c)
                out[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>(m_sums[std::size_t(x) * 4 + c] / count);
        }
    }
    // The sums are cleared even when outY lies past the last output row.
    std::fill(m_sums.begin(), m_sums.end(), 0);
    std::fill(m_counts.begin(), m_counts.end(), 0);
}

} // namespace tarnwick::imageio

namespace tarnwick {

DecodedImage applyOrientation(DecodedImage&& image, int orientation)
{
    // Only tightly packed buffers whose size matches their dimensions are remapped; any other
    // comes back unchanged. Whole four-byte pixels are moved, so either channel order survives.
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
