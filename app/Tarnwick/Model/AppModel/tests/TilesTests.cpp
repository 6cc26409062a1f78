/*
 * Tests how AppModel answers tile loads, preview byte reads and Quick Look requests for carved
 * finds, and how a first tile load enriches a find. The fixture builds an AppModel over a
 * temporary folder. stage() then puts a finished scan in place through AppModelTestAccess: the
 * source, the taken names, the saved database rows, the item records and the reader. Each test
 * starts a request, waits on the Qt event loop with QTest::qWaitFor until a callback sets a flag,
 * and checks the model's record, its itemChanged count and the saved row. Parameterized suites
 * cover the confidence verdicts and reads that yield nothing, and QuickLookTest redirects
 * XDG_CACHE_HOME so copies land in a temporary cache folder.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "RecoveryTestSupport.hpp"
#include "TestSupport.hpp"
#include "Model/ScanDatabase.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "System/QuickLookPresenter.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tiles_tests {

using namespace tarnwick;

namespace {

using test::TempFolder;

// Upper bound for every wait, in milliseconds, so a request that never answers fails its wait
// after a minute instead of hanging the run.
constexpr int kWaitMs = 60'000;

// Builds a find record as the scan holds it, not yet enriched; confidence and type default to a
// partial JPEG, the case most tests here need.
CarvedItem makeFind(std::int64_t offset, std::int64_t length, std::int64_t index, std::string name,
                    Confidence confidence = Confidence::partial, CarvedType type = CarvedType::jpeg)
{
    CarvedItem item;
    item.candidate = CarvedCandidate{offset, length, type, confidence, false};
    item.index = index;
    item.displayName = std::move(name);
    return item;
}

/// Fails every read.
class BrokenReader : public ByteReader {
public:
    // Claims a 1 GiB source so any offset a test uses lies inside it, and the read itself is what
    // fails rather than a bounds check.
    std::int64_t size() const override { return 1 << 30; }
    Bytes read(std::int64_t at, std::int64_t) override { throw ByteReaderError::readFailed(at, 5); }
};

/// What one loadTile() call answered.
struct TileAnswer {
    // Set by the callback, so an answer of nullopt can be told apart from no answer yet.
    bool arrived = false;
    std::optional<QImage> image;
};

// Each test gets its own model, settings file and database under m_folder, so nothing carries over
// between tests.
class TilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Done before the model is built, since the model's answers arrive through the Qt event
        // loop that qWaitFor runs.
        test::ensureApplication();
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "s.json").string()));
        dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        // The model shares the fixture's presenter, so tests read through m_presenter the URL that
        // Quick Look was given.
        dependencies.quickLookPresenter = m_presenter;
        m_model = std::make_unique<AppModel>(std::move(dependencies));
    }

    /// Stages a finished scan of `reader` holding `items`, saved as the scan run saves it.
    void stage(std::shared_ptr<ByteReader> reader, std::vector<CarvedItem> items)
    {
        DiskImageSource source;
        source.url = m_folder.path() / "card.img";
        source.size = reader->size();
        // The key the database files this scan under; savedFind() loads by the same key later.
        m_key = identityKey(ScanSource(source));
        AppModelTestAccess::setSource(*m_model, source);
        std::vector<SavedItem> saved;
        for (const CarvedItem& item : items) {
            // Registers each scan-time name as taken, so a rename during enrichment has to pick
            // around it, as the rename test needs.
            AppModelTestAccess::names(*m_model).insert(item.displayName);
            saved.push_back(toSavedItem(item));
        }
        // Saves the finds as a scan run would, so an enriched find's update can be compared with
        // its stored row in savedFind().
        ScanDatabase& database = AppModelTestAccess::database(*m_model);
        database.beginScan(m_key, "card.img", source.size, {});
        database.append(std::move(saved), m_key);
        AppModelTestAccess::replaceItems(*m_model, std::move(items));
        AppModelTestAccess::setReaders(*m_model, std::move(reader));
    }

    /// Stages one find holding all of `file`, inside an image with room after it.
    void stageAlone(const Bytes& file, std::int64_t index, Confidence confidence, CarvedType type)
    {
        test::DiskImageBuilder image;
        const std::int64_t at = image.append(file);
        // Adds 4096 bytes past the file, so the find ends inside the source and its read is not
        // cut short by the source's end.
        image.resize(image.size() + 4096);
        stage(image.reader(), {makeFind(at, static_cast<std::int64_t>(file.size()), index, "scan-time-name",
                                        confidence, type)});
    }

    std::shared_ptr<TileAnswer> load(const CarvedItem& item)
    {
        // Shared so the callback can write the answer after load() returns, while the caller polls
        // it.
        auto answer = std::make_shared<TileAnswer>();
        m_model->loadTile(item, [answer](std::optional<QImage> image) {
            answer->arrived = true;
            answer->image = std::move(image);
        });
        return answer;
    }

    /// Loads the model's current record of find `index` and waits for the answer.
    std::optional<QImage> loadAndWait(std::size_t index)
    {
        // Reads the record from items() rather than from a copy the test holds, so a find that is
        // already enriched is loaded as enriched.
        auto answer = load(m_model->items().at(index));
        // EXPECT rather than ASSERT because this helper returns a value; a timeout still fails the
        // test and returns whatever arrived, which is nullopt if nothing did.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer->arrived; }, kWaitMs));
        return answer->image;
    }

    SavedItem savedFind(std::int64_t index)
    {
        ScanDatabase& database = AppModelTestAccess::database(*m_model);
        // Flushes first so the rows the model queued after enrichment are in the database before
        // it is loaded.
        database.flush();
        std::optional<SavedScan> scan = database.load(m_key);
        EXPECT_TRUE(scan);
        // A missing scan has already failed the check above; the loop then runs over an empty list
        // and falls through to the failure below.
        for (const SavedItem& item : scan ? scan->items : std::vector<SavedItem>{}) {
            if (item.index == index)
                return item;
        }
        // Returns a default SavedItem, so the caller's comparison fails as well instead of
        // crashing.
        ADD_FAILURE() << "no saved find " << index;
        return {};
    }

    TempFolder m_folder;
    // Built before SetUp, with no parent; SetUp hands this same pointer to the model.
    std::shared_ptr<QuickLookPresenter> m_presenter = std::make_shared<QuickLookPresenter>(nullptr);
    std::unique_ptr<AppModel> m_model;
    // Set by stage(), and left empty for tests that never stage a scan.
    std::string m_key;
};

TEST_F(TilesTest, FirstLoadEnrichesOnceAndKeepsTheThumbnail)
{
    const Bytes photo = test::encodeJpeg(640, 480);
    test::DiskImageBuilder image(1 << 20);
    const std::int64_t at = image.place(4096, photo);
    stage(image.reader(), {makeFind(at, static_cast<std::int64_t>(photo.size()), 3, "scan-time.jpeg")});
    const CarvedItem before = m_model->items()[0];
    // Counts itemChanged to show that the enrichment is applied once even though two loads run.
    QSignalSpy changes(m_model.get(), &AppModel::itemChanged);

    // Two loads started together, both from the record as it was before either finished.
    auto first = load(before);
    auto second = load(before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->arrived && second->arrived; }, kWaitMs));
    for (const auto& answer : {first, second}) {
        ASSERT_TRUE(answer->image);
        // A 640 by 480 photo comes back as a 264 by 198 tile: the long edge is 264 and the 4:3
        // shape holds, since 264 × 480 / 640 = 198.
        EXPECT_EQ(answer->image->width(), 264);
        EXPECT_EQ(answer->image->height(), 198);
    }
    // Only one itemChanged, although both loads started from the unenriched record: the second
    // load does not apply the enrichment again.
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(m_model->cachedThumbnail(before.id));
    EXPECT_EQ(m_model->cachedThumbnail(before.id)->size(), QSize(264, 198));

    const CarvedItem& after = m_model->items()[0];
    EXPECT_TRUE(after.enriched);
    // A partial find whose bytes decode whole is raised to intact.
    EXPECT_EQ(after.candidate.confidence, Confidence::intact);
    EXPECT_EQ(after.pixelWidth, 640);
    EXPECT_EQ(after.pixelHeight, 480);
    EXPECT_FALSE(after.captureDate);
    // The synthetic JPEG carries no capture date, so the name falls back to Recovered_ plus the
    // index zero-padded to six digits: index 3 gives Recovered_000003.jpeg.
    EXPECT_EQ(after.displayName, "Recovered_000003.jpeg");
    EXPECT_TRUE(AppModelTestAccess::names(*m_model).used().contains("Recovered_000003.jpeg"));
    // The scan-time name is released from the taken set once the find is renamed.
    EXPECT_FALSE(AppModelTestAccess::names(*m_model).used().contains("scan-time.jpeg"));
    // The stored row must match the enriched record field for field, so a restore brings back the
    // enriched find.
    EXPECT_EQ(savedFind(3), toSavedItem(after));

    // An enriched find only gets its picture.
    ASSERT_TRUE(loadAndWait(0));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(TilesTest, CameraFileGetsItsDateModelAndStampedName)
{
    Bytes photo;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(photo, "exiv2_exiv2-bug876.jpg");
    // Staged as intact, so the test looks only at what the file's metadata adds: date, camera
    // model, pixel size and name.
    stageAlone(photo, 1, Confidence::intact, CarvedType::jpeg);
    ASSERT_TRUE(loadAndWait(0));
    const CarvedItem& item = m_model->items()[0];
    ASSERT_TRUE(item.captureDate);
    EXPECT_EQ(item.captureDate->unixSeconds(), 1'357'909'334); // 2013-01-11 13:02:14 UTC
    EXPECT_EQ(item.cameraModel, "Canon EOS 6D");
    EXPECT_EQ(item.pixelWidth, 1500);
    EXPECT_EQ(item.pixelHeight, 1000);
    // The name joins the capture time in UTC and the camera model, with spaces in the model turned
    // into underscores.
    EXPECT_EQ(item.displayName, "2013-01-11_130214_Canon_EOS_6D.jpeg");
}

TEST_F(TilesTest, ALoadThatLearnsNothingKeepsTheScansDateModelAndName)
{
    // Bytes no decoder opens, for a find the scan had already dated and named from its leading bytes.
    const Bytes garbage = test::randomBytes(8192, 5);
    test::DiskImageBuilder image;
    const std::int64_t at = image.append(garbage);
    image.resize(image.size() + 4096);
    CarvedItem find = makeFind(at, static_cast<std::int64_t>(garbage.size()), 4, "2021-06-12_143055_Canon_EOS_R6.cr3",
                               Confidence::partial, CarvedType::cr3);
    find.captureDate = Date::fromUnixSeconds(1'623'508'255);
    find.cameraModel = "Canon EOS R6";
    stage(image.reader(), {find});
    loadAndWait(0);
    const CarvedItem& item = m_model->items()[0];
    // Marked enriched even though nothing was learned, so a later load only fetches the picture.
    EXPECT_TRUE(item.enriched);
    ASSERT_TRUE(item.captureDate);
    EXPECT_EQ(item.captureDate->unixSeconds(), 1'623'508'255);
    EXPECT_EQ(item.cameraModel, "Canon EOS R6");
    // A load that reads no date keeps the scan's date, model and name instead of clearing them.
    EXPECT_EQ(item.displayName, "2021-06-12_143055_Canon_EOS_R6.cr3");
    EXPECT_EQ(savedFind(4), toSavedItem(item));
}

TEST_F(TilesTest, MovieKeepsItsCarvedConfidenceAndTakesItsDuration)
{
    Bytes movie;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(movie, "exiftool_QuickTime.mov");
    // Staged as partial to show that a movie's confidence is not raised the way a decoded photo's
    // is.
    stageAlone(movie, 2, Confidence::partial, CarvedType::mov);
    loadAndWait(0);
    const CarvedItem& item = m_model->items()[0];
    EXPECT_TRUE(item.enriched);
    EXPECT_EQ(item.candidate.confidence, Confidence::partial);
    ASSERT_TRUE(item.durationSeconds);
    EXPECT_NEAR(*item.durationSeconds, 4.97, 0.01);
    // Only the duration is recorded for this movie; width and height stay unset.
    EXPECT_FALSE(item.pixelWidth);
    EXPECT_FALSE(item.pixelHeight);
}

// What decoding the bytes says against what the carver said: a tile load only ever raises it.
struct ConfidenceCase {
    const char* name;
    Confidence carved;
    // whole is the full photo, cut is its first half, and garbage is random bytes of the same
    // length.
    enum class Content { whole, cut, garbage } content;
    Confidence expected;
};

// Decoding in full points to intact, decoding in part points to partial, and a failed decode
// points to nothing. The find keeps the higher of that verdict and its carved confidence, so
// intact is never lowered and unreadable rises only as far as the bytes allow.
const ConfidenceCase kConfidenceCases[] = {
    {"PartialThatDecodesBecomesIntact", Confidence::partial, ConfidenceCase::Content::whole, Confidence::intact},
    {"PartialThatFailsStaysPartial", Confidence::partial, ConfidenceCase::Content::garbage, Confidence::partial},
    {"PartialThatDecodesPartlyStaysPartial", Confidence::partial, ConfidenceCase::Content::cut, Confidence::partial},
    {"IntactThatFailsStaysIntact", Confidence::intact, ConfidenceCase::Content::garbage, Confidence::intact},
    {"IntactThatDecodesPartlyStaysIntact", Confidence::intact, ConfidenceCase::Content::cut, Confidence::intact},
    {"UnreadableThatDecodesPartlyBecomesPartial", Confidence::unreadable, ConfidenceCase::Content::cut,
     Confidence::partial},
    {"UnreadableThatDecodesBecomesIntact", Confidence::unreadable, ConfidenceCase::Content::whole,
     Confidence::intact},
    {"UnreadableThatFailsStaysUnreadable", Confidence::unreadable, ConfidenceCase::Content::garbage,
     Confidence::unreadable},
};

class TileConfidenceTest : public TilesTest, public ::testing::WithParamInterface<ConfidenceCase> {};

TEST_P(TileConfidenceTest, OnlyEverRaisesTheConfidence)
{
    const ConfidenceCase& c = GetParam();
    const Bytes photo = test::encodeJpeg(640, 480);
    Bytes content;
    switch (c.content) {
    case ConfidenceCase::Content::whole:
        content = photo;
        break;
    case ConfidenceCase::Content::cut:
        content = test::truncated(photo, photo.size() / 2);
        break;
    case ConfidenceCase::Content::garbage:
        // Same length as the photo, so only the content differs from the whole case.
        content = test::randomBytes(photo.size(), 7);
        break;
    }
    test::DiskImageBuilder image(1 << 20);
    // Placed at 8192 inside a 1 MiB image, so the find ends well before the source does.
    const std::int64_t at = image.place(8192, content);
    stage(image.reader(), {makeFind(at, static_cast<std::int64_t>(content.size()), 1, "a.jpeg", c.carved)});
    loadAndWait(0);
    EXPECT_TRUE(m_model->items()[0].enriched);
    EXPECT_EQ(m_model->items()[0].candidate.confidence, c.expected);
}

// Each case runs under its name from the table.
INSTANTIATE_TEST_SUITE_P(Verdicts, TileConfidenceTest, ::testing::ValuesIn(kConfidenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TilesTest, RenamedFindTakesAFreeNameAndKeepsItsOwn)
{
    const Bytes photo = test::encodeJpeg(64, 48);
    test::DiskImageBuilder image(1 << 20);
    const std::int64_t first = image.place(0, photo);
    // Two copies of the same small photo, 64 KiB apart, so both finds decode alike.
    const std::int64_t second = image.place(65'536, photo);
    const auto length = static_cast<std::int64_t>(photo.size());
    CarvedItem duplicate = makeFind(second, length, 7, "Recovered_000007.jpeg");
    duplicate.contentHash = "9e3779b97f4a7c15";
    duplicate.isDuplicate = true;
    // The first find's base name is the name another find already holds.
    stage(image.reader(), {makeFind(first, length, 7, "scan-time.jpeg"), duplicate});

    loadAndWait(0);
    loadAndWait(1);
    // Its base name Recovered_000007.jpeg is held by the second find, so it takes the first free
    // variant, with _2 before the extension.
    EXPECT_EQ(m_model->items()[0].displayName, "Recovered_000007_2.jpeg");
    const CarvedItem& kept = m_model->items()[1];
    EXPECT_EQ(kept.displayName, "Recovered_000007.jpeg");
    // Enrichment leaves the duplicate's hash and duplicate flag as the scan set them.
    EXPECT_EQ(kept.contentHash, "9e3779b97f4a7c15");
    EXPECT_TRUE(kept.isDuplicate);
    EXPECT_TRUE(kept.enriched);
}

// A read that fails or gives nothing teaches nothing: the find keeps what the scan learned and stays open to
// a later load.
struct EmptyReadCase {
    const char* name;
    bool brokenReader;
    std::int64_t offset;
    std::int64_t length;
};

// ReadFails uses BrokenReader, NothingToRead asks for zero bytes, and PastTheSourceEnd starts at 2
// MiB, far beyond the small JPEG the reader holds.
const EmptyReadCase kEmptyReadCases[] = {
    {"ReadFails", true, 0, 5'000},
    {"NothingToRead", false, 0, 0},
    {"PastTheSourceEnd", false, 2 << 20, 5'000},
};

class TileEmptyReadTest : public TilesTest, public ::testing::WithParamInterface<EmptyReadCase> {};

TEST_P(TileEmptyReadTest, LeavesTheFindAsItWas)
{
    const EmptyReadCase& c = GetParam();
    std::shared_ptr<ByteReader> reader = std::make_shared<DataByteReader>(test::encodeJpeg(64, 48));
    if (c.brokenReader)
        reader = std::make_shared<BrokenReader>();
    // The find already carries a date, model and size, so any change to the record would show in
    // the equality check below.
    CarvedItem find = makeFind(c.offset, c.length, 4, "2020-05-01_101010_Camera.jpeg");
    find.captureDate = Date::fromUnixSeconds(1'588'327'810);
    find.cameraModel = "Camera";
    find.pixelWidth = 64;
    find.pixelHeight = 48;
    stage(reader, {find});
    QSignalSpy changes(m_model.get(), &AppModel::itemChanged);

    EXPECT_FALSE(loadAndWait(0));
    // Whole-record equality also shows that enriched stayed false, which leaves the find open to a
    // later load.
    EXPECT_EQ(m_model->items()[0], find);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(m_model->cachedThumbnail(find.id));
}

INSTANTIATE_TEST_SUITE_P(Reads, TileEmptyReadTest, ::testing::ValuesIn(kEmptyReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TilesTest, WithoutASourceNothingIsRead)
{
    // Items are replaced directly and stage() is never called, so the model has no source and no
    // reader.
    const CarvedItem find = makeFind(0, 100, 1, "a.jpeg");
    AppModelTestAccess::replaceItems(*m_model, {find});
    bool loaded = false;
    // Each callback sets its flag only on an empty answer, and the flags are checked without
    // waiting, so both empty answers come back before the calls return.
    m_model->loadTile(find, [&](std::optional<QImage> image) { loaded = !image; });
    bool read = false;
    m_model->previewBytes(find, 100, [&](std::optional<Bytes> bytes) { read = !bytes; });
    m_model->quickLook(find.id);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(read);
    EXPECT_EQ(m_model->items()[0], find);
    // Quick Look was requested too, and with nothing to copy the presenter is never given a URL.
    EXPECT_FALSE(m_presenter->url());
}

// Builds a preview told apart only by its long edge, so the test can see which store a key holds.
PreviewContent preview(std::int64_t longEdge)
{
    PreviewContent content;
    content.shownLongEdge = longEdge;
    return content;
}

TEST_F(TilesTest, PreviewCacheKeepsTheEightNewestStored)
{
    QSignalSpy changes(m_model.get(), &AppModel::previewCacheChanged);
    // Fills the cache to eight entries, keyed "1" to "8", oldest first.
    for (int i = 1; i <= 8; ++i)
        m_model->cachePreview(preview(i), QString::number(i));
    EXPECT_EQ(changes.count(), 8);
    // A lookup does not count as use; storing again does, without growing the cache.
    ASSERT_TRUE(m_model->cachedPreview("1"));
    // Storing "2" again moves it to the newest end, giving the order 1,3,4,5,6,7,8,2, and replaces
    // its content.
    m_model->cachePreview(preview(20), "2");
    EXPECT_EQ(m_model->previewCache().size(), 8u);
    EXPECT_EQ(m_model->cachedPreview("2")->shownLongEdge, 20);

    // A ninth key evicts the oldest, "1", even though "1" was just looked up, giving
    // 3,4,5,6,7,8,2,9.
    m_model->cachePreview(preview(9), "9");
    EXPECT_FALSE(m_model->cachedPreview("1"));
    EXPECT_EQ(m_model->previewCache().size(), 8u);
    EXPECT_EQ(AppModelTestAccess::previewOrder(*m_model),
              (std::vector<QString>{"3", "4", "5", "6", "7", "8", "2", "9"}));
    // The next key evicts "3", while "2", refreshed by its second store, survives.
    m_model->cachePreview(preview(10), "10");
    EXPECT_FALSE(m_model->cachedPreview("3"));
    EXPECT_TRUE(m_model->cachedPreview("2"));

    AppModelTestAccess::clearPreviewCache(*m_model);
    EXPECT_TRUE(m_model->previewCache().empty());
    EXPECT_TRUE(AppModelTestAccess::previewOrder(*m_model).empty());
}

TEST_F(TilesTest, PreviewBytesAreOneReadUpToTheCap)
{
    const Bytes source = test::randomBytes(10'000, 3);
    // The source holds 10,000 bytes, and the second find claims bytes 9,000 to 13,000, so it runs
    // past the source's end.
    stage(std::make_shared<DataByteReader>(source), {makeFind(1'000, 4'000, 1, "a.jpeg"),
                                                     makeFind(9'000, 4'000, 2, "b.jpeg")});
    struct Row {
        std::size_t find;
        std::int64_t cap;
        std::optional<Bytes> expected;
    };
    // For find 0 at offset 1,000, a 256 MiB cap gives all 4,000 bytes, a cap of 10 gives the first
    // 10, and a cap of 0 or below gives no answer. Find 1 gives only the 1,000 bytes before the
    // source ends.
    const Row rows[] = {
        {0, 268'435'456, Bytes(source.begin() + 1'000, source.begin() + 5'000)},
        {0, 10, Bytes(source.begin() + 1'000, source.begin() + 1'010)},
        {0, 0, std::nullopt},
        {0, -1, std::nullopt},
        // The source ends inside the find: what the one read gave.
        {1, 268'435'456, Bytes(source.begin() + 9'000, source.end())},
    };
    for (const Row& row : rows) {
        bool arrived = false;
        std::optional<Bytes> bytes;
        m_model->previewBytes(m_model->items()[row.find], row.cap, [&](std::optional<Bytes> answer) {
            arrived = true;
            bytes = std::move(answer);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return arrived; }, kWaitMs));
        EXPECT_EQ(bytes, row.expected) << row.find << " cap " << row.cap;
    }

    // Swapping in a reader that throws turns the same call into an empty answer.
    AppModelTestAccess::setReaders(*m_model, std::make_shared<BrokenReader>());
    bool failed = false;
    m_model->previewBytes(m_model->items()[0], 100, [&](std::optional<Bytes> answer) { failed = !answer; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, kWaitMs));
}

TEST_F(TilesTest, CancelledRequestsAndGoneViewsGetNoAnswer)
{
    // The first find's read waits at the gate, so that the requests behind it queue up.
    auto reader = std::make_shared<test::GateReader>(std::make_shared<DataByteReader>(Bytes(32'000, 0x11)), 0);
    stage(reader, {makeFind(0, 5'000, 1, "a.jpeg"), makeFind(8'000, 5'000, 2, "b.jpeg"),
                   makeFind(16'000, 5'000, 3, "c.jpeg")});
    const std::vector<CarvedItem> items = m_model->items();
    QObject view;
    auto goneView = std::make_unique<QObject>();
    std::vector<std::string> answered;
    // Makes a callback that records which request answered and ignores the answer itself, so one
    // helper serves both tile and byte requests.
    auto note = [&answered](std::string what) { return [&answered, what](auto) { answered.push_back(what); }; };

    // Cancelled while its read runs: the read finishes but nobody is told.
    LoadRequest reading = m_model->loadTile(items[0], &view, note("reading"));
    // Waits until the first read is held at the gate before queuing the others, so they all sit
    // behind it.
    ASSERT_TRUE(test::waitFor([&] { return reader->reached(); }));
    reading.cancel();
    // Cancelled before its turn: never read.
    LoadRequest scrolledAway = m_model->loadTile(items[1], &view, note("scrolledAway"));
    scrolledAway.cancel();
    // Its view is destroyed before the answer comes.
    m_model->previewBytes(items[2], 100, goneView.get(), note("goneView"));
    // The receiver is destroyed before the gate opens, so its answer is dropped, as the final
    // check shows.
    goneView.reset();
    // The tile queue is serial: once this answers, every request above has had its turn.
    LoadRequest last = m_model->previewBytes(items[2], 100, &view, note("last"));
    // Opening the gate lets the held read finish and the queue run in order.
    reader->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.empty(); }, kWaitMs));

    // Only the last request answers: the two cancelled requests and the one whose view is gone
    // stay silent.
    EXPECT_EQ(answered, std::vector<std::string>{"last"});
    EXPECT_TRUE(reading.isCancelled());
    EXPECT_FALSE(last.isCancelled());
    // What the cancelled load read still completes its find; the load cancelled before its turn read nothing,
    // so its find stays as the scan left it.
    EXPECT_TRUE(m_model->items()[0].enriched);
    EXPECT_FALSE(m_model->items()[1].enriched);
}

class QuickLookTest : public TilesTest {
protected:
    void SetUp() override
    {
        // Points XDG_CACHE_HOME at the temporary folder before the base SetUp builds the model, so
        // Quick Look copies land under m_cache.
        m_cacheHome.emplace("XDG_CACHE_HOME", (m_cache.path() / "cache").c_str());
        TilesTest::SetUp();
    }
    // Restores the environment variable after each test.
    void TearDown() override { m_cacheHome.reset(); }

    // Where the presenter's cache folder should resolve under this XDG_CACHE_HOME; the test checks
    // it against cacheFolder() before relying on it.
    std::filesystem::path quickLookFolder() const { return m_cache.path() / "cache" / "Tarnwick" / "QuickLook"; }

    TempFolder m_cache;
    std::optional<test::ScopedEnvironment> m_cacheHome;
};

TEST_F(QuickLookTest, CopyLandsInTheCacheFolderAloneAndIsCleared)
{
    // Longer than one 4 MiB read, so the copy takes several.
    const Bytes first = test::randomBytes(9'000'000, 1);
    const Bytes second = test::randomBytes(3'000, 2);
    test::DiskImageBuilder image;
    const std::int64_t firstAt = image.append(first);
    const std::int64_t secondAt = image.append(second);
    // 512 spare bytes keep the second find from ending at the source's end.
    image.resize(image.size() + 512);
    stage(image.reader(), {makeFind(firstAt, static_cast<std::int64_t>(first.size()), 1, "first.jpeg"),
                           makeFind(secondAt, static_cast<std::int64_t>(second.size()), 2, "second.jpeg")});
    // Confirms that the redirection took effect before any copy is made.
    ASSERT_EQ(QuickLookPresenter::cacheFolder().toStdString(), quickLookFolder().string());

    // The copy is named after the display name, and the presenter is given its path once the file
    // is written.
    m_model->quickLook(m_model->items()[0].id);
    const QString firstPath = QString::fromStdString((quickLookFolder() / "first.jpeg").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_presenter->url() == firstPath; }, kWaitMs));
    EXPECT_EQ(test::readFile(quickLookFolder() / "first.jpeg"), first);

    m_model->quickLook(m_model->items()[1].id);
    const QString secondPath = QString::fromStdString((quickLookFolder() / "second.jpeg").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_presenter->url() == secondPath; }, kWaitMs));
    EXPECT_EQ(test::readFile(quickLookFolder() / "second.jpeg"), second);
    // Making the second copy removed the first one from the folder.
    EXPECT_FALSE(std::filesystem::exists(quickLookFolder() / "first.jpeg"));

    QuickLookPresenter::clearCache();
    EXPECT_FALSE(std::filesystem::exists(quickLookFolder()));
    // A second clear, with the folder already gone, is still called.
    QuickLookPresenter::clearCache();
}

TEST_F(QuickLookTest, FailedCopyShowsNothing)
{
    std::filesystem::create_directories(quickLookFolder());
    // A leftover from an earlier Quick Look, to show that even a failed copy clears the folder.
    test::writeFile(quickLookFolder() / "earlier.jpeg", Bytes(10, 1));
    stage(std::make_shared<BrokenReader>(), {makeFind(0, 5'000, 1, "a.jpeg")});
    m_model->quickLook(m_model->items()[0].id);
    // An id that no find has is a second request, and it shows nothing.
    m_model->quickLook(QUuid::createUuid());
    // The tile queue is serial: once a later read answers, the copy has been tried.
    bool done = false;
    m_model->previewBytes(m_model->items()[0], 10, [&](std::optional<Bytes>) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    // Lets any queued presenter update be delivered before checking that none came.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_presenter->url());
    EXPECT_FALSE(std::filesystem::exists(quickLookFolder() / "earlier.jpeg"));
}

TEST_F(QuickLookTest, NameThatIsNoPlainFileNameFallsBackToTheNumberedName)
{
    const Bytes bytes = test::randomBytes(100, 4);
    // A name with a parent step would lead outside the cache folder, so it is not used as the file
    // name.
    stage(std::make_shared<DataByteReader>(bytes), {makeFind(0, 100, 12, "../escape.jpeg")});
    m_model->quickLook(m_model->items()[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_presenter->url().has_value(); }, kWaitMs));
    // The fallback is Recovered_ plus index 12 padded to six digits, with the type's extension.
    EXPECT_EQ(*m_presenter->url(), QString::fromStdString((quickLookFolder() / "Recovered_000012.jpeg").string()));
    // Nothing was written one level up, where the raw name would have led.
    EXPECT_FALSE(std::filesystem::exists(quickLookFolder().parent_path() / "escape.jpeg"));
}

} // namespace

}  // namespace tiles_tests
