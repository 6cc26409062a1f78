/*
 * Runs a carving scan of a source on a detached worker thread and feeds what it finds into the
 * model. beginScan resets the model's scan state, builds a ScanRun that owns the reader, the
 * database, the pause gate and an optional strip feeder, and starts it. The worker first waits for
 * the previous scan's worker to end, then drives Scanner, whose find, progress and cancel
 * callbacks batch finds, throttle progress and hold the engine while paused. Results reach the
 * model only through hopIfCurrent with the scan's ticket, arriving in receiveScanned,
 * receiveProgress, receiveStripTile, scanEnded or failScan. The one piece of state both sides
 * touch is ScanTask: an atomic cancel flag plus an ended flag behind a mutex.
 */
#include "AppModel/AppModel.hpp"

#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/Scanner.hpp"
#include "Model/ErrorCountingReader.hpp"
#include "Model/ScanDatabase.hpp"
#include "Model/ScanFingerprint.hpp"
#include "System/SleepBlocker.hpp"
#include "ThumbnailKit/ScanTimeWork.hpp"
#include "ThumbnailKit/ThumbnailClient.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

constexpr const char* kScanningReason = "Scanning for recoverable files";
// Pending finds are written and shown once they reach this many, or once kFlushInterval has passed
// since the last flush, whichever comes first.
constexpr std::size_t kBatchSize = 256;
constexpr auto kFlushInterval = 250ms;
// A progress report that comes sooner than this after the last one shown is held back rather than
// hopped.
constexpr auto kProgressInterval = 80ms;
// The sleep between pause-gate checks while paused. It bounds how late a resume or a cancel is
// noticed.
constexpr auto kPausePoll = 100ms;

// Stores the value and then emits the signal every time, even when the value did not change.
template <typename T>
void publish(AppModel& model, T& field, T value, void (AppModel::*signal)())
{
    field = std::move(value);
    emit(model.*signal)();
}

/// What went wrong in the user's words, e.g. "No such file or directory".
std::string description(const ByteReaderError& error)
{
    // Uses the system message when the error carries an errno; otherwise it uses the exception's
    // own text.
    return error.errorNumber() != 0 ? std::strerror(error.errorNumber()) : error.what();
}

