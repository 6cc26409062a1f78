#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

/// How the four bytes of one pixel lie in memory.
enum class PixelLayout {
    /// Blue, green, red, alpha; colour premultiplied by alpha. On little-endian machines this is a 32-bit
    /// word 0xAARRGGBB, which QImage calls Format_ARGB32_Premultiplied and the thumbnail service sends.
    bgraPremultiplied,
    /// Red, green, blue, alpha; colour not premultiplied (QImage::Format_RGBA8888).
    rgba,
};

/// A decoded picture: 8 bits per component, 4 bytes per pixel, rows from the top, each row starting
/// bytesPerRow bytes after the one before. Colours are sRGB as the file stored them (no colour management).
struct DecodedImage {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    PixelLayout layout = PixelLayout::bgraPremultiplied;
    std::vector<std::uint8_t> pixels;
};

/// Turns and mirrors an image stored with this EXIF orientation (1…8) so that it comes out upright; other
/// values, and images whose rows are padded, come back unchanged.
DecodedImage applyOrientation(DecodedImage&& image, int orientation);

} // namespace tarnwick
