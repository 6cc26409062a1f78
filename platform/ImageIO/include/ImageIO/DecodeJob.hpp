#pragma once

#include "ImageIO/ImageSource.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick {

/// Which picture a decode job makes of image 0.
enum class JobPicture : std::uint8_t {
    none,
    /// A small upright picture: the embedded thumbnail when one decodes, else the image itself.
    thumbnail,
    /// A picture for viewing, upright: a photo from its full image first, a raw file from its embedded
    /// preview first (its half-size develop when the preview does not decode).
    preview,
};

/// Everything a caller wants from one pass of the third-party decoders over bytes it does not trust, so that
/// one round trip to a decode worker serves a whole tile.
struct DecodeJob {
    JobPicture picture = JobPicture::none;
    /// Longest edge of the picture. For a preview, 0 or less means the image's own longer edge, or
    /// unknownSizeMaxPixel when the header gives no size.
    int maxPixelSize = 0;
    int unknownSizeMaxPixel = 1;
    /// The bytes are a camera raw file (a preview tries its embedded preview first).
    bool raw = false;
    /// Also decode a 256-pixel picture from the image itself, to judge how intact it is.
    bool validate = false;
    /// Also hand back the EXIF block.
    bool exif = false;
};

/// What a decode job learned. Everything is absent when the bytes do not decode, and also when the job did
/// not finish: the caller then judges the bytes as undecodable.
struct DecodeOutcome {
    /// False when the decode did not run to its end (past its deadline, crashed, out of memory, stopped).
    bool finished = true;
    /// An image source could be made of the bytes.
    bool opened = false;
    ImageContainer container = ImageContainer::unknown;
    std::size_t imageCount = 0;
    std::optional<ImageProperties> properties;
    /// Whether the validation picture came out, and the status of image 0 after it.
    bool validationPicture = false;
    ImageStatus validationStatus = ImageStatus::unknownType;
    std::optional<DecodedImage> picture;
    /// A movie's duration (movie jobs only).
    std::optional<double> durationSeconds;

    /// The EXIF block lies either inside the job's bytes (most files) or in bytes of its own (assembled by a
    /// decoder), so that the usual case never copies a whole TIFF-based file back.
    std::size_t exifOffset = 0;
    std::size_t exifLength = 0;
    std::vector<std::uint8_t> exifCopy;
    /// The EXIF block given the bytes the job ran on; empty when there is none or the range does not fit them.
    std::span<const std::uint8_t> exif(std::span<const std::uint8_t> jobBytes) const;

    static DecodeOutcome unfinished()
    {
        DecodeOutcome outcome;
        outcome.finished = false;
        return outcome;
    }
};

/// Runs the job here, in this process. `opened` (when set) is called once the image source exists, before
/// any pixel is decoded.
DecodeOutcome runDecodeJobHere(const DecodeJob& job, std::span<const std::uint8_t> bytes,
                               const std::function<void()>& opened = {});

using DecodeJobRunner = std::function<DecodeOutcome(const DecodeJob&, std::span<const std::uint8_t>)>;

/// Where runDecodeJob sends its jobs, for the whole process; an empty runner runs them in this process.
void setDecodeJobRunner(DecodeJobRunner runner);

/// Runs the job through the runner set for the process (in this process when none is set). Never throws.
DecodeOutcome runDecodeJob(const DecodeJob& job, std::span<const std::uint8_t> bytes);

} // namespace tarnwick
