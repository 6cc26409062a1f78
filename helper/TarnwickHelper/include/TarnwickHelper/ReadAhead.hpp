#pragma once

#include "TarnwickHelper/RawDiskStore.hpp"

#include <HelperProtocol/HelperError.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace tarnwick {

/// One read a client asked for.
struct ReadRequest {
    std::int64_t handle = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const ReadRequest&) const = default;
};

/// Learns which reads of one connection follow a pattern and guesses the next of them. A stream is the reads
/// of one handle with one length: a scan asks for the same length again and again, while what the client reads
/// in between (the rest of a file past the chunk, a tile, a fingerprint sample) comes in lengths of its own.
/// The step is learnt from two reads, never taken to be the length: a scan's chunks overlap by a header.
class ReadAheadPlanner {
public:
    /// Streams remembered at once; the one unused longest is forgotten first.
    static constexpr std::size_t kStreams = 8;
    /// A stream whose guesses go unasked this often in a row guesses no more.
    static constexpr int kWastedInARow = 2;
    /// A connection stops guessing once its wasted guesses outnumber its used ones by more than this.
    static constexpr std::int64_t kSpareWaste = 4;

    struct Counts {
        std::int64_t started = 0;
        std::int64_t used = 0;
        std::int64_t wasted = 0;
        bool operator==(const Counts&) const = default;
    };

    /// Takes note of a request before it is served, settling its stream's guess; true when it is that guess.
    bool note(const ReadRequest& request);
    /// The read to do ahead once `request` delivered `served` bytes; nothing unless its stream moves forward
    /// by steady steps of at most two lengths.
    std::optional<ReadRequest> guess(const ReadRequest& request, std::int64_t served) const;
    /// `guess` is being read; its stream's next request tells whether it was wanted.
    void started(const ReadRequest& guess);
    /// `guess` was read and thrown away before its stream asked again.
    void discarded(const ReadRequest& guess);
    /// `guess` could not be read after all (no memory free): neither used nor wasted.
    void abandoned(const ReadRequest& guess);

    const Counts& counts() const { return m_counts; }

private:
    struct Stream {
        std::int64_t handle = 0;
        std::int64_t length = 0;
        std::int64_t lastOffset = 0;
        /// Offset of the last read minus that of the one before; 0 until two reads were seen.
        std::int64_t step = 0;
        std::optional<std::int64_t> guessed;
        int wastedInARow = 0;
        bool givenUp = false;
    };

    Stream* find(std::int64_t handle, std::int64_t length);
    const Stream* find(std::int64_t handle, std::int64_t length) const;
    void waste(Stream& stream);

    // The most recently used last.
    std::vector<Stream> m_streams;
    Counts m_counts;
    bool m_givenUp = false;
};

/// Runs one guessed read at a time on a worker of its own, so that it overlaps the client's use of the last
/// reply. Nobody waits for it but the request it was guessed for.
class ReadAhead {
public:
    using Result = std::variant<AlignedRead, HelperError>;
    /// Nothing when the read could not start (no memory free at once).
    using Job = std::function<std::optional<Result>()>;

    /// `beforeEachJob` runs on the worker before every job; tests hold reads in flight with it.
    explicit ReadAhead(std::function<void(const ReadRequest&)> beforeEachJob = {});
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    /// The read started and neither taken nor dropped since.
    std::optional<ReadRequest> pending() const;
    /// True once the pending read has ended.
    bool finished() const;
    /// Nothing runs and nothing is kept: a read may start, and memory it would write into may change.
    bool idle() const;
    /// The shared-memory slot the pending read, or a dropped one still running, writes into.
    int slot() const;

    /// Starts `job` for `read` into `slot`; false unless idle, or when no worker could be made.
    bool start(const ReadRequest& read, int slot, Job job);
    /// The pending read's result, waiting for it to end; nothing when it could not start.
    std::optional<Result> take();
    /// The same, left in place for more requests: null when it could not start. Valid until the next call
    /// of take, drop or start.
    const Result* peek();
    /// Forgets the pending read; one still running is left to end and its result thrown away.
    void drop();

private:
    void run();

    std::function<void(const ReadRequest&)> m_beforeEachJob;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker;
    bool m_workerFailed = false;
    bool m_stopping = false;
    std::optional<ReadRequest> m_key;
    int m_slot = 0;
    Job m_job;
    bool m_running = false;
    bool m_dropped = false;
    std::optional<Result> m_result;
};

}
