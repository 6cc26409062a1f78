#pragma once

#include "ImageIO/DecodeJob.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <sys/types.h>

namespace tarnwick {

class SerialQueue;
class ServiceProcess;

struct DecodeDeadlines {
    /// From sending the job until the decoder has read the header.
    std::chrono::milliseconds open{3000};
    /// From then until the whole outcome has arrived, by the picture asked for.
    std::chrono::milliseconds thumbnail{8000};
    std::chrono::milliseconds preview{30000};
    std::chrono::milliseconds movie{15000};
};

/// Runs decode jobs in worker processes (the thumbnail service program), so that a third-party decoder that
/// spins, crashes or allocates without end on a card's bytes costs one worker, never the application. A
/// worker that misses its deadline is killed; the job comes back unfinished and the next one starts a fresh
/// worker. Idle workers are kept for the next job. Thread-safe: up to maxWorkers jobs run at once, further
/// callers wait their turn.
class DecodeWorkers {
public:
    using Deadlines = DecodeDeadlines;

    /// Names the program to start instead of the one beside the application's executable (for tests).
    static constexpr const char* kProgramOverrideVariable = "TARNWICK_DECODE_WORKER_PATH";
    static constexpr std::size_t kDefaultWorkers = 3;

    explicit DecodeWorkers(std::filesystem::path program, Deadlines deadlines = {},
                           std::size_t maxWorkers = kDefaultWorkers);
    ~DecodeWorkers();
    DecodeWorkers(const DecodeWorkers&) = delete;
    DecodeWorkers& operator=(const DecodeWorkers&) = delete;

    /// The program workers run: the override variable's path when set, else the thumbnail service beside
    /// our own executable.
    static std::filesystem::path programPath();

    /// The process's workers, made on first use with programPath() and the default deadlines.
    static DecodeWorkers& shared();
    /// Sends every runDecodeJob of the process to shared() from now on.
    static void takeImageDecodes();

    /// Never throws; an unfinished outcome when the worker could not be started or did not answer in time.
    DecodeOutcome run(const DecodeJob& job, std::span<const std::uint8_t> bytes);
    /// The first frame of the movie in `file` fitting a maxPixel square, and its duration.
    DecodeOutcome runMovie(const std::filesystem::path& file, int maxPixel);

    /// Ends every job in flight at once (they come back unfinished) without waiting for any; jobs started
    /// later run as usual. For quitting.
    void interrupt();
    /// interrupt(), and every later job comes back unfinished at once. For quitting.
    void close();

    /// For tests: the deadlines of jobs started from now on, and how many jobs hold a worker now.
    void setDeadlines(Deadlines deadlines);
    std::size_t jobsInFlight();

private:
    std::unique_ptr<ServiceProcess> startWorker();
    std::unique_ptr<ServiceProcess> acquire();
    void release(std::unique_ptr<ServiceProcess> process, bool healthy);
    DecodeOutcome exchange(ServiceProcess& process, std::uint32_t kind, const DecodeJob& job,
                           std::span<const std::uint8_t> payload, std::span<const std::uint8_t> jobBytes,
                           bool& healthy);

    std::filesystem::path m_program;
    Deadlines m_deadlines;
    std::size_t m_maxWorkers;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<std::unique_ptr<ServiceProcess>> m_idle;
    std::vector<pid_t> m_busy;
    std::uint32_t m_nextId = 1;
    bool m_closed = false;

    // Workers die with the thread that started them, so one thread of ours that lives as long as this object
    // starts them all; a caller's short-lived thread would take its workers with it when it ends.
    std::unique_ptr<SerialQueue> m_spawner;
};

} // namespace tarnwick
