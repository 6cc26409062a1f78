#pragma once

#include "CarveKit/ByteReader.hpp"
#include "CarveKit/CarvedCandidate.hpp"
#include "Dispatch/SerialQueue.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick {

/// What the loader tells the player about the whole video before any bytes.
struct VideoContentInformation {
    std::string contentType;
    std::int64_t contentLength = 0;
    bool byteRangeAccessSupported = false;
};

/// One request of the player for a carved video: the content information, a range of bytes, or both.
/// Offsets count from the start of the video, not of the source.
class VideoLoadingRequest {
public:
    virtual ~VideoLoadingRequest() = default;

    virtual bool wantsContentInformation() const = 0;
    virtual void setContentInformation(const VideoContentInformation& information) = 0;

    virtual bool hasDataRequest() const = 0;
    virtual std::int64_t requestedOffset() const = 0;
    virtual std::int64_t requestedLength() const = 0;
    /// Where the next handed bytes go; above zero once some bytes of the range were received.
    virtual std::int64_t currentOffset() const = 0;
    virtual bool requestsAllDataToEndOfResource() const = 0;
    /// Takes bytes that continue the range at currentOffset() and advances it.
    virtual void respond(Bytes bytes) = 0;

    virtual bool isCancelled() const = 0;
    virtual void finishLoading() = 0;
    /// Ends the request as content that cannot be read (the player's "cannot decode raw data").
    virtual void finishLoadingWithError(int code) = 0;
};

/// Serves a player's requests for one carved video by reading its byte range of the source in pieces of
/// 1 MiB on a queue of its own, so reads never run on the GUI thread and never overlap for one video.
class CarvedVideoLoader {
public:
    static constexpr std::int64_t kReadPiece = 1'048'576;
    /// The error every failed or empty read ends its request with.
    static constexpr int kCannotDecodeRawData = -1016;
    static constexpr const char* kUrlPrefix = "tarnwick-carved://item/";

    CarvedVideoLoader(std::shared_ptr<ByteReader> reader, const CarvedCandidate& candidate);
    CarvedVideoLoader(const CarvedVideoLoader&) = delete;
    CarvedVideoLoader& operator=(const CarvedVideoLoader&) = delete;

    std::int64_t offset() const { return m_offset; }
    std::int64_t length() const { return m_length; }
    /// "video/quicktime" for a mov find, "video/mp4" for every other.
    const std::string& contentType() const { return m_contentType; }
    SerialQueue& queue() { return m_queue; }

    /// The private address under which the player knows this video: prefix, upper-case identifier, extension.
    static std::string assetUrl(const std::string& upperCaseId, std::string_view extension);

    /// Serves `request` completely in the calling thread (the loader's queue): always takes the request, and has
    /// finished it, or abandoned it after a cancellation, when it returns.
    bool shouldWaitForLoading(VideoLoadingRequest& request);

    /// Serves `request` on the loader's queue.
    void submit(std::shared_ptr<VideoLoadingRequest> request);

private:
    std::shared_ptr<ByteReader> m_reader;
    std::int64_t m_offset = 0;
    std::int64_t m_length = 0;
    std::string m_contentType;
    SerialQueue m_queue;
};

}
