/*
 * Learns, per stream of reads keyed by handle and length, the distance between consecutive
 * offsets, and proposes the next read one step further on. The planner scores each proposal:
 * note() counts it used when the real read lands on it, while discarded() and misses count it
 * wasted, and too much waste stops proposals for a stream or for all streams. ReadAhead runs one
 * such job at a time on a worker thread that starts with the first job. All its state sits under
 * one mutex, and a condition variable wakes both the worker and any callers waiting for a result.
 * A caller calls start(), then take(), peek() or drop(), and the slot is free again only after
 * take() or drop().
 */
#include "TarnwickHelper/ReadAhead.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace tarnwick {

// Both handle and length must match, so the same handle read in two lengths is tracked as two
// streams.
ReadAheadPlanner::Stream* ReadAheadPlanner::find(std::int64_t handle, std::int64_t length)
{
    auto found = std::find_if(m_streams.begin(), m_streams.end(),
        [&](const Stream& stream) { return stream.handle == handle && stream.length == length; });
    return found == m_streams.end() ? nullptr : &*found;
}

const ReadAheadPlanner::Stream* ReadAheadPlanner::find(std::int64_t handle, std::int64_t length) const
{
    return const_cast<ReadAheadPlanner*>(this)->find(handle, length);
}

// A stream stops being guessed after kWastedInARow misses in a row; every guess stops once total
// waste exceeds total use by more than kSpareWaste.
void ReadAheadPlanner::waste(Stream& stream)
{
    ++m_counts.wasted;
    if (++stream.wastedInARow >= kWastedInARow)
        stream.givenUp = true;
    if (m_counts.wasted > m_counts.used + kSpareWaste)
        m_givenUp = true;
}

bool ReadAheadPlanner::note(const ReadRequest& request)
{
    auto found = std::find_if(m_streams.begin(), m_streams.end(), [&](const Stream& stream) {
        return stream.handle == request.handle && stream.length == request.length;
    });
    if (found == m_streams.end()) {
        // The vector is kept in recency order, so the front is the least recently read stream and
        // is the one evicted.
        if (m_streams.size() >= kStreams)
            m_streams.erase(m_streams.begin());
        Stream stream;
        stream.handle = request.handle;
        stream.length = request.length;
        stream.lastOffset = request.offset;
        m_streams.push_back(stream);
        // A new stream has no step yet, so no guess could have matched.
        return false;
    }
    // Moves the stream to the back as most recent, keeping the others in order; afterwards the
    // element is reached through back().
    std::rotate(found, found + 1, m_streams.end());
    Stream& stream = m_streams.back();

    bool hit = false;
    if (stream.guessed) {
        hit = *stream.guessed == request.offset;
        if (hit) {
            ++m_counts.used;
            stream.wastedInARow = 0;
        } else {
            waste(stream);
        }
        // Cleared whether or not it matched, so each started guess is scored only once.
        stream.guessed.reset();
    }
    // For example, the last read at 4096 and this one at 8192 give a step of 4096.
    stream.step = request.offset - stream.lastOffset;
    stream.lastOffset = request.offset;
    return hit;
}

std::optional<ReadRequest> ReadAheadPlanner::guess(const ReadRequest& request, std::int64_t served) const
{
    // A short reply means the end of the disk or a failing one: nothing to gain ahead of it.
    if (m_givenUp || request.length <= 0 || served < request.length)
        return std::nullopt;
    // lastOffset must equal this request's offset, so note() has to see the request before guess()
    // does.
    const Stream* stream = find(request.handle, request.length);
    if (!stream || stream->givenUp || stream->lastOffset != request.offset)
        return std::nullopt;
    // Forward, and near enough that the reader is walking the disk rather than sampling it.
    if (stream->step <= 0 || stream->step > 2 * request.length || request.offset > INT64_MAX - stream->step)
        return std::nullopt;
    // With a length of 4096, an offset of 8192 and a step of 4096, the guess is offset 12288. A
    // step above 8192 gives no guess at all.
    return ReadRequest{request.handle, request.offset + stream->step, request.length};
}

