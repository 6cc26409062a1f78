#pragma once

#include "CarveKit/CarvedType.hpp"
#include "ImageIO/DecodeJob.hpp"
#include "Model/Date.hpp"

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarnwick {

/// What one tile load learned about a find that was not yet enriched.
struct TileEnrichment {
    /// For a still, the verdict of decoding its bytes; for a video, the carved confidence unchanged.
    Confidence confidence = Confidence::unreadable;
    std::optional<Date> captureDate;
    std::optional<std::string> cameraModel;
    /// A tile load never hashes, so this stays absent.
    std::optional<std::string> contentHash;
    /// The name the naming rules give the find with this metadata, before it is made unique.
    std::string baseName;
    std::optional<int> pixelWidth;
    std::optional<int> pixelHeight;
    std::optional<double> durationSeconds;
};

/// The result of loading one tile.
struct TileLoad {
    std::optional<QImage> image;
    std::optional<TileEnrichment> enrichment;
    /// The decode did not finish (past its deadline, or its worker died); the find counts as undecodable.
    bool decodeOverran = false;
};

struct PixelSize {
    int width = 0;
    int height = 0;

    bool operator==(const PixelSize&) const = default;
};

/// A movie's first frame and its duration, each absent when it could not be had.
struct VideoTile {
    std::optional<QImage> image;
    std::optional<double> durationSeconds;
    /// False when the decode ran past its deadline or its worker died.
    bool finished = true;
};

/// Tile pictures from a find's leading bytes. Stateless, never throws; every failure gives nothing.
/// Safe to call from any thread.
namespace Thumbnailer {

/// An upright picture whose longer edge is at most maxPixel, preferring a thumbnail embedded in the file;
/// nothing for empty bytes, bytes that are no image, or maxPixel below 1.
std::optional<QImage> decode(std::span<const std::uint8_t> data, double maxPixel);

/// The first frame, turned as the track says, fitting in a maxPixel × maxPixel square; nothing when the
/// bytes do not open as a movie (for instance when its header lies after them).
std::optional<QImage> videoThumbnail(std::span<const std::uint8_t> data, double maxPixel);

/// videoThumbnail() together with the movie's duration, from one temporary file.
VideoTile videoTile(std::span<const std::uint8_t> data, double maxPixel);

/// Width and height of the first image as stored; nothing when the header does not give them.
std::optional<PixelSize> imagePixelSize(std::span<const std::uint8_t> data);

/// The same from a decode job that ran on the bytes.
std::optional<PixelSize> pixelSize(const DecodeOutcome& decoded);

/// A decoded picture as an image that owns its pixels; nothing for no picture or an empty one.
std::optional<QImage> toImage(const std::optional<DecodedImage>& decoded);

}

}
