#include "Model/Thumbnailer.hpp"

#include "ImageIO/DecodeJob.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <QUuid>

#include <cerrno>
#include <cmath>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::Thumbnailer {

namespace {

std::optional<int> edgeLimit(double maxPixel)
{
    if (!(maxPixel >= 1))
        return std::nullopt;
    return static_cast<int>(std::min(std::floor(maxPixel), 1.0e6));
}

}

std::optional<QImage> toImage(const std::optional<DecodedImage>& decoded)
{
    if (!decoded || decoded->width < 1 || decoded->height < 1)
        return std::nullopt;
    QImage::Format format = decoded->layout == PixelLayout::rgba ? QImage::Format_RGBA8888
                                                                 : QImage::Format_ARGB32_Premultiplied;
    QImage view(decoded->pixels.data(), decoded->width, decoded->height, decoded->bytesPerRow, format);
    // The view borrows the decoder's buffer; the copy owns its pixels.
    return view.copy();
}

namespace {

bool writeAll(int fd, std::span<const std::uint8_t> data)
{
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

/// A movie file of our own in the temporary folder, removed when this goes away whatever happened.
class TemporaryMovie {
public:
    explicit TemporaryMovie(std::span<const std::uint8_t> data)
    {
        std::error_code error;
        auto folder = std::filesystem::temp_directory_path(error);
        if (error)
            return;
        auto name = "tarnwick-vthumb-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()
            + ".mov";
        auto path = folder / name;
        // Exclusive and without following links, so a planted file or link can neither be reused nor redirect the
        // write elsewhere.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        m_path = path;
        bool written = writeAll(fd, data);
        written = ::close(fd) == 0 && written;
        m_written = written;
    }
    ~TemporaryMovie()
    {
        if (m_path)
            ::unlink(m_path->c_str());
    }
    TemporaryMovie(const TemporaryMovie&) = delete;
    TemporaryMovie& operator=(const TemporaryMovie&) = delete;

    /// The file holding every byte; nothing when it could not be made or written.
    std::optional<std::filesystem::path> path() const { return m_written ? m_path : std::nullopt; }

private:
    std::optional<std::filesystem::path> m_path;
    bool m_written = false;
};

}

std::optional<QImage> decode(std::span<const std::uint8_t> data, double maxPixel)
{
    auto limit = edgeLimit(maxPixel);
    if (data.empty() || !limit)
        return std::nullopt;
    DecodeJob job;
    job.picture = JobPicture::thumbnail;
    job.maxPixelSize = *limit;
    return toImage(runDecodeJob(job, data).picture);
}

VideoTile videoTile(std::span<const std::uint8_t> data, double maxPixel)
{
    auto limit = edgeLimit(maxPixel);
    if (data.empty() || !limit)
        return {};
    TemporaryMovie movie(data);
    auto path = movie.path();
    if (!path)
        return {};
    // FFmpeg reads the movie in a worker of its own, like every other decoder of a card's bytes.
    DecodeOutcome decoded = DecodeWorkers::shared().runMovie(*path, *limit);
    return VideoTile{toImage(decoded.picture), decoded.durationSeconds, decoded.finished};
}

std::optional<QImage> videoThumbnail(std::span<const std::uint8_t> data, double maxPixel)
{
    return videoTile(data, maxPixel).image;
}

std::optional<PixelSize> imagePixelSize(std::span<const std::uint8_t> data)
{
    if (data.empty())
        return std::nullopt;
    return pixelSize(runDecodeJob(DecodeJob{}, data));
}

std::optional<PixelSize> pixelSize(const DecodeOutcome& decoded)
{
    const auto& properties = decoded.properties;
    if (!properties || properties->width < 1 || properties->height < 1)
        return std::nullopt;
    return PixelSize{properties->width, properties->height};
}

}
