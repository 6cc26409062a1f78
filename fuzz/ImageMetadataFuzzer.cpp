// Metadata through the image decoding layer, split as the application splits it. Our own container walks
// (CR3 boxes, the RAF header, TIFF summaries, PNG chunks, JPEG segments) and the EXIF field reader run here,
// in process, where a fault of theirs stops the run. The libraries behind the layer see the bytes only in a
// decode worker with a deadline, as they do in the application: one that spins or crashes on them costs its
// worker and the input counts as undecodable, so a run ends only on a fault of ours.
#include "ImageIO/ContainerParts.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

/// Well inside libFuzzer's 10 s limit per input, yet far above a header read of the largest input it tries.
DecodeWorkers::Deadlines fuzzDeadlines()
{
    DecodeWorkers::Deadlines deadlines;
    deadlines.open = 400ms;
    deadlines.thumbnail = 400ms;
    return deadlines;
}

/// What a decoder that took the file would hand back, made of our walks' findings alone, so that the field
/// reader sees every EXIF block they find, even in files no library opens.
DecodeOutcome walkedOutcome(const ContainerParts& parts, ByteSpan bytes)
{
    DecodeOutcome outcome;
    outcome.opened = true;
    outcome.container = parts.container;
    outcome.imageCount = 1;
    outcome.properties = ImageProperties{0, 0, parts.orientation};
    if (!parts.exif.empty()) {
        outcome.exifOffset = static_cast<std::size_t>(parts.exif.data() - bytes.data());
        outcome.exifLength = parts.exif.size();
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The worker, built with the sanitizer too, cannot take the address-space limit it sets itself in the
    // application; the sanitizer bounds it instead, so that a library asking for gigabytes gets nothing there
    // either and a fuzz run leaves the machine its memory. Only the workers read the variable from now on.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited && *inherited ? std::string(inherited) + ":" : std::string();
    options += "allocator_may_return_null=1:max_allocation_size_mb=1024:hard_rss_limit_mb=2048";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    // The worker the fuzz build puts beside this program, kept between inputs and restarted after a deadline.
    static DecodeWorkers* workers = new DecodeWorkers(DecodeWorkers::programPath(), fuzzDeadlines(), 1);
    setDecodeJobRunner([](const DecodeJob& job, std::span<const std::uint8_t> bytes) { return workers->run(job, bytes); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteSpan bytes(data, size);
    if (bytes.empty())
        return 0;
    const ContainerParts parts = findContainerParts(bytes);
    MetadataExtractor::extract(walkedOutcome(parts, bytes), bytes);
    MetadataExtractor::extract(bytes);
    return 0;
}
