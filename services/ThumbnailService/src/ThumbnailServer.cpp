/*
 * Answers requests on the service's inherited socket one at a time, in the order they arrive.
 * serve reads a fixed-size header and dispatches on its magic. A thumbnail request gets a reply
 * from answer: one header followed by pixels. A longer decode-job header is read in two parts and
 * handed to serveJob, which writes an opened notice, then the outcome header, the EXIF copy and
 * the pixels. Oversized payloads are drained instead of being read, so the stream stays aligned on
 * the next header. serve's return value becomes the exit status: 0 when the socket closes or
 * fails, 2 for a header it cannot parse.
 */
#include "ThumbnailService/ThumbnailServer.hpp"

#include "ImageIO/ImageSource.hpp"
#include "ThumbnailService/DecodeJobWire.hpp"
#include "VideoFrames/VideoFile.hpp"

#include <algorithm>
#include <string>

namespace tarnwick {

using namespace thumbnailwire;

namespace {

// Bounds the memory drain uses, whatever the size of the payload it discards.
constexpr std::size_t kDrainChunk = 64 * 1024;

/// Reads and drops a refused request's bytes so that the next request starts where it should.
bool drain(int fd, std::uint64_t count)
{
    std::vector<std::uint8_t> sink(kDrainChunk);
    while (count > 0) {
        // For a count of 150000 the pieces are 65536, 65536 and 18928.
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink.size()));
        if (!readAll(fd, std::span(sink.data(), piece)))
            return false;
        count -= piece;
    }
    return true;
}

bool send(int fd, const ThumbnailServer::Reply& reply)
{
    // An empty pixel span writes nothing, so a refused or failed reply is the header alone.
    const auto header = encode(reply.header);
    return writeAll(fd, header) && writeAll(fd, reply.pixels);
}

// opened() runs right after the open attempt, whether or not it succeeded, so the client gets its
// notice before any frame is decoded. A maxPixelSize below 1 asks for the duration only.
DecodeOutcome runMovieJob(const DecodeJob& job, const std::string& path, const std::function<void()>& opened)
{
    DecodeOutcome outcome;
    auto movie = VideoFile::open(path);
    opened();
    if (!movie)
        return outcome;
    outcome.opened = true;
    outcome.durationSeconds = movie->durationSeconds();
    if (job.maxPixelSize >= 1)
        outcome.picture = movie->frameAt(0, job.maxPixelSize, true);
    return outcome;
}

/// Runs one decode job whose header has been read; false when the socket fails.
bool serveJob(int fd, const decodewire::JobHeader& header)
{
    using namespace decodewire;
    // Image jobs carry the file's bytes; other kinds carry a path, which has the smaller limit.
    const std::uint64_t limit = header.kind == JobKind::image ? kMaxJobBytes : kMaxPathBytes;
    DecodeOutcome outcome;
    // A refused job is drained and answered with a default outcome: not opened and no picture.
    if (header.byteCount > limit) {
        if (!drain(fd, header.byteCount))
            return false;
        // Nothing was opened: the client still waits for the notice first.
        if (!writeAll(fd, encodeOpened(header.id)))
            return false;
    } else {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header.byteCount));
        if (!readAll(fd, bytes))
            return false;
        bool socketFailed = false;
        // The notice is written from inside the decode; a failed write is only remembered, and is
        // acted on once the decode returns.
        auto opened = [&] { socketFailed = !writeAll(fd, encodeOpened(header.id)); };
        if (header.kind == JobKind::image)
            outcome = runDecodeJobHere(header.job, bytes, opened);
        else
            outcome = runMovieJob(header.job, std::string(bytes.begin(), bytes.end()), opened);
        if (socketFailed)
            return false;
    }
    // Without a picture no pixel bytes follow the EXIF copy.
    const std::span<const std::uint8_t> pixels =
        outcome.picture ? std::span<const std::uint8_t>(outcome.picture->pixels) : std::span<const std::uint8_t>();
    return writeAll(fd, encodeOutcomeHeader(header.id, outcome)) && writeAll(fd, outcome.exifCopy)
        && writeAll(fd, pixels);
}

} // namespace

ThumbnailServer::Reply ThumbnailServer::answer(std::uint32_t id, std::int64_t maxPixel, std::span<const std::uint8_t> bytes)
{
    Reply reply;
    reply.header.id = id;
    // Every early return sends a reply carrying only the id, with hasPixels false.
    if (maxPixel < 1)
        return reply;
    auto source = ImageSource::create(bytes);
    if (!source)
        return reply;
    ThumbnailOptions options;
    // The clamp to kMaxSide comes before the narrowing to int, so a huge request value cannot
    // overflow.
    options.maxPixelSize = static_cast<int>(std::min(maxPixel, kMaxSide));
    options.source = ThumbnailSource::embeddedElseImage;
    options.applyOrientation = true;
    options.layout = PixelLayout::bgraPremultiplied;
    auto image = source->thumbnail(options);
    if (!image)
        return reply;
    reply.header.hasPixels = true;
    reply.header.width = image->width;
    reply.header.height = image->height;
    reply.header.bytesPerRow = image->bytesPerRow;
    reply.header.pixelByteCount = image->pixels.size();
    // pixelByteCount is recorded before the vector is moved out.
    reply.pixels = std::move(image->pixels);
    return reply;
}

int ThumbnailServer::serve(int fd)
{
    for (;;) {
        std::array<std::uint8_t, kRequestHeaderSize> headerBytes{};
        // readAll fails both on end of file and on a read error.
        if (!readAll(fd, headerBytes))
            return 0; // the application closed the socket or went away
        auto header = decodeRequestHeader(headerBytes);
        if (!header) {
            // The magic is assembled lowest byte first, the same order Reader uses.
            const std::uint32_t magic = std::uint32_t(headerBytes[0]) | std::uint32_t(headerBytes[1]) << 8
                | std::uint32_t(headerBytes[2]) << 16 | std::uint32_t(headerBytes[3]) << 24;
            if (magic != decodewire::kJobMagic)
                return 2;
            // A decode job: its header is longer than a thumbnail request's.
            std::array<std::uint8_t, decodewire::kJobHeaderSize> jobBytes{};
            std::copy(headerBytes.begin(), headerBytes.end(), jobBytes.begin());
            // Reads only the remainder of the job header, after the bytes already taken as a
            // request header.
            if (!readAll(fd, std::span(jobBytes).subspan(kRequestHeaderSize)))
                return 0;
            auto job = decodewire::decodeJobHeader(jobBytes);
            if (!job)
                return 2;
            // serveJob returns false only when the socket fails.
            if (!serveJob(fd, *job))
                return 0;
            continue;
        }
        // The refused reply has hasPixels false and no pixels, so the client gets an answer for
        // that id.
        if (header->byteCount > kMaxRequestBytes) {
            Reply refused;
            refused.header.id = header->id;
            if (!drain(fd, header->byteCount) || !send(fd, refused))
                return 0;
            continue;
        }
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(header->byteCount));
        if (!readAll(fd, bytes))
            return 0;
        if (!send(fd, answer(header->id, header->maxPixel, bytes)))
            return 0;
    }
}

} // namespace tarnwick
