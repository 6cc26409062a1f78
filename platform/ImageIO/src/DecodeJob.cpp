/*
 * Runs one decode job on a byte buffer. It opens an ImageSource and records the container, the
 * image count, the first image's properties, where the EXIF lies, an optional small validation
 * decode and an optional picture. A process-wide runner can be installed; runDecodeJob hands jobs
 * to it when one is set and otherwise runs them in place. EXIF that lies inside the job's bytes is
 * kept as an offset and length; any other EXIF is copied, because the source that holds it is gone
 * once the job returns.
 */
#include "ImageIO/DecodeJob.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

namespace tarnwick {

namespace {

// The long-edge size of the validation decode, which only tests whether the full image decodes.
constexpr int kValidationPixels = 256;

// First allows an embedded thumbnail and falls back to the full image within that call; when
// nothing comes back, it asks again for the full image only.
std::optional<DecodedImage> thumbnailPicture(ImageSource& source, int maxPixelSize)
{
    ThumbnailOptions options;
    options.maxPixelSize = maxPixelSize;
    options.source = ThumbnailSource::embeddedElseImage;
    if (auto image = source.thumbnail(options))
        return image;
    options.source = ThumbnailSource::imageAlways;
    return source.thumbnail(options);
}

// The two tries come in opposite orders. For a non-raw file the list is {true, false}: the full
// image first, then an embedded picture. For a raw file it is {false, true}: the embedded preview
// first, then a half-size develop.
std::optional<DecodedImage> previewPicture(ImageSource& source, int maxPixelSize, bool raw)
{
    for (bool fromFullImage : {!raw, raw}) {
        ThumbnailOptions options;
        options.maxPixelSize = maxPixelSize;
        options.source = fromFullImage ? ThumbnailSource::imageAlways : ThumbnailSource::embeddedElseImage;
        options.raw = fromFullImage ? RawDecode::halfSizeDevelop : RawDecode::embeddedPreview;
        if (auto image = source.thumbnail(options))
            return image;
    }
    return std::nullopt;
}

// Uses the job's size when positive, else the image's long edge, else unknownSizeMaxPixel, which
// is raised to at least 1. A 4000×3000 image with maxPixelSize 0 gives 4000.
int previewEdge(const DecodeJob& job, const std::optional<ImageProperties>& properties)
{
    if (job.maxPixelSize > 0)
        return job.maxPixelSize;
    const int longEdge = properties ? std::max(properties->width, properties->height) : 0;
    return longEdge > 0 ? longEdge : std::max(1, job.unknownSizeMaxPixel);
}

// The mutex guards the runner pointer. Because it is shared, a job that copied it keeps running
// even when the runner is replaced meanwhile.
struct RunnerSlot {
    std::mutex mutex;
    std::shared_ptr<const DecodeJobRunner> runner;
};

RunnerSlot& runnerSlot()
{
    static RunnerSlot slot;
    return slot;
}

} // namespace

// The copy takes precedence. Otherwise the offset and length are checked against jobBytes, with
// the subtraction form so the sum cannot wrap, and a zero length gives an empty span.
std::span<const std::uint8_t> DecodeOutcome::exif(std::span<const std::uint8_t> jobBytes) const
{
    if (!exifCopy.empty())
        return exifCopy;
    if (exifLength == 0 || exifOffset > jobBytes.size() || exifLength > jobBytes.size() - exifOffset)
        return {};
    return jobBytes.subspan(exifOffset, exifLength);
}

DecodeOutcome runDecodeJobHere(const DecodeJob& job, std::span<const std::uint8_t> bytes,
                               const std::function<void()>& opened)
{
    DecodeOutcome outcome;
    auto source = ImageSource::create(bytes);
    // opened runs once the source has been created, whether or not that succeeded, and before any
    // decoding.
    if (opened)
        opened();
    if (!source)
        return outcome;
    outcome.opened = true;
    outcome.container = source->container();
    outcome.imageCount = source->imageCount();
    outcome.properties = source->properties(0);
    if (job.exif) {
        const std::span<const std::uint8_t> exif = source->exifTiffBytes();
        const auto* begin = bytes.data();
        // std::less_equal<> gives a total order even for pointers into unrelated buffers, so this
        // test is defined when the EXIF lives in memory the source owns.
        const bool inside = !exif.empty() && std::less_equal<>()(begin, exif.data())
            && std::less_equal<>()(exif.data() + exif.size(), begin + bytes.size());
        if (inside) {
            outcome.exifOffset = static_cast<std::size_t>(exif.data() - begin);
            outcome.exifLength = exif.size();
        } else {
            outcome.exifCopy.assign(exif.begin(), exif.end());
        }
    }
    // The validation status is read after the decode attempt, because a full-image decode replaces
    // the source's status.
    if (job.validate && outcome.imageCount > 0) {
        ThumbnailOptions options;
        options.maxPixelSize = kValidationPixels;
        options.source = ThumbnailSource::imageAlways;
        outcome.validationPicture = source->thumbnail(options).has_value();
        outcome.validationStatus = source->status();
    }
    switch (job.picture) {
    case JobPicture::none:
        break;
    case JobPicture::thumbnail:
        // A thumbnail job with no positive size yields no picture.
        if (job.maxPixelSize >= 1)
            outcome.picture = thumbnailPicture(*source, job.maxPixelSize);
        break;
    case JobPicture::preview:
        outcome.picture = previewPicture(*source, previewEdge(job, outcome.properties), job.raw);
        break;
    }
    return outcome;
}

void setDecodeJobRunner(DecodeJobRunner runner)
{
    // An empty function clears the slot, so that later jobs run in place.
    auto shared = runner ? std::make_shared<const DecodeJobRunner>(std::move(runner)) : nullptr;
    RunnerSlot& slot = runnerSlot();
    std::lock_guard lock(slot.mutex);
    slot.runner = std::move(shared);
}

DecodeOutcome runDecodeJob(const DecodeJob& job, std::span<const std::uint8_t> bytes)
{
    std::shared_ptr<const DecodeJobRunner> runner;
    {
        RunnerSlot& slot = runnerSlot();
        std::lock_guard lock(slot.mutex);
        // The runner is copied under the lock and called outside it, so a long job never holds the
        // mutex.
        runner = slot.runner;
    }
    if (runner)
        return (*runner)(job, bytes);
    return runDecodeJobHere(job, bytes);
}

} // namespace tarnwick
