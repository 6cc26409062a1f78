/*
 * Tests duplicate detection for carved finds: how `edgeHash` covers a find's head and tail, how
 * `detect` groups finds by type and length and marks every copy but the lowest-offset one, and how
 * the model applies a detection result to its items and saved scan. Small synthetic readers supply
 * the bytes: one repeats with a fixed period so finds at chosen offsets read alike, one throws
 * over a byte range, and one blocks reads until the test opens it. The `ApplyDedupeTest` fixture
 * builds an `AppModel` over a temporary folder and stages a saved scan before each model-level
 * check, so both the in-memory items and the database can be compared.
 */
#include "AppModel/DuplicateDetection.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "TestSupport.hpp"
#include "Model/ScanDatabase.hpp"
#include "Model/ScanFingerprint.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <set>

namespace duplicate_detection_tests {

using namespace tarnwick;
namespace Dedup = DuplicateDetection;

namespace {

// The FNV-1a starting value, as `hashText` prints it in the hex-text test.
constexpr std::uint64_t kBasis = ScanFingerprint::kFnvOffsetBasis;

// Deterministic filler: `i * 131` alone would repeat every 256 bytes, and the `i / 251` term
// shifts that sequence so distant regions differ; `seed` offsets every byte.
Bytes patternBytes(std::int64_t size, std::uint8_t seed = 0)
{
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251 + seed) & 0xFF);
    return bytes;
}

CarvedItem makeItem(std::int64_t offset, std::int64_t length, CarvedType type = CarvedType::jpeg,
                    std::int64_t index = 0)
{
    CarvedItem item;
    item.candidate.offset = offset;
    item.candidate.length = length;
    item.candidate.type = type;
    item.index = index;
    item.displayName = "IMG_" + std::to_string(index) + ".jpg";
    return item;
}

/// Every byte depends only on its distance from the nearest multiple of `period` below it, so finds that
/// start at such multiples read alike wherever they lie.
class PeriodicReader : public ByteReader {
public:
    explicit PeriodicReader(std::int64_t period) : m_period(period) { }
    // Huge so that any offset a test picks lies inside the source.
    std::int64_t size() const override { return std::numeric_limits<std::int64_t>::max() / 2; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(((at + static_cast<std::int64_t>(i)) % m_period) * 7 & 0xFF);
        return bytes;
    }

private:
    std::int64_t m_period;
};

/// Fails every read that touches [failFrom, failTo).
class FailingReader : public ByteReader {
public:
    FailingReader(std::int64_t failFrom, std::int64_t failTo) : m_from(failFrom), m_to(failTo) { }
    std::int64_t size() const override { return 1 << 30; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Throws when [at, at + length) overlaps [from, to) at all, even by one byte; reads
        // outside return `length` bytes of 0x42, so any two readable finds of one length hash
        // alike.
        if (at < m_to && at + length > m_from)
            throw ByteReaderError::readFailed(at, 5);
        return Bytes(static_cast<std::size_t>(length), 0x42);
    }

private:
    std::int64_t m_from;
    std::int64_t m_to;
};

// One parameter of `EdgeHashTest`: a find length and the spans the expected hash is built from.
struct EdgeCase {
    const char* name;
    std::int64_t length;
    // Byte ranges of the find, relative to its start, that the hash covers.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

// Edges are 65,536 bytes: up to 100,000 the whole find is hashed once even where head and tail
// would overlap, and at 200,000 only the head and the last 65,536 bytes (from 200,000 - 65,536 =
// 134,464) are covered; an empty find hashes no bytes at all.
const EdgeCase kEdgeCases[] = {
    {"Empty", 0, {}},
    {"OneByte", 1, {{0, 1}}},
    {"ExactlyOneEdge", 65'536, {{0, 65'536}}},
    {"OneByteOverAnEdge", 65'537, {{0, 65'537}}},
    {"TailStartsAfterHead", 100'000, {{0, 100'000}}},
    {"HeadAndLastEdge", 200'000, {{0, 65'536}, {134'464, 200'000}}},
};

class EdgeHashTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeHashTest, HashesTheHeadAndTheTailOnly)
{
    const EdgeCase& c = GetParam();
    constexpr std::int64_t kFindOffset = 1'000;
    // The find sits 1,000 bytes into the source with 500 spare bytes after it, so a read that
    // strays before or past the find would change the hash.
    Bytes source = patternBytes(kFindOffset + c.length + 500);
    DataByteReader reader(source);

    Bytes covered;
    // Concatenates the covered spans in order, which is the byte stream `edgeHash` is expected to
    // feed to FNV-1a.
    for (auto [from, to] : c.ranges)
        covered.insert(covered.end(), source.begin() + kFindOffset + from, source.begin() + kFindOffset + to);
    EXPECT_EQ(Dedup::edgeHash(reader, kFindOffset, c.length), ScanFingerprint::fnv1a64(covered));
}

