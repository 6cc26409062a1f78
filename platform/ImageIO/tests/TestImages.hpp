#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::testimages {

using Bytes = std::vector<std::uint8_t>;

/// RGBA pixels of a picture with a red block in the top-left quarter and blue elsewhere.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes rgba;
};
Picture markedPicture(int width, int height);
Picture solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

/// EXIF as a TIFF structure with IFD0 holding an orientation, and IFD1 a JPEG thumbnail when given.
Bytes exifTiff(int orientation, const Bytes& thumbnailJpeg = {});

Bytes encodeJpeg(const Picture& picture, int quality = 90, bool progressive = false, const Bytes& exif = {});
Bytes encodePng(const Picture& picture, bool interlaced = false, bool withAlpha = false);
Bytes encodeTiff(const Picture& picture, int orientation = 1);

/// Runs a shell command; true when it exits 0.
bool run(const std::string& command);
Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
std::string temporaryFolder();

} // namespace tarnwick::testimages
