/*
 * Answers VideoLoadingRequests from a ByteReader, over one carved candidate's span that starts at
 * m_offset and runs m_length bytes. submit runs shouldWaitForLoading on m_queue. That call fills
 * in content information, cuts the range to the span, then reads it in chunks of at most
 * kReadPiece. Each chunk is passed to respond, and cancellation is checked between reads. It
 * returns true on every path, whether it finished, failed or gave up on the request.
 */
#include "VideoPlayback/CarvedVideoLoader.hpp"

#include <algorithm>
#include <exception>

namespace tarnwick {

CarvedVideoLoader::CarvedVideoLoader(std::shared_ptr<ByteReader> reader, const CarvedCandidate& candidate)
    : m_reader(std::move(reader))
    , m_offset(candidate.offset)
    , m_length(std::max<std::int64_t>(candidate.length, 0))
    , m_contentType(candidate.type == CarvedType::mov ? "video/quicktime" : "video/mp4")
    , m_queue("app.tarnwick.video-reads")
{
}

std::string CarvedVideoLoader::assetUrl(const std::string& upperCaseId, std::string_view extension)
{
    return std::string(kUrlPrefix) + upperCaseId + "." + std::string(extension);
}

bool CarvedVideoLoader::shouldWaitForLoading(VideoLoadingRequest& request)
{
    if (request.wantsContentInformation())
        request.setContentInformation({m_contentType, m_length, true});
    if (!request.hasDataRequest()) {
        request.finishLoading();
        return true;
    }

    // Resumes after bytes already delivered, using currentOffset once it is past 0.
    std::int64_t start = request.currentOffset() > 0 ? request.currentOffset() : request.requestedOffset();
    std::int64_t end = m_length;
    if (!request.requestsAllDataToEndOfResource()) {
        // A range reaching past the find is cut at its length; saturate rather than overflow.
        std::int64_t length = std::max<std::int64_t>(request.requestedLength(), 0);
        // For an offset of INT64_MAX - 5 and a length of 10, wanted is INT64_MAX, and the min
        // below then cuts it to m_length.
        std::int64_t wanted = request.requestedOffset() > INT64_MAX - length ? INT64_MAX : request.requestedOffset() + length;
        end = std::min(wanted, m_length);
    }
    start = std::max<std::int64_t>(start, 0);
    // Nothing is read for a request the player gave up before it was served.
    if (request.isCancelled())
        return true;

    while (start < end) {
        Bytes bytes;
        try {
            // Offsets are relative to the candidate. A null reader or a thrown exception yields no
            // bytes, which counts as a failed read.
            bytes = m_reader ? m_reader->read(m_offset + start, std::min(end - start, kReadPiece)) : Bytes{};
        } catch (const std::exception&) {
            bytes.clear();
        }
        // Ending on an empty read stops a loop that would otherwise make no progress.
        if (bytes.empty()) {
            request.finishLoadingWithError(kCannotDecodeRawData);
            return true;
        }
        // A reader may hand back more than asked; never pass bytes beyond the range.
        if (static_cast<std::int64_t>(bytes.size()) > end - start)
            bytes.resize(static_cast<std::size_t>(end - start));
        start += static_cast<std::int64_t>(bytes.size());
        request.respond(std::move(bytes));
        if (request.isCancelled())
            return true;
    }
    request.finishLoading();
    return true;
}

void CarvedVideoLoader::submit(std::shared_ptr<VideoLoadingRequest> request)
{
    // The lambda owns the request, keeping it alive until the queue runs it.
    m_queue.async([this, request = std::move(request)] { shouldWaitForLoading(*request); });
}

}