INSTANTIATE_TEST_SUITE_P(Lengths, EdgeHashTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EdgeHashTest, AnEdgeThatCannotBeReadGivesNoHash)
{
    FailingReader headFails(0, 10);
    EXPECT_FALSE(Dedup::edgeHash(headFails, 0, 1'000));
    // A failing head sinks the hash for short and long finds alike.
    EXPECT_FALSE(Dedup::edgeHash(headFails, 0, 300'000));

    FailingReader tailFails(250'000, 250'001);
    // A 300,000-byte find has its tail at 234,464..300,000, which touches the bad byte at 250,000;
    // a 200,000-byte find reads only 0..65,536 and 134,464..200,000, so the same reader gives a
    // hash.
    EXPECT_FALSE(Dedup::edgeHash(tailFails, 0, 300'000));
    EXPECT_TRUE(Dedup::edgeHash(tailFails, 0, 200'000));

    // The find runs past the end of the source: the tail comes back short.
    DataByteReader shortSource(patternBytes(150'000));
    // Only 150,000 bytes exist, so the tail span 134,464..200,000 cannot be read in full and no
    // hash results.
    EXPECT_FALSE(Dedup::edgeHash(shortSource, 0, 200'000));
}

TEST(EdgeHashTest, TextIsLowerCaseHexWithoutLeadingZeros)
{
    EXPECT_EQ(Dedup::hashText(kBasis), "cbf29ce484222325");
    EXPECT_EQ(Dedup::hashText(0x00ab12), "ab12");
    EXPECT_EQ(Dedup::hashText(0), "0");
    // The group key joins the type name and the length with a bar.
    EXPECT_EQ(Dedup::groupKey(makeItem(0, 1'048'576)), "jpeg|1048576");
}

TEST(DetectTest, LowestOffsetStaysTheOriginal)
{
    constexpr std::int64_t kLength = 2'486'272;
    PeriodicReader reader(100); // Finds at 900, 100 and 500 read alike.
    // All three lengths and offsets are multiples of the period, so their hashes match; offset 100
    // is the lowest, so `items[1]` stays the original.
    std::vector<CarvedItem> items = {makeItem(900, kLength), makeItem(100, kLength), makeItem(500, kLength)};

    auto result = Dedup::detect(items, reader);
    ASSERT_TRUE(result);
    // Every find of the group is hashed, originals included.
    EXPECT_EQ(result->duplicates, (QSet<QUuid>{items[0].id, items[2].id}));
    ASSERT_EQ(result->hashes.size(), 3);
    EXPECT_EQ(result->hashes.value(items[0].id), result->hashes.value(items[1].id));
    EXPECT_EQ(result->hashes.value(items[1].id), result->hashes.value(items[2].id));
}

TEST(DetectTest, OnlyTheEdgesDecide)
{
    constexpr std::int64_t kLength = 200'000;
    Bytes first = patternBytes(kLength);
    Bytes second = first;
    // Byte 100,000 lies between the head end at 65,536 and the tail start at 134,464, so `second`
    // hashes like `first` and counts as its copy.
    second[100'000] ^= 0xFF; // Between the edges.
    Bytes third = first;
    // The last byte is in the tail, so `third` hashes differently and stays unmarked.
    third[kLength - 1] ^= 0xFF; // In the tail.
    Bytes source = first;
    source.insert(source.end(), second.begin(), second.end());
    source.insert(source.end(), third.begin(), third.end());
    DataByteReader reader(source);

    std::vector<CarvedItem> items = {makeItem(0, kLength), makeItem(kLength, kLength), makeItem(2 * kLength, kLength)};
    auto result = Dedup::detect(items, reader);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->duplicates, QSet<QUuid>{items[1].id});
    EXPECT_EQ(result->hashes.size(), 3);
}

TEST(DetectTest, FindsOfAnotherTypeOrLengthAreNeverRead)
{
    PeriodicReader reader(1'000);
    // Each find is alone in its group (jpeg|5000, png|5000, jpeg|5001), so none is hashed.
    std::vector<CarvedItem> items = {makeItem(0, 5'000), makeItem(1'000, 5'000, CarvedType::png),
                                     makeItem(2'000, 5'001)};
    auto result = Dedup::detect(items, reader);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->hashes.isEmpty());
    EXPECT_TRUE(result->duplicates.isEmpty());
}

TEST(DetectTest, UnreadableFindsAreNeverTakenForCopies)
{
    // Offsets below 1,000,000 fail; the finds at 2,000,000 and 3,000,000 read as all 0x42 and hash
    // alike, and the one at 3,000,000 is the copy.
    FailingReader reader(0, 1'000'000);
    std::vector<CarvedItem> items = {makeItem(0, 5'000), makeItem(10'000, 5'000),
                                     makeItem(2'000'000, 5'000), makeItem(3'000'000, 5'000)};
    auto result = Dedup::detect(items, reader);
    ASSERT_TRUE(result);
    // The two unreadable finds get no hash and stay unmarked; the readable pair is still compared.
    EXPECT_FALSE(result->hashes.contains(items[0].id));
    EXPECT_FALSE(result->hashes.contains(items[1].id));
    EXPECT_EQ(result->duplicates, QSet<QUuid>{items[3].id});
}

TEST(DetectTest, CancelledDetectionGivesNothing)
{
    PeriodicReader reader(100);
    // Set before the call, so `detect` returns an empty optional instead of a result.
    std::atomic<bool> cancelled = true;
    EXPECT_FALSE(Dedup::detect({makeItem(0, 500), makeItem(100, 500)}, reader, &cancelled));
}

class ApplyDedupeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApplication();
        AppModel::Dependencies dependencies;
        // Settings and database both live in the temporary folder, so each test starts with empty
        // state.
        QString settingsPath = QString::fromStdString((m_folder.path() / "settings.json").string());
        dependencies.settings = std::make_shared<Settings>(settingsPath);
        dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        m_model = std::make_unique<AppModel>(std::move(dependencies));
    }
    void TearDown() override
    {
        // The model goes first: its database lives in the folder.
        m_model.reset();
    }

    /// A disk image source whose saved scan holds `items`.
    void stageScan(std::vector<CarvedItem> items)
    {
        // A fresh identifier each call; `m_key` is overwritten, so a second `stageScan` in one
        // test points `savedItems` at the latest scan.
        DiskImageSource source{QUuid::createUuid(), m_folder.path() / "card.img", 10'000'000};
        m_key = identityKey(ScanSource(source));
        ScanDatabase& database = AppModelTestAccess::database(*m_model);
        // The scan must be begun under its key before `append` adds items to it.
        database.beginScan(m_key, "card.img", source.size, {});
        std::vector<SavedItem> saved;
        for (const CarvedItem& item : items)
            saved.push_back(toSavedItem(item));
        database.append(std::move(saved), m_key);
        AppModelTestAccess::setSource(*m_model, source);
        // The model's items and the database's items start out equal, so later checks can compare
        // both against the same expectations.
        AppModelTestAccess::replaceItems(*m_model, std::move(items));
    }

    std::vector<SavedItem> savedItems()
    {
        auto saved = AppModelTestAccess::database(*m_model).load(m_key);
        // An empty list when nothing is saved under `m_key`.
        return saved ? saved->items : std::vector<SavedItem>{};
    }

    test::TempFolder m_folder;
    std::unique_ptr<AppModel> m_model;
    std::string m_key;
};

TEST_F(ApplyDedupeTest, DetectionMarksCopiesAndStoresOnlyHashedFinds)
{
    // Offsets 900 and 100 read alike under period 100 and share jpeg|5000, so 100 is the original
    // and 900 its copy; the 4,000-byte find is alone and gets no hash.
    stageScan({makeItem(900, 5'000, CarvedType::jpeg, 0), makeItem(100, 5'000, CarvedType::jpeg, 1),
               makeItem(7'000, 4'000, CarvedType::jpeg, 2)});
    AppModelTestAccess::setReaders(*m_model, std::make_shared<PeriodicReader>(100));
    QSignalSpy changed(m_model.get(), &AppModel::itemRangeChanged);

    AppModelTestAccess::dedupe(*m_model);
    // Detection runs on a worker; the signal fires once its result has been applied on the main
    // thread.
    ASSERT_TRUE(changed.wait(10'000));
    // Lets any remaining queued work run before the checks, so a second signal would be counted.
    QCoreApplication::processEvents();

    const auto& items = m_model->items();
    EXPECT_TRUE(items[0].isDuplicate);
    EXPECT_FALSE(items[1].isDuplicate);
    EXPECT_EQ(items[0].contentHash, items[1].contentHash);
    EXPECT_FALSE(items[2].contentHash);
    // One signal spans the marked finds, whatever their number.
    ASSERT_EQ(changed.count(), 1);
    // The range runs from index 0 to index 1, the two finds that got hashes, though only index 0
    // became a duplicate.
    EXPECT_EQ(changed[0][0].value<qsizetype>(), 0);
    EXPECT_EQ(changed[0][1].value<qsizetype>(), 1);

    // The result is written to the saved scan too, with the same hashes as in memory.
    std::vector<SavedItem> saved = savedItems();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_TRUE(saved[0].isDuplicate);
    EXPECT_EQ(saved[0].contentHash, items[0].contentHash);
    EXPECT_EQ(saved[1].contentHash, items[1].contentHash);
    EXPECT_FALSE(saved[2].contentHash);
}

TEST_F(ApplyDedupeTest, AFindIsNeverUnmarked)
{
    CarvedItem marked = makeItem(0, 5'000, CarvedType::jpeg, 0);
    marked.isDuplicate = true;
    stageScan({marked, makeItem(100, 5'000, CarvedType::jpeg, 1)});
    const auto& items = m_model->items();
    // An empty duplicate set with new hashes: the earlier mark is kept while the hash is replaced.
    AppModelTestAccess::applyDedupe(*m_model, {}, {{items[0].id, "ab12"}, {items[1].id, "cd34"}});
    EXPECT_TRUE(m_model->items()[0].isDuplicate);
    EXPECT_EQ(m_model->items()[0].contentHash, "ab12");
}

TEST_F(ApplyDedupeTest, ALateResultForReplacedFindsChangesNothing)
{
    stageScan({makeItem(0, 5'000, CarvedType::jpeg, 0), makeItem(100, 5'000, CarvedType::jpeg, 1)});
    std::vector<CarvedItem> before = m_model->items();
    // The finds were restored again: same scan, fresh identifiers.
    std::vector<CarvedItem> restored;
    for (const CarvedItem& item : before)
        restored.push_back(toCarvedItem(toSavedItem(item)));
    AppModelTestAccess::replaceItems(*m_model, restored);

    QSignalSpy changed(m_model.get(), &AppModel::itemRangeChanged);
    // The ids passed in belong to `before`, none of which the model still holds, so no item
    // matches and nothing is written or signalled.
    AppModelTestAccess::applyDedupe(*m_model, {before[1].id}, {{before[0].id, "ab12"}, {before[1].id, "ab12"}});
    EXPECT_EQ(m_model->items(), restored);
    EXPECT_EQ(changed.count(), 0);
    for (const SavedItem& saved : savedItems()) {
        EXPECT_FALSE(saved.isDuplicate);
        EXPECT_FALSE(saved.contentHash);
    }
}

TEST_F(ApplyDedupeTest, NoReaderOrOneFindStartsNothing)
{
    stageScan({makeItem(0, 5'000, CarvedType::jpeg, 0), makeItem(100, 5'000, CarvedType::jpeg, 1)});
    // No reader is set, so detection refuses to start.
    EXPECT_FALSE(AppModelTestAccess::dedupe(*m_model)); // No reader.

    stageScan({makeItem(0, 5'000, CarvedType::jpeg, 0)});
    AppModelTestAccess::setReaders(*m_model, std::make_shared<PeriodicReader>(100));
    // With a reader but a single find there is nothing to compare, so it refuses as well and no
    // hash is stored.
    EXPECT_FALSE(AppModelTestAccess::dedupe(*m_model));
    EXPECT_FALSE(m_model->items()[0].contentHash);
}

/// Holds every read until opened, then counts the reads that finished.
class GatedReader : public ByteReader {
public:
    std::int64_t size() const override { return 1 << 20; }
    Bytes read(std::int64_t, std::int64_t length) override
    {
        std::unique_lock lock(m_mutex);
        // Every read blocks here until `open`; once open, each finished read bumps the count and
        // wakes `waitForReads`.
        m_condition.wait(lock, [&] { return m_open; });
        ++m_reads;
        m_condition.notify_all();
        // Constant bytes, so both finds hash alike and the worker has a result to send back.
        return Bytes(static_cast<std::size_t>(length), 0x11);
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_condition.notify_all();
    }
    void waitForReads(int count)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_reads >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
    int m_reads = 0;
};

TEST_F(ApplyDedupeTest, AResultAfterTheModelIsGoneIsDropped)
{
    stageScan({makeItem(0, 5'000, CarvedType::jpeg, 0), makeItem(100, 5'000, CarvedType::jpeg, 1)});
    // The test keeps a share of the reader so it outlives the model and the worker can still
    // finish.
    auto reader = std::make_shared<GatedReader>();
    AppModelTestAccess::setReaders(*m_model, reader);
    AppModelTestAccess::dedupe(*m_model);
    // Destroys the model while the worker is blocked in a read.
    m_model.reset();
    reader->open();
    // Waits until two reads have finished, so the worker has gone past its reads before events are
    // pumped.
    reader->waitForReads(2);
    // The worker finishes after the model is gone; nothing it sends back may reach the freed model.
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

}

}  // namespace duplicate_detection_tests
