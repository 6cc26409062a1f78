#pragma once

#include "AppModel/RecoveryTypes.hpp"
#include "Model/CarvedItem.hpp"
#include "Model/RecoveryReportWriter.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class ByteReader;

/// File helpers of a recovery, reused by the Quick Look copies. Callable from any thread.
namespace RecoveryFiles {

/// Largest single read of a copy, so that a long video never needs more than one such buffer.
inline constexpr std::int64_t kCopyReadLength = 4'194'304;
/// Numbered names tried in one folder before a copy gives up.
inline constexpr std::int64_t kMaxUniqueAttempts = 100'000;

/// The destination folder's name for a source's display name: one safe path component. Path separators
/// (/ \ :) and control characters become "-", spaces and tabs are trimmed from both ends, and an empty
/// result, "." or ".." becomes "Recovered". Cut to 255 bytes at a character boundary.
std::string destinationFolderName(std::string_view sourceName);

/// The path itself when something exists there, else its nearest existing parent, stopping at the root.
std::filesystem::path existingAncestor(const std::filesystem::path& path);

/// "base_N.ext" for the name "base.ext"; a name without extension gets a trailing dot ("base_N.").
std::string numberedName(const std::string& name, std::int64_t number);

/// A file descriptor closed on destruction; an error of the close is ignored.
class FileHandle {
public:
    explicit FileHandle(int descriptor = -1) : m_descriptor(descriptor) { }
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) { }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int descriptor() const { return m_descriptor; }
    bool isValid() const { return m_descriptor >= 0; }
    /// Closes now; 0, or the close's error number (a write-back error some file systems only report here).
    int close();

private:
    int m_descriptor;
};

struct CreatedFile {
    FileHandle file;
    std::filesystem::path path;
};

/// Creates a new file in `folder` that did not exist before: `name`, else numberedName(name, 2, 3, …).
/// Never opens anything that is already there (links included). A name that cannot be created at all
/// (not a single component, too long, refused by the file system) gives way to `fallbackName` and its
/// numbered forms. Throws std::system_error when no file can be made.
CreatedFile createUnique(const std::filesystem::path& folder, const std::string& name,
                         const std::string& fallbackName);
/// As above, in the open folder `folder` whose path is `folderPath` (the path only names the result).
CreatedFile createUnique(const FileHandle& folder, const std::filesystem::path& folderPath, const std::string& name,
                         const std::string& fallbackName);

/// The folder at `path`, opened for the *at() calls; links on the way are followed (the user's own choice).
/// An invalid handle when it cannot be opened.
FileHandle openFolder(const std::filesystem::path& path);
/// The subfolder `name` of `parent`, made when missing and entered without following a link; an invalid
/// handle when that fails or something else is there.
FileHandle openSubfolder(const FileHandle& parent, const std::string& name);

/// Writes the reader's bytes [offset, offset + length) to `file` in reads of at most kCopyReadLength and
/// returns how many were written. A short read continues after what came back; an empty one ends the copy
/// early without error, so fewer than `length` bytes come back. Read errors propagate; write errors throw
/// std::system_error.
std::int64_t copyRange(ByteReader& reader, std::int64_t offset, std::int64_t length, const FileHandle& file);

/// copyRange() into a new file at `path` (for scratch copies the app owns); throws std::system_error when
/// anything, a link included, already has that name.
void copyOut(ByteReader& reader, std::int64_t offset, std::int64_t length, const std::filesystem::path& path);

}

/// One recovery: copies finds out of a reader into a destination folder, arranged by a layout, and writes
/// both reports. Runs on the thread that calls run(); only `cancel()` may be called from elsewhere.
class RecoveryRun {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    /// Finds handled so far and finds to handle, and whether the run waits for the drive to take the last
    /// copies; called from the running thread.
    using ProgressHandler = std::function<void(const RecoveryProgress&)>;

    struct Job {
        std::shared_ptr<ByteReader> reader;
        std::filesystem::path destination;
        std::vector<CarvedItem> items;
        RecoveryLayout layout = RecoveryLayout::byDate;
        std::string sourceName;
    };

    struct Result {
        RecoveryOutcome outcome;
        std::vector<RecoveryReportWriter::Row> rows;
    };

    /// Least time between two progress reports; the last find is always reported.
    static constexpr std::chrono::milliseconds kProgressInterval {100};
    /// Copies written but not yet flushed to the drive at most; the copying waits for the drive beyond it.
    static constexpr std::size_t kFlushWindow = 8;
    /// The reason given for a copy a Stop left unflushed.
    static constexpr std::string_view kStoppedBeforeFlush = "Stopped before the file was saved to the drive";

    explicit RecoveryRun(Job job, Clock clock = &std::chrono::steady_clock::now);

    /// Stops the run before its next find; the copies already made are still flushed to the drive. A stop
    /// while the run waits for that flush gives up waiting (those copies count as failed). Either way the run
    /// still writes its reports and ends normally.
    void cancel() { m_stopRequests.fetch_add(1); }
    bool isCancelled() const { return m_stopRequests.load() > 0; }

    Result run(const ProgressHandler& onProgress);

    /// The subfolder a find goes to in a layout; empty for none. May read the find's date through `reader`.
    static std::string folderName(const CarvedItem& item, RecoveryLayout layout, ByteReader& reader);

private:
    Job m_job;
    Clock m_clock;
    std::atomic<int> m_stopRequests {0};
};

}