/// A folder, FIFO, socket or character device, refused before anything opens it: opening a FIFO can block
/// or release a writer waiting on it. Regular files and block devices go on to the reader.
std::optional<ByteReaderError> refusalBeforeOpen(const std::filesystem::path& url)
{
    struct stat info {};
    // What stat cannot see, the open reports.
    if (::stat(url.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        return std::nullopt;
    // A directory is reported as EISDIR. A FIFO, socket or character device is reported as ENODEV.
    return ByteReaderError::openFailed(url.string(), S_ISDIR(info.st_mode) ? EISDIR : ENODEV);
}

std::optional<Date> date(const std::optional<UtcTime>& time)
{
    if (!time)
        return std::nullopt;
    return Date::fromUnixSeconds(static_cast<double>(time->time_since_epoch().count()));
}

}

/// A scan worker's cancellation flag and its end, which the next scan waits for.
struct AppModel::ScanTask {
    std::atomic<bool> cancelled = false;
    std::mutex lock;
    std::condition_variable endedChanged;
    bool ended = false;

    void cancel() { cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return cancelled.load(std::memory_order_relaxed); }

    // Sets the flag under the lock and wakes every waiter: both the next ScanRun and
    // waitUntilScanWorkerEnds wait on this.
    void markEnded()
    {
        std::lock_guard guard(lock);
        ended = true;
        endedChanged.notify_all();
    }

    // The predicate makes this return at once when the worker already ended before the wait began.
    void waitUntilEnded()
    {
        std::unique_lock guard(lock);
        endedChanged.wait(guard, [this] { return ended; });
    }
};

/// Everything one scan's worker owns. The engine calls back on the worker thread one call at a time, so
/// nothing here needs a lock; the model is reached only through hops.
struct AppModel::ScanRun {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::shared_ptr<ScanTask> task;
    /// The worker of the scan before, still ending: this one starts only after it.
    std::shared_ptr<ScanTask> previous;
    std::shared_ptr<ErrorCountingReader> reader;
    std::shared_ptr<ScanDatabase> database;
    std::shared_ptr<PauseGate> gate;
    std::shared_ptr<Lifeline> lifeline;
    // Null when the just-found strip is off. find passes it on as a possibly null pointer.
    std::unique_ptr<StripFeeder> feeder;
    SteadyClock clock;
    std::int64_t size = 0;
    std::string identityKey;
    std::string sourceName;
    // Bad sectors from an earlier imaging of this source. They are added to the reader's own error
    // count in the tally.
    std::int64_t initialReadErrors = 0;
    // Carried on every hop, so the model can tell this run's deliveries from those of a newer
    // scan.
    Ticket ticket {};
    TimePoint start;

    // The number of finds so far. It serves as each find's 1-based index and as its name number.
    std::int64_t counter = 0;
    NameRegistry registry;
    std::vector<SavedItem> pending;
    ScanTally tally;
    TimePoint lastFlush;
    /// None until the first progress hop, so that the first report always gets through.
    std::optional<TimePoint> lastHop;
    /// The newest report when the interval held it back from the screen.
    std::optional<ScanProgress> heldReport;
    // Bytes scanned as of the latest report. It is stored as the scan's progress at each flush.
    std::int64_t lastBytes = 0;

    void run();
    void find(const CarvedCandidate& candidate, ByteSpan bytes);
    void progress(const ScanProgress& report);
    bool isCancelled();
    void hopProgress(const ScanProgress& report, TimePoint now);
    void flush();
    double elapsed(TimePoint now) const;
};

void AppModel::ScanRun::run()
{
    // Blocks until the previous worker has marked itself ended, so two workers never write stored
    // scans at the same time.
    if (previous)
        previous->waitUntilEnded();
    previous.reset();

    // An unreadable sample leaves no fingerprint: such a scan can never be taken for an unchanged card later.
    std::vector<std::uint64_t> fingerprint = ScanFingerprint::compute(*reader, size).value_or(std::vector<std::uint64_t>{});
    database->beginScan(identityKey, sourceName, size, std::move(fingerprint));
    Scanner scanner(DefaultCarvers::make(), ScanConfig::defaultConfig());
    // The tally starts from the imaging's bad sectors; the reader's own errors are added at each
    // progress hop and at the end.
    tally.readErrors = initialReadErrors;
    pending.reserve(kBatchSize);
    lastFlush = clock();

    std::optional<QString> failure;
    try {
        // The scan blocks this thread. All three callbacks run on it, one at a time.
        scanner.scan(
            *reader, {}, [this](const CarvedCandidate& candidate, ByteSpan bytes) { find(candidate, bytes); },
            [this](const ScanProgress& report) { progress(report); }, [this] { return isCancelled(); });
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }

    // A failed scan still saves the finds it made so far, and is recorded as not complete.
    if (failure) {
        flush();
        database->finish(identityKey, false);
        hopIfCurrent(lifeline, ticket, [message = *failure](AppModel& model) { model.failScan(message); });
    } else {
        const bool cancelled = task->isCancelled();
        // A completed scan stores the full size as its progress, even if the last report stopped
        // short of it.
        if (!cancelled)
            lastBytes = size;
        tally.readErrors = initialReadErrors + reader->errors();
        flush();
        // A cancelled scan is recorded as not complete.
        database->finish(identityKey, !cancelled);
        hopIfCurrent(lifeline, ticket, [completed = !cancelled, elapsed = elapsed(clock())](AppModel& model) {
            model.scanEnded(completed, elapsed);
        });
    }
    // Its queued decodes deliver before the next scan may start.
    feeder.reset();
    // Marked ended last, after the feeder is gone, so the next scan starts only once all of this
    // run's work is finished.
    task->markEnded();
}

void AppModel::ScanRun::find(const CarvedCandidate& candidate, ByteSpan bytes)
{
    // Incremented before use, so the first find gets index 1, the third gets index 3, and so on.
    ++counter;
    ScanTimeWork::Named named = ScanTimeWork::process(candidate, bytes, counter, registry, feeder.get());

    SavedItem item;
    item.candidate = candidate;
    item.index = counter;
    item.displayName = std::move(named.name);
    item.captureDate = date(named.metadata.captureDate);
    item.cameraModel = std::move(named.metadata.cameraModel);
    pending.push_back(std::move(item));

    switch (group(candidate.type)) {
    case CarvedTypeGroup::photo:
        ++tally.photos;
        break;
    case CarvedTypeGroup::raw:
        ++tally.raw;
        break;
    case CarvedTypeGroup::video:
        ++tally.videos;
        break;
    }

    // For example, 40 finds arriving 300 ms after the last flush trigger a flush well before the
    // batch reaches 256.
    if (pending.size() >= kBatchSize || clock() - lastFlush > kFlushInterval)
        flush();
}

void AppModel::ScanRun::progress(const ScanProgress& report)
{
    // Recorded even when the report is held back, so a flush still stores the newest position.
    lastBytes = report.bytesScanned;
    const TimePoint now = clock();
    // Reports at 0, 50 and 120 ms go like this: the first is shown because there was no earlier
    // hop; the one at 50 ms is held, since 50 ≤ 80; the one at 120 ms is shown and clears the held
    // one.
    if (lastHop && now - *lastHop <= kProgressInterval) {
        heldReport = report;
        return;
    }
    hopProgress(report, now);
    // Checked only here and on a find: a slow source with no finds still flushes its tally and progress.
    if (now - lastFlush > kFlushInterval)
        flush();
}

bool AppModel::ScanRun::isCancelled()
{
    // Holding the engine here is what pauses it; a cancel must still get through within one poll.
    if (gate->state().paused && !task->isCancelled()) {
        // A paused scan shows all it has read and found, not what the last interval let through.
        if (heldReport)
            hopProgress(*heldReport, clock());
        // Saves and shows the pending finds before the engine sits idle.
        flush();
        while (gate->state().paused && !task->isCancelled())
            std::this_thread::sleep_for(kPausePoll);
    }
    return task->isCancelled();
}

void AppModel::ScanRun::hopProgress(const ScanProgress& report, TimePoint now)
{
    // The held report is dropped because this newer or equal report replaces it on screen.
    lastHop = now;
    heldReport.reset();
    // The tally's read errors are refreshed here, but they reach the screen only with the next
    // flush.
    tally.readErrors = initialReadErrors + reader->errors();
    hopIfCurrent(lifeline, ticket, [report, elapsed = elapsed(now)](AppModel& model) {
        model.receiveProgress(report, elapsed);
    });
}

void AppModel::ScanRun::flush()
{
    lastFlush = clock();
    // Copying and then clearing leaves pending with its reserved capacity.
    std::vector<SavedItem> batch(pending.begin(), pending.end());
    pending.clear();
    if (!batch.empty())
        database->append(batch, identityKey);
    // Progress is stored on every flush, even when there are no new finds.
    database->updateProgress(identityKey, lastBytes);
    // Also for an empty batch: it brings the tally to the screen.
    hopIfCurrent(lifeline, ticket, [batch = std::move(batch), tally = tally](AppModel& model) mutable {
        model.receiveScanned(std::move(batch), tally);
    });
}

// Wall time since the start, minus all finished pauses and the current pause if there is one. For
// example, 100 s since the start, 30 s of earlier pauses and 10 s of the present pause give 60 s.
double AppModel::ScanRun::elapsed(TimePoint now) const
{
    const PauseGate::State paused = gate->state();
    std::chrono::duration<double> result = now - start;
    result -= paused.pausedTotal;
    if (paused.pausedSince)
        result -= now - *paused.pausedSince;
    return result.count();
}

// A refused or failed open shows an error and returns, leaving any running scan and the current
// results alone.
void AppModel::startScan(const std::filesystem::path& url)
{
    std::shared_ptr<ByteReader> reader;
    try {
        if (std::optional<ByteReaderError> refusal = refusalBeforeOpen(url))
            throw *refusal;
        reader = std::make_shared<FileByteReader>(url.string());
    } catch (const ByteReaderError& error) {
        showError(QStringLiteral("Couldn't open “%1”: %2")
                      .arg(QString::fromStdString(url.filename().string()), QString::fromStdString(description(error))));
        return;
    }
    // Cleared so that a plain image file starts its tally with no bad sectors from an earlier
    // imaging.
    setLastImagingResult(std::nullopt);
    DiskImageSource source{QUuid::createUuid(), url, reader->size()};
    beginScan(std::move(reader), std::move(source), std::nullopt);
}

void AppModel::beginScan(std::shared_ptr<ByteReader> reader, ScanSource source,
                         std::optional<std::int64_t> deviceHandle)
{
    abandonRecovery();
    // A scan still running would go on reading and writing its stored scan beside the new one.
    if (m_pauseGate)
        m_pauseGate->set(false);
    cancelScanTask();

    holdDevice(deviceHandle);
    startNewGeneration();
    // Taken after startNewGeneration, so this run's hops carry the new generation's ticket.
    const Ticket ticket = scanTicket();
    setReaders(reader);
    const std::int64_t size = reader->size();
    const std::string key = identityKey(source);
    std::string sourceName = std::holds_alternative<DiskInfo>(source)
        ? displayName(std::get<DiskInfo>(source))
        : std::get<DiskImageSource>(source).url.filename().string();
    // Zero unless an imaging result is still held for this source.
    const std::int64_t initialReadErrors = m_lastImagingResult ? m_lastImagingResult->badSectors : 0;
    setSource(std::move(source));

    // The finds, names, selection, filters, errors and all counters are cleared before the worker
    // starts, so the screen starts empty for the new source.
    replaceItems({});
    m_names.removeAll();
    setSelection({});
    setFilters(ResultsFilters{});
    showError(std::nullopt);
    publish(*this, m_restoredAt, std::optional<Date>(), &AppModel::restoredAtChanged);
    publish(*this, m_scanCompleted, false, &AppModel::scanCompletedChanged);
    publish(*this, m_progress, std::optional<ScanProgress>(ScanProgress{0, size, 0}), &AppModel::progressChanged);
    publish(*this, m_elapsed, 0.0, &AppModel::elapsedChanged);
    publish(*this, m_tally, ScanTally{0, 0, 0, initialReadErrors}, &AppModel::tallyChanged);
    publish(*this, m_justFound, std::vector<JustFoundTile>(), &AppModel::justFoundChanged);
    // The strip is active only when just-found tiles are shown at all.
    publish(*this, m_isStripActive, m_showJustFound, &AppModel::isStripActiveChanged);
    publish(*this, m_isPaused, false, &AppModel::isPausedChanged);
    publish(*this, m_isScanRunning, true, &AppModel::isScanRunningChanged);
    setStage(Stage::scanning);

    m_sleepBlocker->begin(SleepBlocker::Run::scan, kScanningReason);
    // Each scan gets a new gate. An older worker keeps its own gate through its shared pointer.
    m_pauseGate = std::make_shared<PauseGate>(m_clock);

    auto run = std::make_unique<ScanRun>();
    run->task = std::make_shared<ScanTask>();
    // The previous task may have ended long ago; in that case the new run's wait returns at once.
    run->previous = m_latestScanTask;
    run->reader = std::make_shared<ErrorCountingReader>(std::move(reader));
    run->database = sharedDatabase();
    run->gate = m_pauseGate;
    run->lifeline = m_lifeline;
    run->clock = m_clock;
    run->size = size;
    run->identityKey = key;
    run->sourceName = std::move(sourceName);
    run->initialReadErrors = initialReadErrors;
    run->ticket = ticket;
    if (m_showJustFound) {
        auto client = std::make_shared<ThumbnailClient>(ThumbnailKit::serviceName,
                                                        m_stripAnswerTimeout.value_or(ThumbnailClient::timeout));
        run->feeder = std::make_unique<StripFeeder>(
            client,
            [lifeline = m_lifeline, ticket](std::optional<JustFoundTile> tile) {
                hopIfCurrent(lifeline, ticket, [tile = std::move(tile)](AppModel& model) mutable {
                    model.receiveStripTile(std::move(tile));
                });
            });
    }
    run->start = m_clock();

    // m_scanTask is dropped when this scan ends, fails or is cancelled. m_latestScanTask stays, so
    // the next scan and waitUntilScanWorkerEnds can wait on it.
    m_scanTask = run->task;
    m_latestScanTask = run->task;
    // Left to end on its own: cancelling it is all anyone ever waits for.
    std::thread([run = std::move(run)] { run->run(); }).detach();
}

void AppModel::cancelScanTask()
{
    // Cancels the latest worker even after m_scanTask has been dropped. It does not wait for that
    // worker to end.
    if (m_latestScanTask)
        m_latestScanTask->cancel();
    m_scanTask.reset();
}

// Blocks the caller. It returns at once if no scan worker was ever started.
void AppModel::waitUntilScanWorkerEnds()
{
    if (m_latestScanTask)
        m_latestScanTask->waitUntilEnded();
}

void AppModel::setLastImagingResult(std::optional<ImagingResult> result)
{
    publish(*this, m_lastImagingResult, std::move(result), &AppModel::lastImagingResultChanged);
}

void AppModel::receiveScanned(std::vector<SavedItem> batch, ScanTally tally)
{
    // The tally is published even for an empty batch.
    publish(*this, m_tally, tally, &AppModel::tallyChanged);
    if (batch.empty())
        return;
    std::vector<CarvedItem> items;
    items.reserve(batch.size());
    for (const SavedItem& saved : batch) {
        // Each name is registered, so names given out later through m_names stay unique.
        m_names.insert(saved.displayName);
        items.push_back(toCarvedItem(saved));
    }
    appendItems(std::move(items));
}

void AppModel::receiveProgress(ScanProgress progress, double elapsed)
{
    publish(*this, m_progress, std::optional<ScanProgress>(progress), &AppModel::progressChanged);
    publish(*this, m_elapsed, elapsed, &AppModel::elapsedChanged);
}

void AppModel::receiveStripTile(std::optional<JustFoundTile> tile)
{
    // Once the strip is off, later tiles of the same scan are ignored.
    if (!m_isStripActive)
        return;
    if (!tile) {
        publish(*this, m_isStripActive, false, &AppModel::isStripActiveChanged);
        return;
    }
    insertNewest(m_justFound, std::move(*tile));
    emit justFoundChanged();
}

void AppModel::scanEnded(bool completed, double elapsed)
{
    m_scanTask.reset();
    publish(*this, m_isScanRunning, false, &AppModel::isScanRunningChanged);
    publish(*this, m_isPaused, false, &AppModel::isPausedChanged);
    m_sleepBlocker->end(SleepBlocker::Run::scan);
    publish(*this, m_elapsed, elapsed, &AppModel::elapsedChanged);
    publish(*this, m_scanCompleted, completed, &AppModel::scanCompletedChanged);
    // A completed scan shows all bytes scanned, with its find count set to the number of items
    // held.
    if (completed && m_progress) {
        const std::int64_t total = m_progress->totalBytes;
        publish(*this, m_progress,
                std::optional<ScanProgress>(ScanProgress{total, total, static_cast<std::ptrdiff_t>(m_items.size())}),
                &AppModel::progressChanged);
    }
    // A stopped scan moves to the results only when stopScanKeepingResults asked for it; a plain
    // cancel has already moved to the source stage.
    if (completed || m_keepResultsOnStop) {
        setStage(Stage::results);
        dedupe();
    }
    m_keepResultsOnStop = false;
}

void AppModel::failScan(const QString& message)
{
    m_scanTask.reset();
    publish(*this, m_isScanRunning, false, &AppModel::isScanRunningChanged);
    publish(*this, m_isPaused, false, &AppModel::isPausedChanged);
    closeOpenDevice();
    refreshDevices();
    m_sleepBlocker->end(SleepBlocker::Run::scan);
    showError(QStringLiteral("Scan failed: ") + message);
    setStage(Stage::source);
}

void AppModel::togglePause()
{
    // The sleep blocker is released while paused and taken again on resume.
    publish(*this, m_isPaused, !m_isPaused, &AppModel::isPausedChanged);
    if (m_pauseGate)
        m_pauseGate->set(m_isPaused);
    if (m_isPaused)
        m_sleepBlocker->end(SleepBlocker::Run::scan);
    else
        m_sleepBlocker->begin(SleepBlocker::Run::scan, kScanningReason);
}

void AppModel::stopScanKeepingResults()
{
    if (!m_isScanRunning)
        return;
    // Read by scanEnded, which then shows the results of the stopped scan.
    m_keepResultsOnStop = true;
    // A paused engine sees the cancellation only once the gate lets it go.
    if (m_pauseGate)
        m_pauseGate->set(false);
    if (m_scanTask)
        m_scanTask->cancel();
}

// Returns without waiting for the worker. Starting a new generation here works as it does in
// beginScan.
void AppModel::cancelScan()
{
    m_keepResultsOnStop = false;
    if (m_pauseGate)
        m_pauseGate->set(false);
    cancelScanTask();
    publish(*this, m_isScanRunning, false, &AppModel::isScanRunningChanged);
    publish(*this, m_isPaused, false, &AppModel::isPausedChanged);
    startNewGeneration();
    closeOpenDevice();
    m_sleepBlocker->end(SleepBlocker::Run::scan);
    setStage(Stage::source);
    refreshDevices();
}

// Bytes per elapsed second, for example 600 MB in 60 s gives 10 MB/s. It is 0 before any progress
// or elapsed time.
double AppModel::speed() const
{
    if (!m_progress || m_elapsed <= 0)
        return 0;
    return static_cast<double>(m_progress->bytesScanned) / m_elapsed;
}

// The remaining bytes divided by the speed: 1,000 MB total, 600 MB scanned and 10 MB/s give 40 s.
// It is 0 when done or when the speed is unknown.
double AppModel::eta() const
{
    const double bytesPerSecond = speed();
    if (!m_progress || bytesPerSecond <= 0 || m_progress->bytesScanned >= m_progress->totalBytes)
        return 0;
    return static_cast<double>(m_progress->totalBytes - m_progress->bytesScanned) / bytesPerSecond;
}

}