void ReadAheadPlanner::started(const ReadRequest& guess)
{
    // If the stream was evicted in the meantime, the guess is neither recorded nor counted.
    if (Stream* stream = find(guess.handle, guess.length)) {
        stream->guessed = guess.offset;
        ++m_counts.started;
    }
}

void ReadAheadPlanner::discarded(const ReadRequest& guess)
{
    Stream* stream = find(guess.handle, guess.length);
    // Only the guess still outstanding at that offset counts as waste, so a guess already scored
    // by note() is not charged twice.
    if (!stream || stream->guessed != guess.offset)
        return;
    stream->guessed.reset();
    waste(*stream);
}

void ReadAheadPlanner::abandoned(const ReadRequest& guess)
{
    // Counted as started; it never reached the disk.
    --m_counts.started;
    if (Stream* stream = find(guess.handle, guess.length); stream && stream->guessed == guess.offset)
        stream->guessed.reset();
}

ReadAhead::ReadAhead(std::function<void(const ReadRequest&)> beforeEachJob) : m_beforeEachJob(std::move(beforeEachJob)) { }

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

std::optional<ReadRequest> ReadAhead::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped ? std::nullopt : m_key;
}

bool ReadAhead::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_key && !m_running;
}

bool ReadAhead::idle() const
{
    std::lock_guard lock(m_mutex);
    return !m_key && !m_running;
}

int ReadAhead::slot() const
{
    std::lock_guard lock(m_mutex);
    return m_slot;
}

// Refuses while a key is held, whether running or awaiting take(). It also refuses for good once a
// worker thread could not be created.
bool ReadAhead::start(const ReadRequest& read, int slot, Job job)
{
    std::lock_guard lock(m_mutex);
    if (m_workerFailed || m_key || m_running)
        return false;
    if (!m_worker.joinable()) {
        try {
            m_worker = std::thread(&ReadAhead::run, this);
        } catch (const std::system_error&) {
            m_workerFailed = true;
            return false;
        }
    }
    m_key = read;
    m_slot = slot;
    m_job = std::move(job);
    m_running = true;
    m_dropped = false;
    m_result.reset();
    m_changed.notify_all();
    return true;
}

std::optional<ReadAhead::Result> ReadAhead::take()
{
    std::unique_lock lock(m_mutex);
    if (!m_key || m_dropped)
        return std::nullopt;
    // Blocks until the worker finishes, then hands over the result and frees the slot for the next
    // start().
    m_changed.wait(lock, [&] { return !m_running; });
    auto result = std::move(m_result);
    m_key.reset();
    m_result.reset();
    return result;
}

const ReadAhead::Result* ReadAhead::peek()
{
    std::unique_lock lock(m_mutex);
    if (!m_key || m_dropped)
        return nullptr;
    m_changed.wait(lock, [&] { return !m_running; });
    // The pointer stays valid only until the next take(), drop() or start() resets m_result.
    return m_result ? &*m_result : nullptr;
}

void ReadAhead::drop()
{
    std::lock_guard lock(m_mutex);
    // A running job cannot be cancelled. It is only marked, and run() frees its result and key
    // when it returns.
    if (m_running) {
        m_dropped = true;
        return;
    }
    m_key.reset();
    m_result.reset();
}

void ReadAhead::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_job != nullptr; });
        if (m_stopping)
            return;
        // The job and a copy of the key are taken under the lock, and the job then runs unlocked
        // so pending(), drop() and the destructor are not held up.
        auto job = std::move(m_job);
        m_job = nullptr;
        auto key = *m_key;
        lock.unlock();
        if (m_beforeEachJob)
            m_beforeEachJob(key);
        auto result = job();
        lock.lock();
        // m_key is cleared only here, so start() keeps refusing until the dropped result has been
        // released.
        if (m_dropped) {
            // Its memory goes back before anything else may start.
            result.reset();
            m_key.reset();
            m_dropped = false;
        } else {
            m_result = std::move(result);
        }
        m_running = false;
        m_changed.notify_all();
    }
}

}
