/*
 * Tests ScanDatabase, a SQLite store of scans and their carved items, both through its own calls
 * and by reading the file over a second sqlite3 connection. Each fixture test gets a temporary
 * folder, a capture of every logged message, and a clock that moves 10 seconds per call from
 * 700,000,000, so stamps are predictable: the first is 700,000,010, the third 700,000,030. The
 * database is flushed before the test's own connection reads the file. The cases cover schema
 * creation, field round trips, ordering, upsert, undecodable rows, running without a file,
 * migration by user_version, recreation of unusable files, locked files and a crash between
 * batches.
 */
#include "Model/ScanDatabase.hpp"
#include "Model/ScanStore.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace scan_database_tests {

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

using test::TempFolder;

// Replaces the global log sink for the life of the fixture and clears it again in the destructor.
// The mutex guards the list against sink calls arriving on other threads.
class LogCapture {
public:
    LogCapture()
    {
        Log::setSink([this](const Log::Record& record) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(record.message);
        });
    }
    ~LogCapture() { Log::setSink({}); }
    // Returns a copy taken under the lock, so callers can iterate without holding it.
    std::vector<std::string> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    bool contains(const std::string& prefix)
    {
        for (const auto& message : messages()) {
            // rfind starting at position 0 only matches at the start, which makes this a prefix
            // test.
            if (message.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// The test's own connection, to see what the database left in the file.
class Sql {
public:
    // sqlite3_open creates the file if it is missing, which the table-shape test relies on to
    // build its own files.
    explicit Sql(const fs::path& path) { sqlite3_open(path.c_str(), &m_db); }
    ~Sql() { sqlite3_close(m_db); }
    void exec(const std::string& sql)
    {
        char* message = nullptr;
        int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
        // A failed ASSERT here returns from exec only, but the test is still marked failed.
        ASSERT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql;
    }
    std::int64_t integer(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        // Two distinct sentinels, -999 for a query that fails to prepare and -998 for one that
        // returns no row, so a broken query is never read as a real count.
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return -999;
        std::int64_t value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -998;
        sqlite3_finalize(statement);
        return value;
    }
    std::string text(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
        std::string value;
        // Yields "" when the query fails, returns no row or returns NULL, so an empty result does
        // not tell these cases apart.
        if (statement && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    }
    bool hasTable(const std::string& name)
    {
        // True only when exactly one table of that name exists.
        return integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'") == 1;
    }

private:
    sqlite3* m_db = nullptr;
};

// The comma and curly quotes in the name test how text is stored, and the quarter second in the
// capture date checks that sub-second precision survives.
SavedItem fullItem(std::int64_t index)
{
    SavedItem item;
    item.candidate = CarvedCandidate{index * 1000, 50'000 + index, CarvedType::nef, Confidence::partial, true};
    item.index = index;
    item.displayName = "DSC_" + std::to_string(index) + ", “copy”.nef";
    item.contentHash = "0123456789abcdef";
    item.isDuplicate = true;
    item.captureDate = Date::fromUnixSeconds(1'717'423'500.25);
    item.cameraModel = "NIKON D850";
    item.enriched = true;
    item.pixelWidth = 8256;
    item.pixelHeight = 5504;
    item.durationSeconds = 12.75;
    return item;
}

// Optional fields stay at their defaults, so a round trip shows that absent values come back
// absent.
SavedItem bareItem(std::int64_t index)
{
    SavedItem item;
    item.candidate = CarvedCandidate{index * 512, 2048, CarvedType::jpeg, Confidence::intact, false};
    item.index = index;
    item.displayName = "IMG_" + std::to_string(index) + ".jpeg";
    return item;
}

// Indexes run from first to first + count - 1; for example, batch(257, 256) gives 257 through 512.
std::vector<SavedItem> batch(std::int64_t first, std::int64_t count)
{
    std::vector<SavedItem> items;
    for (std::int64_t i = first; i < first + count; ++i)
        items.push_back(bareItem(i));
    return items;
}

class ScanDatabaseTest : public ::testing::Test {
protected:
    fs::path file() const { return m_folder.path() / "Tarnwick" / "Scans.sqlite"; }
    std::unique_ptr<ScanDatabase> openDatabase()
    {
        // Each call advances the shared m_now by 10, so successive saves are stamped 700,000,010,
        // 700,000,020 and so on.
        return std::make_unique<ScanDatabase>(file(), m_folder.path() / "Tarnwick" / "Scans",
                                              [this] { return Date{m_now += 10}; });
    }
    void writeFile(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    TempFolder m_folder;
    LogCapture m_log;
    double m_now = 700'000'000;
};

TEST_F(ScanDatabaseTest, NewFileGetsTablesWalAndVersionTwo)
{
    auto database = openDatabase();
    database->flush();
    Sql sql(file());
    // A new file must have user_version 2, WAL journaling, both tables with exactly one of them
    // WITHOUT ROWID, and nothing logged.
    EXPECT_EQ(sql.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(sql.text("PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(sql.hasTable("scans"));
    EXPECT_TRUE(sql.hasTable("items"));
    EXPECT_EQ(sql.integer("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%WITHOUT ROWID%'"), 1);
    EXPECT_TRUE(m_log.messages().empty());
}

TEST_F(ScanDatabaseTest, RoundTripsEveryFieldIncludingAbsentOnes)
{
    // The multiplication wraps modulo 2^64: i = 0 gives a value with the top bit set and i = 1
    // gives 2, so the full unsigned range round-trips.
    std::vector<std::uint64_t> fingerprint;
    for (std::uint64_t i = 0; i < 16; ++i)
        fingerprint.push_back(0x8000000000000001ull * (i + 1));
    {
        auto database = openDatabase();
        // This beginScan takes the first tick, 700,000,010; the second beginScan takes
        // 700,000,020.
        database->beginScan("dev|Reader|SD|64", "Untitled, card", 64'000'000'000, fingerprint);
        database->append({fullItem(1), bareItem(2)}, "dev|Reader|SD|64");
        database->updateProgress("dev|Reader|SD|64", 1'234'567);
        database->beginScan("img|/tmp/a.img|5", "a.img", 5, {});
        database->flush();
    }
    auto database = openDatabase();
    auto scan = database->load("dev|Reader|SD|64");
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->fingerprint, fingerprint);
    ASSERT_EQ(scan->items.size(), 2u);
    EXPECT_EQ(scan->items[0], fullItem(1));
    EXPECT_EQ(scan->items[1], bareItem(2));
    // savedAt stays at the first tick despite the later append and progress update; the item count
    // is 2, the progress is 1,234,567 and the scan is not complete.
    SavedScanMeta expected{2, "dev|Reader|SD|64", "Untitled, card", 64'000'000'000, Date{700'000'010}, 2,
                           1'234'567, false};
    EXPECT_EQ(scan->meta, expected);

    auto image = database->load("img|/tmp/a.img|5");
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(image->fingerprint.empty());
    EXPECT_TRUE(image->items.empty());
    EXPECT_FALSE(database->load("img|/tmp/missing|5").has_value());

    database->flush();
    Sql sql(file());
    // An empty fingerprint is stored as an empty blob, not NULL; 16 values at 8 bytes each give
    // 128 bytes.
    EXPECT_EQ(sql.text("SELECT typeof(fingerprint) FROM scans WHERE identity_key = 'img|/tmp/a.img|5'"), "blob");
    EXPECT_EQ(sql.integer("SELECT length(fingerprint) FROM scans WHERE identity_key LIKE 'dev|%'"), 128);
    // Seconds since 2001-01-01 UTC, as stored by other tools reading the file.
    EXPECT_EQ(sql.text("SELECT datetime(capture_date + 978307200, 'unixepoch') FROM items WHERE idx = 1"),
              "2024-06-03 14:05:00");
    // An absent camera model is stored as SQL NULL rather than an empty string.
    EXPECT_EQ(sql.text("SELECT typeof(camera_model) FROM items WHERE idx = 2"), "null");
}

TEST_F(ScanDatabaseTest, AllMetaIsNewestFirstAndFinishRecounts)
{
    auto database = openDatabase();
    database->beginScan("a", "A", 1, {});
    database->beginScan("b", "B", 2, {});
    database->append(batch(1, 3), "a");
    // The ticks run a = 10, b = 20 and finish = 30; append takes no tick, so the finished scan "a"
    // is newest and sorts first.
    database->finish("a", true);
    auto metas = database->allMeta();
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].identityKey, "a");
    EXPECT_TRUE(metas[0].isComplete);
    EXPECT_EQ(metas[0].itemCount, 3);
    // finish moves savedAt to its own tick, 700,000,030.
    EXPECT_EQ(metas[0].savedAt, Date{700'000'030});
    EXPECT_EQ(metas[1].identityKey, "b");
    EXPECT_FALSE(metas[1].isComplete);
}

TEST_F(ScanDatabaseTest, UpsertReplacesRowsAndItemCountCountsRows)
{
    auto database = openDatabase();
    database->beginScan("k", "card", 100, {1, 2});
    database->append(batch(1, 3), "k");
    SavedItem changed = fullItem(2);
    database->upsert({changed, bareItem(4)}, "k");
    database->append({}, "k");
    auto metas = database->allMeta();
    ASSERT_EQ(metas.size(), 1u);
    // Three appended rows plus one new row through upsert give 4; the replaced index 2 and the
    // empty append add nothing, so the count follows rows, not calls.
    EXPECT_EQ(metas[0].itemCount, 4);
    auto scan = database->load("k");
    ASSERT_TRUE(scan.has_value());
    ASSERT_EQ(scan->items.size(), 4u);
    EXPECT_EQ(scan->items[1], changed);

    // A new scan of the key drops the old finds and counts in one go.
    database->beginScan("k", "card", 100, {});
    database->updateProgress("k", 50);
    scan = database->load("k");
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(scan->items.empty());
    EXPECT_EQ(scan->meta.itemCount, 0);
    // Only the progress set after the new beginScan remains.
    EXPECT_EQ(scan->meta.bytesScanned, 50);

    database->deleteScan("k");
    EXPECT_FALSE(database->load("k").has_value());
    EXPECT_TRUE(database->allMeta().empty());
}

TEST_F(ScanDatabaseTest, LoadSkipsUndecodableRowsAndReadsPartialFingerprintGroups)
{
    {
        auto database = openDatabase();
        database->beginScan("k", "card", 100, {});
        database->append(batch(1, 3), "k");
        database->flush();
        Sql sql(file());
        // 'gif' is not a type the loader can decode, so row 2 is skipped. The 130-byte blob is 16
        // whole 8-byte groups plus 2 leftover bytes, which are ignored, giving 16 zeros.
        sql.exec("UPDATE items SET type = 'gif' WHERE idx = 2");
        sql.exec("UPDATE scans SET fingerprint = zeroblob(130)");
    }
    auto database = openDatabase();
    auto scan = database->load("k");
    ASSERT_TRUE(scan.has_value());
    ASSERT_EQ(scan->items.size(), 2u);
    EXPECT_EQ(scan->items[0].index, 1);
    EXPECT_EQ(scan->items[1].index, 3);
    // The loaded meta counts the rows that decoded (2), while allMeta still reports the 3 rows
    // that are stored.
    EXPECT_EQ(scan->meta.itemCount, 2);
    EXPECT_EQ(scan->fingerprint, std::vector<std::uint64_t>(16, 0));
    EXPECT_EQ(database->allMeta().at(0).itemCount, 3);
}

TEST_F(ScanDatabaseTest, WithoutAFileWritesDoNothingAndReadsAreEmpty)
{
    // With no file path every write is a no-op, every read is empty, and nothing is logged.
    ScanDatabase database(std::nullopt, std::nullopt);
    database.beginScan("k", "card", 1, {});
    database.append(batch(1, 2), "k");
    database.finish("k", true);
    EXPECT_TRUE(database.allMeta().empty());
    EXPECT_FALSE(database.load("k").has_value());
    EXPECT_TRUE(m_log.messages().empty());
}

TEST_F(ScanDatabaseTest, RemovesTheLegacyFolder)
{
    // The Scans folder beside the database file is removed on open, along with whatever it holds.
    writeFile(m_folder.path() / "Tarnwick" / "Scans" / "old" / "scan.json", "{}");
    auto database = openDatabase();
    database->flush();
    EXPECT_FALSE(fs::exists(m_folder.path() / "Tarnwick" / "Scans"));
    EXPECT_TRUE(fs::exists(file()));
}

// Describes one migration case: the user_version to write, whether the scan should survive, and
// whether the whole file should be replaced.
struct VersionCase {
    const char* name;
    int userVersion;
    bool keepsData;
    bool recreatesFile;
};

// Versions 0 and 2 keep the data. Versions 1 and 3 are emptied in place, so the marker table
// survives. A negative version gets a new file, so the marker is gone and the recreation is
// logged.
const VersionCase kVersionCases[] = {
    {"VersionZeroKeepsOurTables", 0, true, false},
    {"VersionTwoKeepsData", 2, true, false},
    {"VersionOneIsEmptied", 1, false, false},
    {"VersionThreeIsEmptied", 3, false, false},
    {"NegativeVersionIsRecreated", -4, false, true},
};

class ScanDatabaseVersionTest : public ScanDatabaseTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ScanDatabaseVersionTest, MigratesByUserVersion)
{
    const VersionCase& c = GetParam();
    {
        auto database = openDatabase();
        database->beginScan("k", "card", 100, {});
        database->append(batch(1, 2), "k");
        database->flush();
    }
    {
        Sql sql(file());
        sql.exec("PRAGMA user_version = " + std::to_string(c.userVersion));
        // The marker table shows whether the file was replaced or only emptied.
        sql.exec("CREATE TABLE marker (x)");
    }
    auto database = openDatabase();
    auto scan = database->load("k");
    EXPECT_EQ(scan.has_value(), c.keepsData);
    if (scan) {
        EXPECT_EQ(scan->items.size(), 2u);
    }
    database->flush();
    Sql sql(file());
    EXPECT_EQ(sql.integer("PRAGMA user_version"), 2);
    EXPECT_EQ(sql.hasTable("marker"), !c.recreatesFile);
    EXPECT_EQ(m_log.contains("Scan database unusable; recreating: " + file().string()), c.recreatesFile);
    EXPECT_FALSE(m_log.contains("Scan database could not be opened"));

    // The database is usable afterwards whichever way it went.
    database->beginScan("n", "new", 1, {});
    database->append(batch(1, 1), "n");
    // Writes must work after migration too, including in the recreated file.
    EXPECT_EQ(database->load("n")->items.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, ScanDatabaseVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanDatabaseTest, GarbageFileIsRecreatedWithItsCompanions)
{
    // The 4096 bytes of 'x' are not a database, and the stale companion files must not survive
    // into the new one.
    writeFile(file(), std::string(4096, 'x'));
    writeFile(file().string() + "-wal", "stale wal");
    writeFile(file().string() + "-shm", "stale shm");

    auto database = openDatabase();
    database->beginScan("k", "card", 1, {});
    EXPECT_EQ(database->allMeta().size(), 1u);
    EXPECT_TRUE(m_log.contains("Scan database unusable; recreating: "));
    for (const char* suffix : {"-wal", "-shm"}) {
        std::ifstream companion(file().string() + suffix, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(companion)), std::istreambuf_iterator<char>());
        // None of the old companion contents may remain, whether the companion files are gone or
        // rewritten.
        EXPECT_EQ(bytes.find("stale"), std::string::npos) << suffix;
    }
    database->flush();
    Sql sql(file());
    EXPECT_EQ(sql.integer("PRAGMA user_version"), 2);
}

TEST_F(ScanDatabaseTest, TablesOfAnotherShapeAreRecreated)
{
    // There are two wrong shapes: user_version 2 with a scans table that has the wrong columns,
    // and version 0 with both tables but missing columns. Both must be recreated and then work.
    for (const char* setup : {"PRAGMA user_version = 2; CREATE TABLE scans (a)",
                              "CREATE TABLE scans (identity_key TEXT); CREATE TABLE items (identity_key TEXT)"}) {
        SCOPED_TRACE(setup);
        // Each setup starts from an empty folder, so the two setups do not affect each other.
        fs::remove_all(m_folder.path() / "Tarnwick");
        fs::create_directories(file().parent_path());
        {
            Sql sql(file());
            sql.exec(setup);
        }
        auto database = openDatabase();
        database->beginScan("k", "card", 1, {});
        database->append(batch(1, 2), "k");
        auto scan = database->load("k");
        ASSERT_TRUE(scan.has_value());
        EXPECT_EQ(scan->items.size(), 2u);
        EXPECT_TRUE(m_log.contains("Scan database unusable; recreating: "));
    }
}

TEST_F(ScanDatabaseTest, BusyFileIsLeftAloneAndTheRunGoesOnWithoutSaving)
{
    {
        auto database = openDatabase();
        database->beginScan("k", "card", 100, {});
        database->append(batch(1, 2), "k");
        database->flush();
    }
    {
        Sql sql(file());
        // In rollback-journal mode an exclusive transaction also locks out readers, which in WAL
        // mode it would not, so the open below really fails.
        sql.exec("PRAGMA journal_mode = DELETE");
    }
    Sql holder(file());
    holder.exec("BEGIN EXCLUSIVE");

    auto database = openDatabase();
    database->beginScan("other", "other", 1, {});
    EXPECT_TRUE(database->allMeta().empty());
    EXPECT_FALSE(database->load("k").has_value());
    // The database reports the failure and gives up without treating the file as unusable, so
    // nothing is deleted and the scan "other" is never written.
    EXPECT_TRUE(m_log.contains("Scan database could not be opened; scan results won't be saved"));
    EXPECT_FALSE(m_log.contains("Scan database unusable"));

    holder.exec("ROLLBACK");
    database.reset();
    auto reopened = openDatabase();
    auto scan = reopened->load("k");
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->items.size(), 2u);
    // Once the lock is gone, the earlier data is intact and nothing from the failed run appears.
    EXPECT_FALSE(reopened->load("other").has_value());
}

TEST_F(ScanDatabaseTest, UnopenableFileIsLeftAlone)
{
    // A folder where the file should be: SQLite cannot open it, and it is not ours to remove.
    fs::create_directories(file() / "inside");
    auto database = openDatabase();
    database->beginScan("k", "card", 1, {});
    EXPECT_TRUE(database->allMeta().empty());
    EXPECT_TRUE(fs::exists(file() / "inside"));
    EXPECT_TRUE(m_log.contains("Scan database could not be opened"));
}

TEST_F(ScanDatabaseTest, CrashBetweenBatchesLosesAtMostTheUnsavedBatch)
{
    const std::string key = "dev|Reader|SD|64";
    // The death test runs this block in a child process, and SIGKILL stops it before any
    // destructor or final flush. The first two batches were flushed, so 512 items are certain; the
    // third may or may not have been committed.
    EXPECT_EXIT(
        {
            auto database = openDatabase();
            database->beginScan(key, "card", 64, {});
            database->append(batch(1, 256), key);
            database->append(batch(257, 256), key);
            database->flush();
            database->append(batch(513, 256), key);
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    auto database = openDatabase();
    auto scan = database->load(key);
    ASSERT_TRUE(scan.has_value());
    // Either count is accepted, but never a partial batch, and the items must be exactly indexes 1
    // to N in order.
    ASSERT_TRUE(scan->items.size() == 512 || scan->items.size() == 768) << scan->items.size();
    for (std::size_t i = 0; i < scan->items.size(); ++i)
        ASSERT_EQ(scan->items[i], bareItem(static_cast<std::int64_t>(i) + 1));
    // The stored count must equal the rows that survived, which shows that the count and the rows
    // are committed together.
    EXPECT_EQ(database->allMeta().at(0).itemCount, static_cast<std::int64_t>(scan->items.size()));
}

TEST(ScanStoreTest, SharedDatabaseLivesInTheXdgDataFolder)
{
    TempFolder folder;
    test::ScopedEnvironment dataHome("XDG_DATA_HOME", folder.path().c_str());
    // Repeated calls return the same instance, and its file sits at Tarnwick/Scans.sqlite under
    // XDG_DATA_HOME; flushing creates the file.
    ScanDatabase& database = ScanStore::database();
    EXPECT_EQ(&database, &ScanStore::database());
    ASSERT_TRUE(database.url().has_value());
    EXPECT_EQ(*database.url(), folder.path() / "Tarnwick" / "Scans.sqlite");
    database.flush();
    EXPECT_TRUE(fs::exists(folder.path() / "Tarnwick" / "Scans.sqlite"));
}

}

}  // namespace scan_database_tests
