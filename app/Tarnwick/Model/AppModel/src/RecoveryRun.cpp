#include "AppModel/RecoveryRun.hpp"

#include "CarveKit/ByteReader.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "MediaMeta/Namer.hpp"
#include "Model/FlushToDrive.hpp"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarnwick {

namespace fs = std::filesystem;

namespace RecoveryFiles {

namespace {

constexpr std::string_view kDefaultFolderName = "Recovered";
constexpr std::size_t kMaxComponentBytes = 255;

bool isSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

bool isSingleComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
        && name.find('\0') == std::string::npos;
}

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
void cutToBytes(std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

// Opens `name` in `folder` only if nothing is there; the error number otherwise (EEXIST when taken).
int createExclusive(const FileHandle& folder, const std::string& name, FileHandle& out)
{
    for (;;) {
        int descriptor =
            ::openat(folder.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            out = FileHandle(descriptor);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

void writeAll(const FileHandle& file, const std::uint8_t* data, std::size_t count)
{
    while (count > 0) {
        ssize_t written = ::write(file.descriptor(), data, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Couldn't write the file");
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
}

}

FileHandle::~FileHandle()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

int FileHandle::close()
{
    if (m_descriptor < 0)
        return 0;
    const int result = ::close(std::exchange(m_descriptor, -1));
    // After EINTR the descriptor is gone on Linux and nothing was lost.
    return result == 0 || errno == EINTR ? 0 : errno;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

std::string destinationFolderName(std::string_view sourceName)
{
    std::string name(sourceName);
    for (char& c : name) {
        if (isSeparator(c))
            c = '-';
    }
    std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string(kDefaultFolderName);
    std::size_t last = name.find_last_not_of(" \t");
    name = name.substr(first, last - first + 1);

    // A disk's name comes from the disk itself: no byte of it may steer the path or a terminal.
    std::string safe;
    safe.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            safe += '-';
        } else if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80
                   && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            safe += '-'; // C1 control characters, U+0080 to U+009F.
            ++i;
        } else {
            safe += name[i];
        }
    }
    cutToBytes(safe, kMaxComponentBytes);
    if (safe.empty() || safe == "." || safe == "..")
        return std::string(kDefaultFolderName);
    return safe;
}

fs::path existingAncestor(const fs::path& path)
{
    fs::path current = path;
    for (;;) {
        std::error_code error;
        if (fs::exists(current, error))
            return current;
        // Each pass drops one component, so the walk ends at the root or at a single relative name.
        std::size_t components = std::distance(current.begin(), current.end());
        fs::path parent = current.parent_path();
        if (components < 2 || parent == current || parent.empty())
            return current;
        current = parent;
    }
}

std::string numberedName(const std::string& name, std::int64_t number)
{
    std::size_t dot = name.rfind('.');
    bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    std::string base = hasExtension ? name.substr(0, dot) : name;
    if (!hasExtension && !base.empty() && base.back() == '.')
        base.pop_back(); // "name." has an empty extension, not a base ending in a dot.
    std::string extension = hasExtension ? name.substr(dot + 1) : std::string();
    return base + "_" + std::to_string(number) + "." + extension;
}

CreatedFile createUnique(const fs::path& folder, const std::string& name, const std::string& fallbackName)
{
    FileHandle open = openFolder(folder);
    if (!open.isValid())
        throw std::system_error(errno, std::generic_category(), "open " + folder.string());
    return createUnique(open, folder, name, fallbackName);
}

FileHandle openFolder(const fs::path& path)
{
    return FileHandle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileHandle openSubfolder(const FileHandle& parent, const std::string& name)
{
    if (!parent.isValid() || !isSingleComponent(name))
        return FileHandle();
    // An existing entry is fine when it is a real folder; the open below refuses anything else.
    ::mkdirat(parent.descriptor(), name.c_str(), 0777);
    return FileHandle(::openat(parent.descriptor(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

CreatedFile createUnique(const FileHandle& folder, const fs::path& folderPath, const std::string& name,
                         const std::string& fallbackName)
{
    int lastError = EINVAL;
    for (const std::string* candidate : {&name, &fallbackName}) {
        if (!isSingleComponent(*candidate))
            continue;
        for (std::int64_t number = 1; number <= kMaxUniqueAttempts; ++number) {
            std::string tried = number == 1 ? *candidate : numberedName(*candidate, number);
            CreatedFile created {FileHandle(), folderPath / tried};
            lastError = createExclusive(folder, tried, created.file);
            if (lastError == 0)
                return created;
            if (lastError != EEXIST)
                break; // Not a clash: this name cannot be made here at all.
        }
    }
    throw std::system_error(lastError, std::generic_category(), "Couldn't create a file in " + folderPath.string());
}

std::int64_t copyRange(ByteReader& reader, std::int64_t offset, std::int64_t length, const FileHandle& file)
{
    if (length <= 0)
        return 0;
    std::int64_t end = offset > std::numeric_limits<std::int64_t>::max() - length
        ? std::numeric_limits<std::int64_t>::max()
        : offset + length;
    Bytes buffer(static_cast<std::size_t>(std::min(length, kCopyReadLength)));
    std::int64_t position = offset;
    while (position < end) {
        std::int64_t want = std::min(end - position, kCopyReadLength);
        std::int64_t got = reader.readInto(position, std::span(buffer.data(), static_cast<std::size_t>(want)));
        if (got <= 0)
            break;
        writeAll(file, buffer.data(), static_cast<std::size_t>(got));
        position += got;
    }
    return position - offset;
}

void copyOut(ByteReader& reader, std::int64_t offset, std::int64_t length, const fs::path& path)
{
    // Scratch copies go into a folder just emptied, so a name already there is a planted link or a race.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "create " + path.string());
    FileHandle file(descriptor);
    copyRange(reader, offset, length, file);
}

}

namespace {

std::string dayFolder(Date date)
{
    DateFields fields = date.utcFields();
    char text[48];
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02d-%02d", fields.year, fields.month, fields.day);
    return text;
}

bool isMovie(CarvedType type) { return type == CarvedType::mp4 || type == CarvedType::mov; }

}

RecoveryRun::RecoveryRun(Job job, Clock clock)
    : m_job(std::move(job))
    , m_clock(std::move(clock))
{
}

std::string RecoveryRun::folderName(const CarvedItem& item, RecoveryLayout layout, ByteReader& reader)
{
    switch (layout) {
    case RecoveryLayout::byDate: {
        if (item.captureDate)
            return dayFolder(*item.captureDate);
        MediaMetadata metadata = MetadataExtractor::extract(reader, item.candidate);
        if (metadata.captureDate)
            return dayFolder(Date::fromUnixSeconds(static_cast<double>(metadata.captureDate->time_since_epoch().count())));
        return "Undated";
    }
    case RecoveryLayout::byType:
        return item.typeLabel();
    case RecoveryLayout::flat:
        return {};
    }
    return {};
}

namespace {

std::string flushFailure(int error)
{
    return std::string("Couldn't save the file to the drive: ") + std::strerror(error);
}

// Flushes finished copies on threads of their own: the next find is read from the source while the last one goes
// out to the destination drive, and a Stop never has to wait for a slow drive. Copies a Stop leaves behind are
// still flushed and closed by the threads, which outlive the run when they must.
class CopyFlusher {
public:
    struct Settled {
        std::size_t row = 0;
        int error = 0; // 0 once the copy is on the drive.
    };

    CopyFlusher()
        : m_state(std::make_shared<State>())
    {
        // Flushes that run together share the file system's journal commits: one thread alone pays a commit,
        // and the drive's cache flush behind it, for every file.
        for (int thread = 0; thread < kThreads; ++thread)
            std::thread([state = m_state] { state->serve(); }).detach();
    }
    ~CopyFlusher()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closing = true;
        m_state->changed.notify_all();
    }
    CopyFlusher(const CopyFlusher&) = delete;
    CopyFlusher& operator=(const CopyFlusher&) = delete;

    /// Hands over a finished copy; waits while kFlushWindow copies are still unflushed. False when `stop`
    /// turned true first: the copy is then left to the thread without being waited for.
    bool push(std::size_t row, RecoveryFiles::FileHandle file, const std::function<bool()>& stop)
    {
        std::unique_lock lock(m_state->mutex);
        m_state->queue.push_back({row, std::move(file)});
        ++m_state->unsettled;
        m_state->changed.notify_all();
        return waitUntil(lock, stop, [&] { return m_state->unsettled <= RecoveryRun::kFlushWindow; });
    }

    /// Waits until every copy handed over is settled, or `stop` turns true; either way returns those settled
    /// so far and the rows still waiting.
    std::pair<std::vector<Settled>, std::vector<std::size_t>> drain(const std::function<bool()>& stop)
    {
        std::unique_lock lock(m_state->mutex);
        waitUntil(lock, stop, [&] { return m_state->unsettled == 0; });
        std::vector<std::size_t> waiting;
        for (const auto& entry : m_state->queue)
            waiting.push_back(entry.row);
        waiting.insert(waiting.end(), m_state->inFlight.begin(), m_state->inFlight.end());
        return {std::move(m_state->settled), std::move(waiting)};
    }

private:
    static constexpr int kThreads = 4;

    struct Entry {
        std::size_t row;
        RecoveryFiles::FileHandle file;
    };

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Entry> queue;
        std::vector<std::size_t> inFlight;
        std::vector<Settled> settled;
        std::size_t unsettled = 0;
        bool closing = false;

        void serve()
        {
            std::unique_lock lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return closing || !queue.empty(); });
                if (queue.empty())
                    return;
                Entry entry = std::move(queue.front());
                queue.pop_front();
                inFlight.push_back(entry.row);
                lock.unlock();
                int error = flushToDrive(entry.file.descriptor());
                const int closeError = entry.file.close();
                if (error == 0)
                    error = closeError;
                lock.lock();
                inFlight.erase(std::find(inFlight.begin(), inFlight.end(), entry.row));
                settled.push_back({entry.row, error});
                --unsettled;
                changed.notify_all();
            }
        }
    };

    template <typename Done>
    bool waitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& stop, Done done)
    {
        // A Stop is a flag, not a notification: look at it every so often.
        while (!done()) {
            if (stop && stop())
                return false;
            m_state->changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    }

    std::shared_ptr<State> m_state;
};

}

RecoveryRun::Result RecoveryRun::run(const ProgressHandler& onProgress)
{
    const fs::path& destination = m_job.destination;
    std::error_code ignored;
    // Failures surface per find: with no folder every copy fails and is counted.
    fs::create_directories(destination, ignored);
    const RecoveryFiles::FileHandle destinationFolder = RecoveryFiles::openFolder(destination);
    // Layout folders by name, each entered once; an invalid handle means the find goes into the destination.
    std::map<std::string, RecoveryFiles::FileHandle> subfolders;
    // The layout folder each written row's file went to; empty for the destination itself.
    std::vector<std::string> rowFolders;

    Result result;
    std::optional<std::chrono::steady_clock::time_point> lastPublished;
    const auto total = static_cast<std::int64_t>(m_job.items.size());
    const std::function<bool()> stop = [this] { return isCancelled(); };
    auto report = [&](std::int64_t done, bool flushing) {
        if (onProgress)
            onProgress(RecoveryProgress {done, total, flushing});
    };

    CopyFlusher flusher;
    std::int64_t attempted = 0;
    for (std::int64_t position = 0; position < total; ++position, ++attempted) {
        if (isCancelled())
            break;
        const CarvedItem& item = m_job.items[static_cast<std::size_t>(position)];

        try {
            if (!m_job.reader)
                throw std::system_error(EBADF, std::generic_category(), "No source to copy from");
            if (!destinationFolder.isValid())
                throw std::system_error(ENOENT, std::generic_category(), "No destination folder");
            ByteReader& reader = *m_job.reader;
            const RecoveryFiles::FileHandle* folder = &destinationFolder;
            fs::path folderPath = destination;
            std::string subfolder = folderName(item, m_job.layout, reader);
            if (!subfolder.empty()) {
                auto [entry, added] = subfolders.try_emplace(subfolder);
                if (added)
                    entry->second = RecoveryFiles::openSubfolder(destinationFolder, subfolder);
                if (entry->second.isValid()) {
                    folder = &entry->second;
                    folderPath = destination / subfolder;
                } else {
                    subfolder.clear();
                }
            }
            std::string fallback = Namer::name(item.candidate, MediaMetadata {}, item.index);
            RecoveryFiles::CreatedFile created =
                RecoveryFiles::createUnique(*folder, folderPath, item.displayName, fallback);
            const std::int64_t length = std::max<std::int64_t>(item.candidate.length, 0);
            const std::int64_t copied =
                RecoveryFiles::copyRange(reader, item.candidate.offset, item.candidate.length, created.file);
            // The source ended before the find did (a card pulled out, an image cut short): an empty file
            // saved nothing, a shorter one is saved partly.
            if (copied == 0 && length > 0)
                throw std::runtime_error("The source ended before this file");

            RecoveryReportWriter::Row row {created.path.filename().string(), item, true, std::nullopt, {}};
            if (copied < length)
                row.copiedLength = copied;
            result.rows.push_back(std::move(row));
            rowFolders.push_back(subfolder);
            // Counted as written only once the drive has it; see the settling below.
            flusher.push(result.rows.size() - 1, std::move(created.file), stop);
        } catch (const std::exception& error) {
            // A partly written file stays: nothing this run made is ever removed.
            RecoveryReportWriter::Row row {item.displayName, item, false, std::nullopt, error.what()};
            result.rows.push_back(std::move(row));
            rowFolders.emplace_back();
        }

        auto now = m_clock();
        if (!lastPublished || now - *lastPublished > kProgressInterval || position == total - 1) {
            lastPublished = now;
            report(position + 1, false);
        }
    }

    report(attempted, true);
    // A stop that ended the copying has had its say; only one given while the drive is being waited for ends
    // the wait, so that a stop never costs the copies it let finish.
    const int stopsBeforeFlush = m_stopRequests.load();
    const std::function<bool()> stopWaiting = [this, stopsBeforeFlush] { return m_stopRequests.load() > stopsBeforeFlush; };
    auto failRow = [&](std::size_t index, const std::string& reason) {
        RecoveryReportWriter::Row& row = result.rows[index];
        if (!row.ok)
            return;
        row.ok = false;
        row.name = row.item.displayName;
        row.copiedLength.reset();
        row.failure = reason;
    };
    auto [settled, waiting] = flusher.drain(stopWaiting);
    for (const CopyFlusher::Settled& entry : settled) {
        if (entry.error != 0)
            failRow(entry.row, flushFailure(entry.error));
    }
    for (std::size_t index : waiting)
        failRow(index, std::string(kStoppedBeforeFlush));
    // A file's name lives in its folder: a folder that did not reach the drive may have lost every name in it.
    auto flushFolder = [&](const RecoveryFiles::FileHandle& folder, const std::string& name) {
        const int error = folder.isValid() ? flushToDrive(folder.descriptor()) : 0;
        if (error == 0)
            return;
        const std::string reason = std::string("Couldn't save the folder to the drive: ") + std::strerror(error);
        for (std::size_t index = 0; index < result.rows.size(); ++index) {
            // The destination holds the layout folders' names too.
            if (name.empty() || rowFolders[index] == name)
                failRow(index, reason);
        }
    };
    for (const auto& [name, folder] : subfolders)
        flushFolder(folder, name);
    flushFolder(destinationFolder, {});

    std::int64_t ok = 0;
    std::int64_t partial = 0;
    std::int64_t failed = 0;
    std::vector<fs::path> stills;
    for (std::size_t index = 0; index < result.rows.size(); ++index) {
        const RecoveryReportWriter::Row& row = result.rows[index];
        if (!row.ok) {
            ++failed;
            continue;
        }
        ++ok;
        if (row.copiedLength || row.item.candidate.confidence == Confidence::partial)
            ++partial;
        else if (!isMovie(row.item.candidate.type) && stills.size() < 3)
            stills.push_back(rowFolders[index].empty() ? destination / row.name
                                                       : destination / rowFolders[index] / row.name);
    }

    const RecoveryReportWriter::Outcome reports =
        RecoveryReportWriter::write(result.rows, m_job.sourceName, destination, Date::now());

    result.outcome.folder = destination;
    result.outcome.written = ok - partial;
    result.outcome.partial = partial;
    result.outcome.failed = failed;
    result.outcome.notAttempted = total - attempted;
    // No path rather than one to a file that is not there: the done screen offers no report to open then.
    if (reports.csvWritten)
        result.outcome.report = reports.csvPath;
    result.outcome.reportsFailed = (reports.textWritten ? 0 : 1) + (reports.csvWritten ? 0 : 1);
    result.outcome.layout = m_job.layout;
    result.outcome.stills = std::move(stills);
    return result;
}

}
