/*
 * Serves a read-only QIODevice over a CarvedVideoLoader's bytes, fetched in pieces of
 * CarvedVideoLoader::kReadPiece bytes. readData maps the position to a piece index and asks
 * piece() for it, which returns a cached entry or makes one and submits a PieceRequest to the
 * loader's queue. It then requests the next piece and blocks on Shared's condition variable until
 * that request's finish marks the wanted piece done. Cached pieces sit in a most-recently-used
 * list under Shared's mutex, and requests hold Shared by shared_ptr, so a late finish still has
 * somewhere to write.
 */
#include "VideoPlayback/CarvedVideoDevice.hpp"

#include "VideoPlayback/CarvedVideoLoader.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>

namespace tarnwick {

// bytes, done and failed are written only under Shared's mutex by the request's finish; cancelled
// is atomic because the loader polls it without that lock.
struct CarvedVideoDevice::Piece {
    std::int64_t index = 0;
    Bytes bytes;
    bool done = false;
    bool failed = false;
    std::atomic<bool> cancelled{false};
};

// Outlives the device while the loader's queue still serves its requests.
struct CarvedVideoDevice::Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::list<std::shared_ptr<Piece>> pieces; // most recently used first
    // Counts pieces created, each of which was submitted once; cache hits do not raise it.
    int requested = 0;
};

class CarvedVideoDevice::PieceRequest : public VideoLoadingRequest {
public:
    PieceRequest(std::shared_ptr<Shared> shared, std::shared_ptr<Piece> piece, std::int64_t offset, std::int64_t length)
        : m_shared(std::move(shared)), m_piece(std::move(piece)), m_offset(offset), m_length(length)
    {
    }

    bool wantsContentInformation() const override { return false; }
    void setContentInformation(const VideoContentInformation&) override { }
    bool hasDataRequest() const override { return true; }
    std::int64_t requestedOffset() const override { return m_offset; }
    std::int64_t requestedLength() const override { return m_length; }
    std::int64_t currentOffset() const override { return m_current; }
    bool requestsAllDataToEndOfResource() const override { return false; }
    void respond(Bytes bytes) override
    {
        // The first chunk counts from m_offset, because m_current stays 0 until then: offset 1000
        // plus a 200-byte chunk gives 1200.
        m_current = (m_current > 0 ? m_current : m_offset) + static_cast<std::int64_t>(bytes.size());
        m_received.insert(m_received.end(), bytes.begin(), bytes.end());
    }
    bool isCancelled() const override { return m_piece->cancelled.load(); }
    void finishLoading() override { finish(false); }
    void finishLoadingWithError(int) override { finish(true); }

private:
    // readData checks done under the same mutex, so a woken reader sees bytes and failed together
    // with done.
    void finish(bool failed)
    {
        std::lock_guard lock(m_shared->mutex);
        m_piece->bytes = std::move(m_received);
        m_piece->failed = failed;
        m_piece->done = true;
        m_shared->finished.notify_all();
    }

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Piece> m_piece;
    std::int64_t m_offset;
    std::int64_t m_length;
    std::int64_t m_current = 0;
    Bytes m_received;
};

CarvedVideoDevice::CarvedVideoDevice(std::shared_ptr<CarvedVideoLoader> loader, QObject* parent)
    : QIODevice(parent), m_loader(std::move(loader)), m_shared(std::make_shared<Shared>())
{
    // Unbuffered keeps QIODevice from adding its own read buffer on top of the piece cache.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

CarvedVideoDevice::~CarvedVideoDevice()
{
    // Requests still queued or loading see the flag through isCancelled and stop reading; Shared
    // stays alive through their references.
    std::lock_guard lock(m_shared->mutex);
    for (auto& piece : m_shared->pieces)
        piece->cancelled = true;
}

qint64 CarvedVideoDevice::size() const
{
    return m_loader->length();
}

int CarvedVideoDevice::piecesRequested() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->requested;
}

// Returns the cached or requested piece, requesting it when missing; the caller holds no lock.
std::shared_ptr<CarvedVideoDevice::Piece> CarvedVideoDevice::piece(std::int64_t index)
{
    std::shared_ptr<Piece> found;
    {
        std::lock_guard lock(m_shared->mutex);
        auto& pieces = m_shared->pieces;
        auto it = std::find_if(pieces.begin(), pieces.end(), [index](auto& p) { return p->index == index; });
        if (it != pieces.end()) {
            found = *it;
            // Moves the hit to the front without copying, keeping the list in most-recently-used
            // order.
            pieces.splice(pieces.begin(), pieces, it);
            return found;
        }
        found = std::make_shared<Piece>();
        found->index = index;
        pieces.push_front(found);
        ++m_shared->requested;
        // Drop the least recently used pieces beyond the cap; one still loading is cancelled.
        while (static_cast<int>(pieces.size()) > kMaxCachedPieces) {
            pieces.back()->cancelled = true;
            pieces.pop_back();
        }
    }
    // Submitted after the lock is released, since the request's finish takes the same mutex. The
    // last piece may be shorter: for a length of 2.5 pieces, index 2 starts at 2 pieces and asks
    // for half a piece.
    std::int64_t start = index * CarvedVideoLoader::kReadPiece;
    std::int64_t length = std::min(CarvedVideoLoader::kReadPiece, m_loader->length() - start);
    m_loader->submit(std::make_shared<PieceRequest>(m_shared, found, start, length));
    return found;
}

void CarvedVideoDevice::fetchAhead(std::int64_t index)
{
    // Only a piece that starts before the end is requested, so no request is made past the last
    // piece.
    if (index * CarvedVideoLoader::kReadPiece < m_loader->length())
        piece(index);
}

qint64 CarvedVideoDevice::readData(char* data, qint64 maxSize)
{
    qint64 copied = 0;
    // The media player pushes whatever a read returns as a whole buffer, so fill it unless the source fails.
    while (copied < maxSize && !m_readFailed) {
        // pos() moves only after readData returns, so bytes already copied in this call are added
        // to it.
        std::int64_t at = pos() + copied;
        if (at >= size())
            break;
        std::int64_t index = at / CarvedVideoLoader::kReadPiece;
        auto wanted = piece(index);
        // Requested before waiting, so the next piece loads while this one is awaited and copied.
        fetchAhead(index + 1);
        {
            std::unique_lock lock(m_shared->mutex);
            m_shared->finished.wait(lock, [&] { return wanted->done; });
        }
        // For at = kReadPiece + 10, index is 1 and within is 10.
        std::int64_t within = at - index * CarvedVideoLoader::kReadPiece;
        std::int64_t available = static_cast<std::int64_t>(wanted->bytes.size()) - within;
        // A failed or short piece sets a flag that ends this loop and every later one at once;
        // bytes copied so far are still returned.
        if (wanted->failed || available <= 0) {
            m_readFailed = true;
            break;
        }
        std::int64_t count = std::min<std::int64_t>(available, maxSize - copied);
        std::memcpy(data + copied, wanted->bytes.data() + within, static_cast<std::size_t>(count));
        copied += count;
    }
    return copied;
}

}
