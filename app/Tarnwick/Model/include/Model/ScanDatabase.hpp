#pragma once

#include "Dispatch/SerialQueue.hpp"
#include "Log/Log.hpp"
#include "Model/SavedScan.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick {

/// The saved scans of one database file. Every statement runs on the object's own serial queue: writes
/// are queued and return at once, reads wait for the queue. Nothing is thrown or returned on failure;
/// failures go to the log, and a database that cannot be opened drops writes and reads back nothing.
class ScanDatabase {
public:
    using Clock = std::function<Date()>;

    /// "Scans.sqlite" in the "Tarnwick" folder of the user's data folder; without a data folder the
    /// database has no file at all.
    static std::unique_ptr<ScanDatabase> makeDefault();

    /// Queues the opening of `url` and then the removal of `legacyDirectory`. Returns at once.
    ScanDatabase(std::optional<std::filesystem::path> url, std::optional<std::filesystem::path> legacyDirectory,
                 Clock clock = &Date::now);
    ~ScanDatabase();
    ScanDatabase(const ScanDatabase&) = delete;
    ScanDatabase& operator=(const ScanDatabase&) = delete;

    const std::optional<std::filesystem::path>& url() const { return m_url; }

    /// Starts the key's record afresh: its old finds go and its counts restart at 0.
    void beginScan(const std::string& identityKey, const std::string& sourceName, std::int64_t sizeBytes,
                   std::vector<std::uint64_t> fingerprint);
    /// Inserts the finds, or replaces those whose index is already stored; one transaction per call.
    void append(std::vector<SavedItem> items, const std::string& identityKey);
    void upsert(std::vector<SavedItem> items, const std::string& identityKey);
    void updateProgress(const std::string& identityKey, std::int64_t bytesScanned);
    void finish(const std::string& identityKey, bool isComplete);
    void deleteScan(const std::string& identityKey);

    /// Every saved scan, newest first. Waits for the queue.
    std::vector<SavedScanMeta> allMeta();
    /// The key's scan with its fingerprint and finds; the item count is the number of finds loaded.
    std::optional<SavedScan> load(const std::string& identityKey);
    /// Returns once everything queued before the call has committed or rolled back.
    void flush();

private:
    enum class OpenOutcome { opened, damaged, unavailable };

    void open(const std::optional<std::filesystem::path>& legacyDirectory);
    OpenOutcome openAndMigrate();
    OpenOutcome checkTables();
    void close();

    sqlite3_stmt* statement(const std::string& sql);
    bool runScript(const char* sql);
    bool stepToEnd(sqlite3_stmt* statement);
    bool transaction(const std::function<bool()>& body);
    bool writeItems(const std::vector<SavedItem>& items, const std::string& identityKey);
    void logSqliteFailure(const char* what);

    std::optional<std::filesystem::path> m_url;
    Clock m_clock;
    Logger m_log;
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
    // Last; destroyed first, so queued work finishes while the members above still exist.
    SerialQueue m_queue;
};

}
