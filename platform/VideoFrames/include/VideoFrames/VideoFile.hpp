#pragma once

#include "ImageIO/DecodedImage.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace tarnwick {

/// A movie file opened with FFmpeg for its duration and single frames. Never throws; a file that FFmpeg cannot
/// open, or that has no video track, gives nothing. Not thread-safe per object.
class VideoFile {
public:
    /// Nothing when the file cannot be opened, holds no video track, or its frames are over the pixel cap.
    static std::optional<VideoFile> open(const std::filesystem::path& path);

    VideoFile(VideoFile&&) noexcept;
    VideoFile& operator=(VideoFile&&) noexcept;
    ~VideoFile();

    /// The movie's duration in seconds; nothing when the file does not say.
    std::optional<double> durationSeconds() const;
    /// Size of the video track's frames as stored, before its rotation.
    int width() const;
    int height() const;
    /// Clockwise turn, 0, 90, 180 or 270, that the track's display matrix asks for.
    int rotationDegrees() const;

    /// A frame near `seconds` (the first one decodable at or after the key frame before it) that fits in a
    /// maxPixelSize × maxPixelSize square (0: its own size), turned as the track says when asked, as 32-bit
    /// BGRA premultiplied. Nothing when no frame decodes.
    std::optional<DecodedImage> frameAt(double seconds, int maxPixelSize, bool applyRotation = true);

    struct State;

private:
    explicit VideoFile(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace tarnwick
