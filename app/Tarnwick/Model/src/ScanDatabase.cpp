/*
 * Keeps scan results in an SQLite file, and every touch of the database happens inside a task on
 * m_queue. The constructor queues open. Open creates the file, replaces it if SQLite calls it
 * damaged, drops and recreates tables of another schema version, checks the column layout and
 * deletes a legacy folder. Writes (beginScan, append, updateProgress, finish, deleteScan) are
 * queued without waiting. allMeta, load and the destructor use sync, and flush waits until the
 * queue is idle. Prepared statements are cached by SQL text in m_statements, and StatementUse
 * resets each one after use. If opening fails, m_db stays null, statement returns null, and every
 * later call does nothing beyond returning empty results.
 */
#include "Model/ScanDatabase.hpp"

#include <QStandardPaths>

#include <sqlite3.h>

#include <system_error>

namespace tarnwick {

namespace {

// Must equal the user_version stamped by kCreateTables. A file holding any other nonzero version
// has its tables dropped and remade, and rows are only read when their version column matches this
// value.
constexpr int kSchemaVersion = 2;
// Milliseconds SQLite retries a locked file before reporting it busy.
constexpr int kBusyTimeoutMs = 2000;

// Runs as one transaction so the tables and the user_version stamp appear together, and IF NOT
// EXISTS lets it run over tables already present. The (identity_key, idx) key is what the upsert's
// ON CONFLICT clause targets.
constexpr const char* kCreateTables =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS scans ("
    " identity_key TEXT PRIMARY KEY NOT NULL,"
    " source_name TEXT NOT NULL,"
    " size_bytes INTEGER NOT NULL,"
    " saved_at REAL NOT NULL,"
    " item_count INTEGER NOT NULL DEFAULT 0,"
    " bytes_scanned INTEGER NOT NULL DEFAULT 0,"
    " is_complete INTEGER NOT NULL DEFAULT 0,"
    " fingerprint BLOB,"
    " version INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS items ("
    " identity_key TEXT NOT NULL,"
    " idx INTEGER NOT NULL,"
    " byte_offset INTEGER NOT NULL,"
    " byte_length INTEGER NOT NULL,"
    " type TEXT NOT NULL,"
    " confidence TEXT NOT NULL,"
    " embedded INTEGER NOT NULL,"
    " display_name TEXT NOT NULL,"
    " content_hash TEXT,"
    " is_duplicate INTEGER NOT NULL,"
    " capture_date REAL,"
    " camera_model TEXT,"
    " enriched INTEGER NOT NULL,"
    " pixel_width INTEGER,"
    " pixel_height INTEGER,"
    " duration REAL,"
    " PRIMARY KEY(identity_key, idx)) WITHOUT ROWID;"
    "PRAGMA user_version = 2;"
    "COMMIT;";

// Used only when the stored user_version is nonzero and differs from kSchemaVersion.
constexpr const char* kDropTables = "DROP TABLE IF EXISTS items; DROP TABLE IF EXISTS scans;";

// This order fixes the column indexes decodeScan and load read: fingerprint is 7 and version is 8.
constexpr const char* kScanColumns =
    "identity_key, source_name, size_bytes, saved_at, item_count, bytes_scanned, is_complete, fingerprint, version";
// decodeItem reads by position in this list: idx is 0, type is 3, confidence is 4 and duration is
// 14.
constexpr const char* kItemColumns =
    "idx, byte_offset, byte_length, type, confidence, embedded, display_name, content_hash, is_duplicate,"
    " capture_date, camera_model, enriched, pixel_width, pixel_height, duration";

// Naming every column makes preparation fail when a table lacks one, which checkTables treats as a
// foreign schema.
const std::string kCheckScans = std::string("SELECT ") + kScanColumns + " FROM scans LIMIT 1";
const std::string kCheckItems = std::string("SELECT ") + kItemColumns + " FROM items LIMIT 1";
// Newest saved scan first, and rows stamped with another version are left out.
const std::string kSelectAllScans =
    std::string("SELECT ") + kScanColumns + " FROM scans WHERE version = ?1 ORDER BY saved_at DESC";
const std::string kSelectScan =
    std::string("SELECT ") + kScanColumns + " FROM scans WHERE identity_key = ?1 AND version = ?2";
const std::string kSelectItems =
    std::string("SELECT ") + kItemColumns + " FROM items WHERE identity_key = ?1 ORDER BY idx";

constexpr const char* kUserVersion = "PRAGMA user_version";
constexpr const char* kDeleteItems = "DELETE FROM items WHERE identity_key = ?1";
constexpr const char* kDeleteScan = "DELETE FROM scans WHERE identity_key = ?1";
constexpr const char* kBeginScan =
    "INSERT OR REPLACE INTO scans (identity_key, source_name, size_bytes, saved_at, item_count, bytes_scanned,"
    " is_complete, fingerprint, version) VALUES (?1, ?2, ?3, ?4, 0, 0, 0, ?5, ?6)";
// Lets writeItems tell a new index from a rewrite before upserting, so only new rows are added to
// item_count.
constexpr const char* kItemExists = "SELECT 1 FROM items WHERE identity_key = ?1 AND idx = ?2";
// A repeated (identity_key, idx) overwrites every non-key column, so sending an item again
// replaces it instead of failing on the key.
constexpr const char* kUpsertItem =
    "INSERT INTO items (identity_key, idx, byte_offset, byte_length, type, confidence, embedded, display_name,"
    " content_hash, is_duplicate, capture_date, camera_model, enriched, pixel_width, pixel_height, duration)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"
    " ON CONFLICT(identity_key, idx) DO UPDATE SET byte_offset = excluded.byte_offset,"
    " byte_length = excluded.byte_length, type = excluded.type, confidence = excluded.confidence,"
    " embedded = excluded.embedded, display_name = excluded.display_name, content_hash = excluded.content_hash,"
    " is_duplicate = excluded.is_duplicate, capture_date = excluded.capture_date,"
    " camera_model = excluded.camera_model, enriched = excluded.enriched, pixel_width = excluded.pixel_width,"
    " pixel_height = excluded.pixel_height, duration = excluded.duration";
// Counting a scan's rows would make every batch slower as the scan grows; batches add what they inserted.
constexpr const char* kAddToItemCount = "UPDATE scans SET item_count = item_count + ?2 WHERE identity_key = ?1";
constexpr const char* kUpdateProgress = "UPDATE scans SET bytes_scanned = ?2 WHERE identity_key = ?1";
// Replaces the running total kept by batches with an exact count and stamps the finishing time.
constexpr const char* kFinish =
    "UPDATE scans SET item_count = (SELECT COUNT(*) FROM items WHERE identity_key = ?1), saved_at = ?2,"
    " is_complete = ?3 WHERE identity_key = ?1";

// Resets and clears a statement however its use ends.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) { }
    // Resetting returns the cached statement to its start so it can run again. Clearing bindings
    // keeps this use's values from reaching the next one. A null statement is ignored.
    ~StatementUse()
    {
        if (!m_statement)
            return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    // Copying is removed so each statement is reset once, by the one guard that owns the use.
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_statement;
};

void bindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporary strings.
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bindOptionalText(sqlite3_stmt* statement, int index, const std::optional<std::string>& text)
{
    if (text)
        bindText(statement, index, *text);
    else
        sqlite3_bind_null(statement, index);
}

void bindOptionalInt(sqlite3_stmt* statement, int index, const std::optional<std::int64_t>& value)
{
    if (value)
        sqlite3_bind_int64(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

void bindOptionalReal(sqlite3_stmt* statement, int index, const std::optional<double>& value)
{
    if (value)
        sqlite3_bind_double(statement, index, *value);
    else
        sqlite3_bind_null(statement, index);
}

void bindFingerprint(sqlite3_stmt* statement, int index, const std::vector<std::uint64_t>& fingerprint)
{
    // A null pointer would bind NULL; an empty fingerprint is stored as a zero-length blob.
    if (fingerprint.empty()) {
        sqlite3_bind_zeroblob(statement, index, 0);
        return;
    }
    // Each hash is packed into 8 bytes, least significant first. For example, 0x0102 becomes 02 01
    // 00 00 00 00 00 00.
    std::vector<std::uint8_t> packed;
    packed.reserve(fingerprint.size() * 8);
    for (std::uint64_t hash : fingerprint) {
        for (int shift = 0; shift < 64; shift += 8)
            packed.push_back(static_cast<std::uint8_t>(hash >> shift));
    }
    sqlite3_bind_blob64(statement, index, packed.data(), packed.size(), SQLITE_TRANSIENT);
}

// Reverses bindFingerprint. Byte 7 of each group is shifted in first, so byte 0 ends lowest. NULL
// or empty blobs give no hashes, and a trailing group shorter than 8 bytes is dropped.
std::vector<std::uint64_t> unpackFingerprint(sqlite3_stmt* statement, int column)
{
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
    int length = sqlite3_column_bytes(statement, column);
    std::vector<std::uint64_t> hashes;
    if (!bytes || length <= 0)
        return hashes;
    for (int group = 0; group + 8 <= length; group += 8) {
        std::uint64_t hash = 0;
        for (int i = 7; i >= 0; --i)
            hash = (hash << 8) | bytes[group + i];
        hashes.push_back(hash);
    }
    return hashes;
}

bool isNull(sqlite3_stmt* statement, int column) { return sqlite3_column_type(statement, column) == SQLITE_NULL; }

std::string columnText(sqlite3_stmt* statement, int column)
{
    // The byte count is read after the text pointer so the length matches the UTF-8 text, and NUL
    // bytes inside it are kept. NULL reads as an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text)
        return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::optional<std::string> optionalText(sqlite3_stmt* statement, int column)
{
    if (isNull(statement, column))
        return std::nullopt;
    return columnText(statement, column);
}

std::optional<std::int64_t> optionalInt(sqlite3_stmt* statement, int column)
{
    if (isNull(statement, column))
        return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

std::optional<double> optionalReal(sqlite3_stmt* statement, int column)
{
    if (isNull(statement, column))
        return std::nullopt;
    return sqlite3_column_double(statement, column);
}

// Leaves the fingerprint in column 7 to callers that want it; load unpacks it separately. saved_at
// is read as seconds into Date.
SavedScanMeta decodeScan(sqlite3_stmt* statement)
{
    SavedScanMeta meta;
    meta.identityKey = columnText(statement, 0);
    meta.sourceName = columnText(statement, 1);
    meta.sizeBytes = sqlite3_column_int64(statement, 2);
    meta.savedAt = Date{sqlite3_column_double(statement, 3)};
    meta.itemCount = sqlite3_column_int64(statement, 4);
    meta.bytesScanned = sqlite3_column_int64(statement, 5);
    meta.isComplete = sqlite3_column_int64(statement, 6) != 0;
    meta.version = sqlite3_column_int(statement, 8);
    return meta;
}

// Returns nothing when type or confidence is NULL or is not a known raw value. load then skips
// that row rather than failing the whole scan.
std::optional<SavedItem> decodeItem(sqlite3_stmt* statement)
{
    if (isNull(statement, 3) || isNull(statement, 4))
        return std::nullopt;
    auto type = fromRawValue<CarvedType>(columnText(statement, 3));
    auto confidence = fromRawValue<Confidence>(columnText(statement, 4));
    if (!type || !confidence)
        return std::nullopt;
    SavedItem item;
    item.index = sqlite3_column_int64(statement, 0);
    item.candidate.offset = sqlite3_column_int64(statement, 1);
    item.candidate.length = sqlite3_column_int64(statement, 2);
    item.candidate.type = *type;
    item.candidate.confidence = *confidence;
    item.candidate.isEmbeddedThumbnail = sqlite3_column_int64(statement, 5) != 0;
    item.displayName = columnText(statement, 6);
    item.contentHash = optionalText(statement, 7);
    item.isDuplicate = sqlite3_column_int64(statement, 8) != 0;
    if (auto seconds = optionalReal(statement, 9))
        item.captureDate = Date{*seconds};
    item.cameraModel = optionalText(statement, 10);
    item.enriched = sqlite3_column_int64(statement, 11) != 0;
    item.pixelWidth = optionalInt(statement, 12);
    item.pixelHeight = optionalInt(statement, 13);
    item.durationSeconds = optionalReal(statement, 14);
    return item;
}

bool saysDamaged(int resultCode)
{
    // Masks an extended code down to its primary code. For example, SQLITE_CORRUPT_VTAB (267) &
    // 0xff gives 11, which is SQLITE_CORRUPT.
    int primary = resultCode & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// symlink_status means a symlink at the path is removed itself rather than followed. Status errors
// and missing paths are ignored.
void removeUnlessDirectory(const std::filesystem::path& path)
{
    std::error_code error;
    auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return;
    std::filesystem::remove(path, error);
}

}

// With no writable data location, the store gets no file and no legacy folder, so nothing is
// saved. Otherwise the file is Tarnwick/Scans.sqlite under that location, and Tarnwick/Scans is
// the legacy folder to delete; open creates the Tarnwick folder.
std::unique_ptr<ScanDatabase> ScanDatabase::makeDefault()
{
    QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataFolder.isEmpty())
        return std::make_unique<ScanDatabase>(std::nullopt, std::nullopt);
    std::filesystem::path base = dataFolder.toStdString();
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    std::filesystem::path folder = base / "Tarnwick";
    return std::make_unique<ScanDatabase>(folder / "Scans.sqlite", folder / "Scans");
}

ScanDatabase::ScanDatabase(std::optional<std::filesystem::path> url,
                           std::optional<std::filesystem::path> legacyDirectory, Clock clock)
    : m_url(std::move(url))
    , m_clock(std::move(clock))
    , m_log("app.tarnwick", "ScanStore")
    , m_queue("app.tarnwick.ScanDatabase")
{
    // Opening happens in a queued task, so the constructor does not wait for the file.
    m_queue.async([this, legacyDirectory = std::move(legacyDirectory)] { open(legacyDirectory); });
}

ScanDatabase::~ScanDatabase()
{
    // close runs as a queued task so statements are finalised and the handle closed inside
    // m_queue, like every other access.
    m_queue.sync([this] { close(); });
}

// A damaged file is deleted and opened once more. Any other failure closes the handle, leaving
// m_db null. The legacy folder is removed whether or not the database opened.
void ScanDatabase::open(const std::optional<std::filesystem::path>& legacyDirectory)
{
    if (m_url) {
        std::error_code ignored;
        std::filesystem::create_directories(m_url->parent_path(), ignored);
        OpenOutcome outcome = openAndMigrate();
        if (outcome == OpenOutcome::damaged) {
            m_log.error("Scan database unusable; recreating: " + m_url->string());
            close();
            // The WAL and shared-memory companions are removed with the main file so the new file
            // starts without the old log.
            for (const char* suffix : {"", "-wal", "-shm"})
                removeUnlessDirectory(m_url->string() + suffix);
            outcome = openAndMigrate();
        }
        // A busy, full or failing disk is not a damaged file: the saved scans stay for a later run.
        if (outcome != OpenOutcome::opened) {
            m_log.error("Scan database could not be opened; scan results won't be saved");
            close();
        }
    }
    if (!legacyDirectory)
        return;
    std::error_code error;
    // symlink_status lets a dangling link at the legacy path still be found and removed.
    if (std::filesystem::exists(std::filesystem::symlink_status(*legacyDirectory, error)))
        std::filesystem::remove_all(*legacyDirectory, error);
}

// A new file reads user_version 0 and just gets its tables created. Any other mismatched version
// has its tables dropped first. Failures count as damaged when SQLite reports a non-database or
// corrupt file, and as unavailable otherwise.
ScanDatabase::OpenOutcome ScanDatabase::openAndMigrate()
{
    int rc = sqlite3_open_v2(m_url->c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK || !m_db) {
        logSqliteFailure("sqlite open failed: ");
        return saysDamaged(rc) ? OpenOutcome::damaged : OpenOutcome::unavailable;
    }
    auto failure = [this] {
        return saysDamaged(sqlite3_extended_errcode(m_db)) ? OpenOutcome::damaged : OpenOutcome::unavailable;
    };

    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (!runScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"))
        return failure();

    std::int64_t userVersion = 0;
    {
        sqlite3_stmt* query = statement(kUserVersion);
        if (!query)
            return failure();
        StatementUse use(query);
        int step = sqlite3_step(query);
        if (step != SQLITE_ROW) {
            if (step != SQLITE_DONE)
                logSqliteFailure("sqlite step failed: ");
            return failure();
        }
        userVersion = sqlite3_column_int64(query, 0);
    }

    // kCreateTables never stamps a negative version, so one is treated as a damaged file.
    if (userVersion < 0)
        return OpenOutcome::damaged;
    if (userVersion != kSchemaVersion) {
        // Another version's tables are emptied, not converted; a plain error here means a table of that
        // name that cannot be dropped or made, which only a fresh file mends.
        if (userVersion != 0 && !runScript(kDropTables))
            return sqlite3_errcode(m_db) == SQLITE_ERROR ? OpenOutcome::damaged : failure();
        if (!runScript(kCreateTables)) {
            OpenOutcome outcome = sqlite3_errcode(m_db) == SQLITE_ERROR ? OpenOutcome::damaged : failure();
            // kCreateTables begins its own transaction, and a failure partway leaves it open, so
            // it is rolled back here.
            runScript("ROLLBACK");
            return outcome;
        }
    }
    return checkTables();
}

ScanDatabase::OpenOutcome ScanDatabase::checkTables()
{
    // Naming every column, and preparing the upsert (which needs the primary key), tells tables of another
    // shape from ours: such a schema fails to prepare.
    for (const std::string& sql : {kCheckScans, kCheckItems, std::string(kUpsertItem)}) {
        // Preparing with m_db null yields SQLITE_ERROR below, which is classed as damaged.
        sqlite3_stmt* check = statement(sql);
        if (!check) {
            int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_ERROR;
            return (code == SQLITE_ERROR || saysDamaged(code)) ? OpenOutcome::damaged : OpenOutcome::unavailable;
        }
        // The upsert is only prepared, because stepping it would write a row.
        if (sql == kUpsertItem)
            continue;
        StatementUse use(check);
        int step;
        // Stepping each check reads the tables. Read errors that preparation alone does not meet
        // surface here.
        while ((step = sqlite3_step(check)) == SQLITE_ROW) { }
        if (step != SQLITE_DONE) {
            logSqliteFailure("sqlite step failed: ");
            return saysDamaged(sqlite3_extended_errcode(m_db)) ? OpenOutcome::damaged : OpenOutcome::unavailable;
        }
    }
    return OpenOutcome::opened;
}

// Every cached statement is finalised before the handle closes. A second call with nothing open
// does nothing.
void ScanDatabase::close()
{
    for (auto& [sql, prepared] : m_statements)
        sqlite3_finalize(prepared);
    m_statements.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void ScanDatabase::logSqliteFailure(const char* what)
{
    std::string message = what;
    const char* sqliteMessage = m_db ? sqlite3_errmsg(m_db) : nullptr;
    message += sqliteMessage ? sqliteMessage : "no database";
    m_log.error(message);
}

// Statements are cached by their exact SQL text and are owned by m_statements until close
// finalises them. Returns null when no database is open or preparation fails, after logging the
// reason.
sqlite3_stmt* ScanDatabase::statement(const std::string& sql)
{
    if (!m_db)
        return nullptr;
    if (auto found = m_statements.find(sql); found != m_statements.end())
        return found->second;
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK
        || !prepared) {
        sqlite3_finalize(prepared);
        logSqliteFailure("sqlite prepare failed: ");
        return nullptr;
    }
    m_statements.emplace(sql, prepared);
    return prepared;
}

// sqlite3_exec runs each statement in turn. When one fails, those before it stay applied, so
// multi-statement scripts such as kCreateTables wrap themselves in a transaction.
bool ScanDatabase::runScript(const char* sql)
{
    if (!m_db)
        return false;
    char* message = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return true;
    m_log.error(std::string("sqlite exec failed: ") + (message ? message : "rc " + std::to_string(rc)));
    sqlite3_free(message);
    return false;
}

bool ScanDatabase::stepToEnd(sqlite3_stmt* prepared)
{
    // A null statement counts as failure, so callers can pass statement()'s result straight in.
    if (!prepared)
        return false;
    int step;
    while ((step = sqlite3_step(prepared)) == SQLITE_ROW) { }
    if (step == SQLITE_DONE)
        return true;
    logSqliteFailure("sqlite step failed: ");
    return false;
}

bool ScanDatabase::transaction(const std::function<bool()>& body)
{
    if (!m_db)
        return false;
    // BEGIN IMMEDIATE takes the write lock at the start, so a busy database fails here, after the
    // busy timeout, and never halfway through the body. A false body or a failed COMMIT rolls
    // back.
    if (!runScript("BEGIN IMMEDIATE"))
        return false;
    if (body() && runScript("COMMIT"))
        return true;
    runScript("ROLLBACK");
    return false;
}

// Callers run this inside transaction, so the existence checks, the upserts and the final count
// add commit or roll back together. For example, with items 3 and 4 where 3 is already stored,
// both rows are written and item_count grows by 1.
bool ScanDatabase::writeItems(const std::vector<SavedItem>& items, const std::string& identityKey)
{
    std::int64_t inserted = 0;
    for (const SavedItem& item : items) {
        sqlite3_stmt* exists = statement(kItemExists);
        if (!exists)
            return false;
        bool isNew;
        {
            StatementUse use(exists);
            bindText(exists, 1, identityKey);
            sqlite3_bind_int64(exists, 2, item.index);
            int step = sqlite3_step(exists);
            if (step != SQLITE_ROW && step != SQLITE_DONE) {
                logSqliteFailure("sqlite step failed: ");
                return false;
            }
            isNew = step == SQLITE_DONE;
        }

        sqlite3_stmt* upsert = statement(kUpsertItem);
        if (!upsert)
            return false;
        StatementUse use(upsert);
        bindText(upsert, 1, identityKey);
        sqlite3_bind_int64(upsert, 2, item.index);
        sqlite3_bind_int64(upsert, 3, item.candidate.offset);
        sqlite3_bind_int64(upsert, 4, item.candidate.length);
        // The enum is stored as its raw text, which decodeItem turns back with fromRawValue.
        bindText(upsert, 5, std::string(rawValue(item.candidate.type)));
        bindText(upsert, 6, std::string(rawValue(item.candidate.confidence)));
        sqlite3_bind_int(upsert, 7, item.candidate.isEmbeddedThumbnail ? 1 : 0);
        bindText(upsert, 8, item.displayName);
        bindOptionalText(upsert, 9, item.contentHash);
        sqlite3_bind_int(upsert, 10, item.isDuplicate ? 1 : 0);
        // Capture dates are stored as seconds since the Date reference, matching how decodeItem
        // rebuilds them.
        bindOptionalReal(upsert, 11,
                         item.captureDate ? std::optional<double>(item.captureDate->sinceReference) : std::nullopt);
        bindOptionalText(upsert, 12, item.cameraModel);
        sqlite3_bind_int(upsert, 13, item.enriched ? 1 : 0);
        bindOptionalInt(upsert, 14, item.pixelWidth);
        bindOptionalInt(upsert, 15, item.pixelHeight);
        bindOptionalReal(upsert, 16, item.durationSeconds);
        if (!stepToEnd(upsert))
            return false;
        if (isNew)
            ++inserted;
    }

    sqlite3_stmt* count = statement(kAddToItemCount);
    if (!count)
        return false;
    StatementUse use(count);
    bindText(count, 1, identityKey);
    sqlite3_bind_int64(count, 2, inserted);
    return stepToEnd(count);
}

void ScanDatabase::beginScan(const std::string& identityKey, const std::string& sourceName, std::int64_t sizeBytes,
                             std::vector<std::uint64_t> fingerprint)
{
    // The time is read when the call is made, not when the queued task runs.
    Date now = m_clock();
    m_queue.async([this, identityKey, sourceName, sizeBytes, fingerprint = std::move(fingerprint), now] {
        // Deleting the old items and replacing the scans row with zero counts, an incomplete state
        // and the new fingerprint happen in one transaction. A restarted scan therefore never
        // shows a mix of old and new rows.
        transaction([&] {
            sqlite3_stmt* deleteItems = statement(kDeleteItems);
            if (!deleteItems)
                return false;
            {
                StatementUse use(deleteItems);
                bindText(deleteItems, 1, identityKey);
                if (!stepToEnd(deleteItems))
                    return false;
            }
            sqlite3_stmt* insert = statement(kBeginScan);
            if (!insert)
                return false;
            StatementUse use(insert);
            bindText(insert, 1, identityKey);
            bindText(insert, 2, sourceName);
            sqlite3_bind_int64(insert, 3, sizeBytes);
            sqlite3_bind_double(insert, 4, now.sinceReference);
            bindFingerprint(insert, 5, fingerprint);
            sqlite3_bind_int(insert, 6, kSchemaVersion);
            return stepToEnd(insert);
        });
    });
}

void ScanDatabase::append(std::vector<SavedItem> items, const std::string& identityKey)
{
    // An empty batch queues no task and leaves item_count alone.
    if (items.empty())
        return;
    m_queue.async([this, items = std::move(items), identityKey] {
        transaction([&] { return writeItems(items, identityKey); });
    });
}

void ScanDatabase::upsert(std::vector<SavedItem> items, const std::string& identityKey)
{
    // Shares append's path, since writeItems already overwrites items whose index exists.
    append(std::move(items), identityKey);
}

void ScanDatabase::updateProgress(const std::string& identityKey, std::int64_t bytesScanned)
{
    // A single UPDATE with no explicit transaction. If the scans row is missing, nothing changes,
    // and failures are only logged.
    m_queue.async([this, identityKey, bytesScanned] {
        sqlite3_stmt* update = statement(kUpdateProgress);
        if (!update)
            return;
        StatementUse use(update);
        bindText(update, 1, identityKey);
        sqlite3_bind_int64(update, 2, bytesScanned);
        stepToEnd(update);
    });
}

void ScanDatabase::finish(const std::string& identityKey, bool isComplete)
{
    Date now = m_clock();
    // If the recount fails, the stored item_count keeps the total added by the batches.
    m_queue.async([this, identityKey, isComplete, now] {
        sqlite3_stmt* update = statement(kFinish);
        if (!update)
            return;
        StatementUse use(update);
        bindText(update, 1, identityKey);
        sqlite3_bind_double(update, 2, now.sinceReference);
        sqlite3_bind_int(update, 3, isComplete ? 1 : 0);
        stepToEnd(update);
    });
}

void ScanDatabase::deleteScan(const std::string& identityKey)
{
    m_queue.async([this, identityKey] {
        // Both deletes run in one transaction, so items are never left without their scans row or
        // the reverse.
        transaction([&] {
            for (const char* sql : {kDeleteItems, kDeleteScan}) {
                sqlite3_stmt* remove = statement(sql);
                if (!remove)
                    return false;
                StatementUse use(remove);
                bindText(remove, 1, identityKey);
                if (!stepToEnd(remove))
                    return false;
            }
            return true;
        });
    });
}

std::vector<SavedScanMeta> ScanDatabase::allMeta()
{
    // sync hands back the task's result, so the caller gets the rows once the query has run. A
    // step failure is logged, and the rows read so far are returned, possibly none.
    return m_queue.sync([this] {
        std::vector<SavedScanMeta> result;
        sqlite3_stmt* query = statement(kSelectAllScans);
        if (!query)
            return result;
        StatementUse use(query);
        sqlite3_bind_int(query, 1, kSchemaVersion);
        int step;
        while ((step = sqlite3_step(query)) == SQLITE_ROW)
            result.push_back(decodeScan(query));
        if (step != SQLITE_DONE)
            logSqliteFailure("sqlite step failed: ");
        return result;
    });
}

std::optional<SavedScan> ScanDatabase::load(const std::string& identityKey)
{
    // Capturing identityKey by reference relies on sync returning only after the task has used it.
    return m_queue.sync([this, &identityKey]() -> std::optional<SavedScan> {
        std::optional<SavedScan> scan;
        {
            sqlite3_stmt* query = statement(kSelectScan);
            if (!query)
                return std::nullopt;
            StatementUse use(query);
            bindText(query, 1, identityKey);
            sqlite3_bind_int(query, 2, kSchemaVersion);
            // Only the first matching row is read, since identity_key is the primary key.
            int step = sqlite3_step(query);
            if (step == SQLITE_ROW)
                scan = SavedScan{decodeScan(query), unpackFingerprint(query, 7), {}};
            else if (step != SQLITE_DONE)
                logSqliteFailure("sqlite step failed: ");
        }
        if (!scan)
            return std::nullopt;

        // The scan query's guard has already reset that statement when its block ended, before the
        // items query starts.
        sqlite3_stmt* query = statement(kSelectItems);
        if (!query)
            return std::nullopt;
        StatementUse use(query);
        bindText(query, 1, identityKey);
        int step;
        while ((step = sqlite3_step(query)) == SQLITE_ROW) {
            // Rows decodeItem rejects are skipped, so fewer items can come back than were stored.
            if (auto item = decodeItem(query))
                scan->items.push_back(std::move(*item));
        }
        if (step != SQLITE_DONE) {
            logSqliteFailure("sqlite step failed: ");
            return std::nullopt;
        }
        // itemCount is replaced by the number of items actually loaded, which can be below the
        // stored count.
        scan->meta.itemCount = static_cast<std::int64_t>(scan->items.size());
        return scan;
    });
}

void ScanDatabase::flush()
{
    // Waits until m_queue is idle, so writes queued earlier have run before this returns.
    m_queue.waitUntilIdle();
}

}
