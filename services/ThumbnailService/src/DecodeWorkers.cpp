#include "ThumbnailService/DecodeWorkers.hpp"

#include "Dispatch/SerialQueue.hpp"
#include "ThumbnailService/DecodeJobWire.hpp"
#include "ThumbnailService/ServiceProcess.hpp"
#include "ThumbnailService/ThumbnailWire.hpp"

#include <algorithm>
#include <csignal>
#include <string>

#include <sys/mman.h>

namespace tarnwick {

using namespace decodewire;
using thumbnailwire::readAll;
using thumbnailwire::writeAll;
using WorkerClock = std::chrono::steady_clock;

namespace {

constexpr const char* kWorkerProgram = "tarnwick-thumbnail-service";

/// Sizes `buffer` to `size` bytes for a picture to be read into. A large one asks for transparent huge pages
/// before it is first touched: a preview is tens of megabytes, and faulting those in 4 KiB pages cost more than
/// reading them from the worker.
void sizeForPicture(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    constexpr std::size_t kHugePage = 2 * 1024 * 1024;
    buffer.reserve(size);
    if (size >= 2 * kHugePage) {
        const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
        const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
        // Only a hint: where the system does not grant it the buffer works the same.
        if (last > first)
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    buffer.resize(size);
}

int millisecondsUntil(WorkerClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - WorkerClock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT32_MAX)) : 0;
}

} // namespace

DecodeWorkers::DecodeWorkers(std::filesystem::path program, Deadlines deadlines, std::size_t maxWorkers)
    : m_program(std::move(program))
    , m_deadlines(deadlines)
    , m_maxWorkers(std::max<std::size_t>(1, maxWorkers))
    , m_spawner(std::make_unique<SerialQueue>("app.tarnwick.decode-workers"))
{
}

// Idle workers go with their ServiceProcess; no job can be in flight while the owner destroys us.
DecodeWorkers::~DecodeWorkers() = default;

std::filesystem::path DecodeWorkers::programPath()
{
    return ServiceProcess::programPath(kProgramOverrideVariable, kWorkerProgram);
}

DecodeWorkers& DecodeWorkers::shared()
{
    // Never destroyed: a job may still be running on some thread while the process exits, and the workers
    // die with the process anyway.
    static DecodeWorkers* workers = new DecodeWorkers(programPath());
    return *workers;
}

void DecodeWorkers::takeImageDecodes()
{
    DecodeWorkers& workers = shared();
    setDecodeJobRunner([&workers](const DecodeJob& job, std::span<const std::uint8_t> bytes) {
        return workers.run(job, bytes);
    });
}

std::unique_ptr<ServiceProcess> DecodeWorkers::startWorker()
{
    return m_spawner->sync([this]() -> std::unique_ptr<ServiceProcess> {
        auto process = ServiceProcess::start(m_program);
        return process ? std::make_unique<ServiceProcess>(std::move(*process)) : nullptr;
    });
}

std::unique_ptr<ServiceProcess> DecodeWorkers::acquire()
{
    std::unique_ptr<ServiceProcess> process;
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [this] { return m_closed || m_busy.size() < m_maxWorkers; });
        if (m_closed)
            return nullptr;
        // Reserved before the lock is let go, so that waiting callers count this slot as taken.
        m_busy.push_back(-1);
        while (!m_idle.empty() && !process) {
            process = std::move(m_idle.back());
            m_idle.pop_back();
            if (process->hasEnded())
                process.reset();
        }
    }
    if (!process)
        process = startWorker();
    std::lock_guard lock(m_mutex);
    // Closed while this worker started: interrupt() could not see it, so it must not run a job.
    if (m_closed)
        process.reset();
    auto slot = std::find(m_busy.begin(), m_busy.end(), -1);
    if (process)
        *slot = process->pid();
    else
        m_busy.erase(slot);
    if (!process)
        m_freed.notify_one();
    return process;
}

void DecodeWorkers::release(std::unique_ptr<ServiceProcess> process, bool healthy)
{
    {
        std::lock_guard lock(m_mutex);
        m_busy.erase(std::find(m_busy.begin(), m_busy.end(), process->pid()));
        if (healthy && !m_closed)
            m_idle.push_back(std::move(process));
    }
    m_freed.notify_one();
    // Killed and reaped outside the lock: a worker that missed its deadline may still be spinning.
    process.reset();
}

void DecodeWorkers::setDeadlines(Deadlines deadlines)
{
    std::lock_guard lock(m_mutex);
    m_deadlines = deadlines;
}

