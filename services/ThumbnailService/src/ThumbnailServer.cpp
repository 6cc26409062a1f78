#include "ThumbnailService/ThumbnailServer.hpp"

#include "ImageIO/ImageSource.hpp"

#include <algorithm>

namespace tarnwick {

using namespace thumbnailwire;

namespace {

constexpr std::size_t kDrainChunk = 64 * 1024;

/// Reads and drops a refused request's bytes so that the next request starts where it should.
bool drain(int fd, std::uint64_t count)
{
    std::vector<std::uint8_t> sink(kDrainChunk);
    while (count > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink.size()));
        if (!readAll(fd, std::span(sink.data(), piece)))
            return false;
        count -= piece;
    }
    return true;
}

bool send(int fd, const ThumbnailServer::Reply& reply)
{
    const auto header = encode(reply.header);
    return writeAll(fd, header) && writeAll(fd, reply.pixels);
}

} // namespace

ThumbnailServer::Reply ThumbnailServer::answer(std::uint32_t id, std::int64_t maxPixel, std::span<const std::uint8_t> bytes)
{
    Reply reply;
    reply.header.id = id;
    if (maxPixel < 1)
        return reply;
    auto source = ImageSource::create(bytes);
    if (!source)
        return reply;
    ThumbnailOptions options;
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
    reply.pixels = std::move(image->pixels);
    return reply;
}

int ThumbnailServer::serve(int fd)
{
    for (;;) {
        std::array<std::uint8_t, kRequestHeaderSize> headerBytes{};
        if (!readAll(fd, headerBytes))
            return 0; // the application closed the socket or went away
        auto header = decodeRequestHeader(headerBytes);
        if (!header)
            return 2;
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