std::size_t DecodeWorkers::jobsInFlight()
{
    std::lock_guard lock(m_mutex);
    return m_busy.size();
}

void DecodeWorkers::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_idle.clear();
    }
    m_freed.notify_all();
    interrupt();
}

void DecodeWorkers::interrupt()
{
    std::lock_guard lock(m_mutex);
    // A busy worker is reaped only by its caller after release, so its process id cannot have been reused.
    for (pid_t pid : m_busy) {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
}

DecodeOutcome DecodeWorkers::exchange(ServiceProcess& process, std::uint32_t kind, const DecodeJob& job,
                                      std::span<const std::uint8_t> payload, std::span<const std::uint8_t> jobBytes,
                                      bool& healthy)
{
    healthy = false;
    JobHeader header;
    Deadlines deadlines;
    {
        std::lock_guard lock(m_mutex);
        header.id = m_nextId++;
        deadlines = m_deadlines;
    }
    header.kind = static_cast<JobKind>(kind);
    header.job = job;
    header.byteCount = payload.size();
    const int fd = process.socket();

    const auto openBy = WorkerClock::now() + deadlines.open;
    if (!writeAll(fd, encode(header), millisecondsUntil(openBy)) || !writeAll(fd, payload, millisecondsUntil(openBy)))
        return DecodeOutcome::unfinished();
    std::array<std::uint8_t, kOpenedSize> opened{};
    if (!readAll(fd, opened, millisecondsUntil(openBy)) || !isOpened(opened, header.id))
        return DecodeOutcome::unfinished();

    const auto budget = header.kind == JobKind::movie ? deadlines.movie
        : job.picture == JobPicture::preview          ? deadlines.preview
                                                      : deadlines.thumbnail;
    const auto doneBy = WorkerClock::now() + budget;
    std::array<std::uint8_t, kOutcomeHeaderSize> outcomeBytes{};
    if (!readAll(fd, outcomeBytes, millisecondsUntil(doneBy)))
        return DecodeOutcome::unfinished();
    auto answer = decodeOutcomeHeader(outcomeBytes);
    // An answer we cannot frame leaves the stream unreadable, so the worker counts as broken.
    if (!answer || !isPlausible(*answer, header))
        return DecodeOutcome::unfinished();
    DecodeOutcome outcome = std::move(answer->outcome);
    outcome.exifCopy.resize(static_cast<std::size_t>(answer->exifCopyBytes));
    if (!readAll(fd, outcome.exifCopy, millisecondsUntil(doneBy)))
        return DecodeOutcome::unfinished();
    if (outcome.picture) {
        sizeForPicture(outcome.picture->pixels, static_cast<std::size_t>(answer->pixelBytes));
        if (!readAll(fd, outcome.picture->pixels, millisecondsUntil(doneBy)))
            return DecodeOutcome::unfinished();
    }
    // The EXIF range must lie in the bytes we sent; a worker that says otherwise is not believed.
    if (outcome.exifCopy.empty() && outcome.exifLength > 0 && outcome.exif(jobBytes).empty())
        outcome.exifLength = 0;
    healthy = true;
    return outcome;
}

DecodeOutcome DecodeWorkers::run(const DecodeJob& job, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return runDecodeJobHere(job, bytes); // nothing to decode: no library sees a byte
    if (bytes.size() > kMaxJobBytes)
        return DecodeOutcome::unfinished();
    auto process = acquire();
    if (!process)
        return DecodeOutcome::unfinished();
    bool healthy = false;
    DecodeOutcome outcome = exchange(*process, static_cast<std::uint32_t>(JobKind::image), job, bytes, bytes, healthy);
    release(std::move(process), healthy);
    return outcome;
}

DecodeOutcome DecodeWorkers::runMovie(const std::filesystem::path& file, int maxPixel)
{
    const std::string path = file.string();
    if (path.empty() || path.size() > kMaxPathBytes)
        return DecodeOutcome::unfinished();
    auto process = acquire();
    if (!process)
        return DecodeOutcome::unfinished();
    DecodeJob job;
    job.picture = JobPicture::thumbnail;
    job.maxPixelSize = maxPixel;
    const auto* data = reinterpret_cast<const std::uint8_t*>(path.data());
    bool healthy = false;
    DecodeOutcome outcome =
        exchange(*process, static_cast<std::uint32_t>(JobKind::movie), job, {data, path.size()}, {}, healthy);
    release(std::move(process), healthy);
    return outcome;
}

} // namespace tarnwick
