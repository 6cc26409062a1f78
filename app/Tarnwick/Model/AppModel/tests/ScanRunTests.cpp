/*
 * Drives AppModel through whole scans of disk images, on disk and in memory, and checks stage,
 * progress, timing, tallies, stored results and late deliveries. Each test builds its model
 * through ScanModelTest, whose manual clock stays at zero unless a test sets it, so every time
 * figure here is exact. Most tests start a scan through AppModelTestAccess::beginScan with a
 * GatedReader that parks the worker at its first large read at or past kChunk. While the worker is
 * parked, the test pauses, stops, cancels or moves the clock, and then release() lets the worker
 * go on. Checks that nothing lands late first wait for the worker to end and then call drainHops.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "DriveTestSupport.hpp"
#include "ScanTestSupport.hpp"
#include "TestSupport.hpp"
#include "Model/ScanDatabase.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <QCoreApplication>
#include <QSignalSpy>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace scan_run_tests {

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

using test::TempFolder;
using Stage = AppModel::Stage;
using test::drainHops;
using test::GatedReader;
using test::kChunk;
using test::ManualClock;
using test::waitFor;

// Collects each find's displayName in list order, so that a test can compare the naming of all
// finds as one vector.
std::vector<std::string> names(const std::vector<CarvedItem>& items)
{
    std::vector<std::string> result;
    for (const CarvedItem& item : items)
        result.push_back(item.displayName);
    return result;
}

// Adds nothing to ScanModelTest; each test uses its temporary folder, recording inhibitor and
// manual clock.
class ScanRunTest : public test::ScanModelTest { };

// The image holds the dated fixture at offset 0, a synthetic 64×48 JPEG after it and the fixture
// again, so two finds share one capture stamp and one has none.
TEST_F(ScanRunTest, ADiskImageScansToResultsWithNamedTalliedStoredFinds)
{
    Bytes dated;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(dated, "mei_Nikon_D90.jpg");
    test::DiskImageBuilder image(kChunk);
    image.place(0, dated);
    image.append(test::encodeJpeg(64, 48));
    image.append(dated);
    const std::filesystem::path url = m_folder.path() / "card.img";
    image.writeTo(url);

    auto model = makeModel();
    model->startScan(url);
    EXPECT_EQ(model->stage(), Stage::scanning);
    EXPECT_TRUE(model->isScanRunning());
    ASSERT_TRUE(model->source());
    EXPECT_EQ(std::get<DiskImageSource>(*model->source()).url, url);
    // The progress fields are bytes scanned, total bytes and finds. Right after startScan the
    // total is already the image size while the other two are zero, and one sleep hold is taken
    // with its reason.
    EXPECT_EQ(model->progress(), (ScanProgress{0, image.size(), 0}));
    EXPECT_EQ(m_inhibitor->reasons(), std::vector<std::string>{"Scanning for recoverable files"});

    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_FALSE(model->isScanRunning());
    EXPECT_TRUE(model->scanCompleted());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    // Dated finds share one stamp; the undated one takes its number in the scan.
    EXPECT_EQ(names(model->items()), (std::vector<std::string>{"2011-04-25_015530_NIKON_D90.jpeg",
                                                               "Recovered_000002.jpeg",
                                                               "2011-04-25_015530_NIKON_D90_2.jpeg"}));
    EXPECT_EQ(model->items()[0].cameraModel, std::optional<std::string>("NIKON D90"));
    // The first tally field counts photos (tally().photos elsewhere); the fourth counts read
    // errors, and the middle two stay zero for this clean image.
    EXPECT_EQ(model->tally(), (ScanTally{3, 0, 0, 0}));
    EXPECT_EQ(model->progress(), (ScanProgress{image.size(), image.size(), 3}));
    // The clock never moved, so no time elapsed, and a finished scan reports an ETA of exactly 0.
    EXPECT_EQ(model->eta(), 0.0);

    // Loads the row stored under the identity key of the scan's own source.
    auto saved = stored(*model, *model->source());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->meta.isComplete);
    EXPECT_EQ(saved->meta.sourceName, "card.img");
    EXPECT_EQ(saved->meta.bytesScanned, image.size());
    ASSERT_EQ(saved->items.size(), 3u);
    EXPECT_EQ(saved->items[2].displayName, "2011-04-25_015530_NIKON_D90_2.jpeg");
    // Indexes count from 1 in scan order, so the third find has index 3.
    EXPECT_EQ(saved->items[2].index, 3);
    EXPECT_FALSE(saved->fingerprint.empty());

    // Duplicate detection ran on the ended scan: the later copy of the same photo is marked.
    ASSERT_TRUE(waitFor([&] { return model->items()[2].isDuplicate; }));
    EXPECT_FALSE(model->items()[0].isDuplicate);
}

// Once a first scan has reached results, startScan is tried on three paths that can't be scanned:
// a missing file, a directory and a named pipe.
TEST_F(ScanRunTest, AFileThatCannotBeOpenedOnlySetsTheMessage)
{
    auto image = threePhotoImage();
    const std::filesystem::path url = m_folder.path() / "first.img";
    image.writeTo(url);
    auto model = makeModel();
    model->startScan(url);
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    const ScanSource source = *model->source();
    const auto items = model->items();

    const std::filesystem::path missing = m_folder.path() / "gone.img";
    const std::filesystem::path folder = m_folder.path() / "folder.dd";
    const std::filesystem::path pipe = m_folder.path() / "pipe.img";
    std::filesystem::create_directory(folder);
    // The named pipe is made in the test folder with owner-only permissions; the test stops here
    // if mkfifo fails.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The error's own description, never its raw form with the path and errno.
    const std::vector<std::pair<std::filesystem::path, QString>> cases = {
        {missing, QStringLiteral("Couldn't open “gone.img”: No such file or directory")},
        {folder, QStringLiteral("Couldn't open “folder.dd”: Is a directory")},
        {pipe, QStringLiteral("Couldn't open “pipe.img”: No such device")},
    };
    // Each refusal must set only the message; the earlier source, finds and results stage stay as
    // they were.
    for (const auto& [path, message] : cases) {
        model->startScan(path);
        EXPECT_EQ(model->errorMessage(), std::optional<QString>(message));
        EXPECT_EQ(model->stage(), Stage::results);
        EXPECT_EQ(model->source(), std::optional<ScanSource>(source));
        EXPECT_EQ(model->items(), items);
        EXPECT_FALSE(model->isScanRunning());
    }
}

// The reader parks after the first chunk, so the clock is moved while no progress can arrive.
TEST_F(ScanRunTest, PauseFreezesTheElapsedTimeAndResumingLeavesThePauseOut)
{
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/gated.img", image.size()));
    reader->waitUntilHeld();

    // Pausing at 10 s drops the sleep hold at once, though the worker is still parked at the gate.
    m_clock.set(10s);
    model->togglePause();
    EXPECT_TRUE(model->isPaused());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    m_clock.set(25s);
    reader->release();
    // The second chunk's progress comes while the engine is held: 25 s since the start, 15 of them paused.
    ASSERT_TRUE(waitFor([&] { return model->elapsed() == 10.0; }));
    const auto scanned = static_cast<double>(model->progress()->bytesScanned);
    EXPECT_GE(scanned, static_cast<double>(kChunk));
    // Speed is the bytes read over unpaused seconds; for example, if exactly kChunk bytes were
    // read, the speed is kChunk / 10 per second.
    EXPECT_EQ(model->speed(), scanned / 10.0);
    // The ETA is the bytes left divided by that speed, which here is (size − scanned) × 10 /
    // scanned seconds.
    EXPECT_DOUBLE_EQ(model->eta(), (static_cast<double>(image.size()) - scanned) / (scanned / 10.0));
    EXPECT_TRUE(model->isScanRunning());

    m_clock.set(40s);
    // Resuming at 40 s counts 30 s of pause (10 to 40) and takes a new sleep hold. The clock does
    // not move again, so the final elapsed time is 40 − 30 = 10 s and the speed is the whole image
    // size over 10.
    model->togglePause();
    EXPECT_EQ(m_inhibitor->activeHolds(), 1);
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_EQ(model->elapsed(), 10.0);
    EXPECT_EQ(model->speed(), static_cast<double>(image.size()) / 10.0);
    EXPECT_EQ(model->items().size(), 3u);
}

// threePhotoImage puts two copies of one photo in the first chunk and a third photo past kChunk,
// so a stop at the gate keeps the two copies.
TEST_F(ScanRunTest, StoppingAPausedScanKeepsItsFindsAndLooksForCopies)
{
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    const DiskImageSource source = imageSource("/cards/stopped.img", image.size());
    AppModelTestAccess::beginScan(*model, reader, source);
    reader->waitUntilHeld();
    model->togglePause();
    // A stop only asks the worker to end. The worker is still parked, so the scan counts as
    // running until release() lets it see the stop.
    model->stopScanKeepingResults();
    EXPECT_TRUE(model->isScanRunning());
    reader->release();

    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_FALSE(model->scanCompleted());
    EXPECT_FALSE(model->isPaused());
    EXPECT_FALSE(model->isScanRunning());
    // Only the first chunk's two copies were found before the stop.
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_EQ(model->tally().photos, 2);
    // Duplicate detection still runs on a stopped scan, and it marks the second copy.
    ASSERT_TRUE(waitFor([&] { return model->items()[1].isDuplicate; }));

    expectStoredIncomplete(*model, source, 2);
}

TEST_F(ScanRunTest, APausedScanShowsAllItHasFoundAndRead)
{
    // The test clock stands still, so no interval lets the first chunk's finds and progress through: the pause must.
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/paused.img", image.size()));
    reader->waitUntilHeld();
    model->togglePause();
    // Released while paused, the worker passes on the first chunk's finds and progress and then
    // waits in its pause.
    reader->release();

    ASSERT_TRUE(waitFor([&] { return model->items().size() == 2u; }));
    EXPECT_EQ(model->tally().photos, 2);
    EXPECT_GE(model->progress()->bytesScanned, kChunk);
    EXPECT_TRUE(model->isPaused());
    EXPECT_EQ(model->stage(), Stage::scanning);

    // Resuming lets the worker read the second chunk and reach the third photo at kChunk + 65 536.
    model->togglePause();
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_EQ(model->items().size(), 3u);
}

TEST_F(ScanRunTest, CancellingReturnsToTheSourceAndNoLateHopLands)
{
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    const DiskImageSource source = imageSource("/cards/cancelled.img", image.size());
    AppModelTestAccess::beginScan(*model, reader, source);
    reader->waitUntilHeld();
    // Waits until the start's zero progress and empty list have landed, so the cancel is checked
    // against a known state.
    ASSERT_TRUE(waitFor([&] { return model->progress()->bytesScanned == 0 && model->items().empty(); }));

    // cancelScan returns to the source stage and drops the sleep hold while the worker is still
    // parked.
    model->cancelScan();
    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_FALSE(model->isScanRunning());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    // Late enough that the worker sends its next progress, flush and end.
    m_clock.set(5s);
    reader->release();
    // Waiting for the worker and then draining hops makes sure that any progress, batch or end it
    // posted after the cancel has been delivered before the checks below.
    AppModelTestAccess::waitUntilScanWorkerEnds(*model);
    drainHops();

    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(model->progress(), (ScanProgress{0, image.size(), 0}));
    EXPECT_EQ(model->tally(), ScanTally{});
    EXPECT_FALSE(model->scanCompleted());
    // The worker still stores what it found before the cancel: the first chunk's two finds, marked
    // incomplete.
    expectStoredIncomplete(*model, source, 2);
}

// The second beginScan arrives while the first worker is parked; the first worker must end before
// the second one reads anything.
TEST_F(ScanRunTest, ASecondScanCancelsTheFirstAndStartsOnlyAfterItEnded)
{
    auto first = threePhotoImage();
    auto firstReader = std::make_shared<GatedReader>(first.bytes(), kChunk);
    auto model = makeModel();
    const DiskImageSource firstSource = imageSource("/cards/first.img", first.size());
    AppModelTestAccess::beginScan(*model, firstReader, firstSource);
    firstReader->waitUntilHeld();

    test::DiskImageBuilder second(kChunk);
    second.place(0, test::encodeJpeg(64, 64, 7));
    // Holds nothing; it only tells whether the second scan read while the first still stood at its gate.
    auto secondReader = std::make_shared<GatedReader>(second.bytes(), second.size());
    auto readBeforeFirstEnded = std::make_shared<std::atomic<bool>>(false);
    // Runs on the second reader's thread. If the first reader is still unreleased when the second
    // scan reads, the two workers overlapped.
    secondReader->onRead = [firstReader, readBeforeFirstEnded] {
        if (!firstReader->isReleased())
            *readBeforeFirstEnded = true;
    };
    const DiskImageSource secondSource = imageSource("/cards/second.img", second.size());
    AppModelTestAccess::beginScan(*model, secondReader, secondSource);
    // Whether the second scan read too early is told by the flag, not by waiting.
    EXPECT_EQ(model->stage(), Stage::scanning);
    EXPECT_EQ(model->progress(), (ScanProgress{0, second.size(), 0}));

    firstReader->release();
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_FALSE(*readBeforeFirstEnded);
    EXPECT_TRUE(model->scanCompleted());
    EXPECT_EQ(model->source(), std::optional<ScanSource>(secondSource));
    ASSERT_EQ(model->items().size(), 1u);
    // The single find is the JPEG at offset 0 of the second image, so the results on screen belong
    // to the second scan.
    EXPECT_EQ(model->items()[0].candidate.offset, 0);

    // Both runs are stored: the cancelled first run as incomplete, and the second as complete.
    auto firstSaved = stored(*model, firstSource);
    ASSERT_TRUE(firstSaved);
    EXPECT_FALSE(firstSaved->meta.isComplete);
    auto secondSaved = stored(*model, secondSource);
    ASSERT_TRUE(secondSaved);
    EXPECT_TRUE(secondSaved->meta.isComplete);
}


/// Sizes of the batches that reached the finds list, in order.
std::vector<qsizetype> appendedBatches(const QList<QList<QVariant>>& spy)
{
    std::vector<qsizetype> sizes;
    // The batch size is the signal's second argument; the first argument is not used here.
    for (const auto& arguments : spy)
        sizes.push_back(arguments.at(1).value<qsizetype>());
    return sizes;
}

TEST_F(ScanRunTest, FastFindsArriveInBatchesOf256AndTheRestAtTheEnd)
{
    // The image is 1 MiB with 600 tiny JPEGs placed 1 KiB apart, so all of them fall in one region
    // that is read quickly.
    test::DiskImageBuilder image(1 << 20);
    const Bytes tiny = test::encodeJpeg(8, 8, 3);
    for (int i = 0; i < 600; ++i)
        image.place(i * 1024, tiny);
    auto model = makeModel();
    QSignalSpy appended(model.get(), &AppModel::itemsAppended);
    // The clock stands still, so nothing is flushed by time.
    AppModelTestAccess::beginScan(*model, image.reader(), imageSource("/cards/many.img", image.size()));
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    // The clock stands still, so only the count can trigger a flush: 256 + 256, and then the
    // remaining 600 − 512 = 88 at the end.
    EXPECT_EQ(appendedBatches(appended), (std::vector<qsizetype>{256, 256, 88}));
    EXPECT_EQ(model->tally().photos, 600);
    // The last find's index is 600, matching the 600 photos placed.
    EXPECT_EQ(model->items().back().index, 600);
}

// One time-flush scenario: where the clock stands while the worker is parked, and the batch sizes
// expected.
struct FlushCase {
    const char* name;
    double secondsLater;
    std::vector<qsizetype> batches;
};

// A parameterised form of ScanModelTest over the cases in kFlushCases.
class FlushByTimeTest : public test::ScanModelTest, public ::testing::WithParamInterface<FlushCase> { };

TEST_P(FlushByTimeTest, FlushesOnlyWhenMoreThanAQuarterSecondPassed)
{
    auto image = threePhotoImage();
    auto reader = std::make_shared<GatedReader>(image.bytes(), kChunk);
    auto model = makeModel();
    QSignalSpy appended(model.get(), &AppModel::itemsAppended);
    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/timed.img", image.size()));
    reader->waitUntilHeld();
    // Sets the clock while the worker is parked after the first chunk, so the first report after
    // release sees exactly this much time.
    m_clock.set(std::chrono::duration<double>(GetParam().secondsLater));
    reader->release();
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_EQ(appendedBatches(appended), GetParam().batches);
}

// At exactly 0.25 s nothing is flushed early, so all three finds come at the end. At 0.26 s the
// first chunk's two finds are flushed before the third.
const FlushCase kFlushCases[] = {
    {"ExactlyAQuarter", 0.25, {3}},
    {"JustOverAQuarter", 0.26, {2, 1}},
};

// Each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Flushes, FlushByTimeTest, ::testing::ValuesIn(kFlushCases),
                         [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

/// Reads like an image except where `fails` says a read meets a bad block.
class FailingReader final : public ByteReader {
public:
    using Fails = std::function<bool(std::int64_t at, std::int64_t length)>;

    // Serves the bytes through a DataByteReader and asks `fails` before each read.
    FailingReader(Bytes bytes, Fails fails) : m_inner(std::move(bytes)), m_fails(std::move(fails)) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // If the predicate is true, the read throws readFailed with EIO and no bytes are returned.
        if (m_fails(at, length))
            throw ByteReaderError::readFailed(at, EIO);
        return m_inner.read(at, length);
    }

private:
    DataByteReader m_inner;
    Fails m_fails;
};

TEST_F(ScanRunTest, AReadFailureEndsTheScanAtTheSourceWithItsFindsStored)
{
    auto image = threePhotoImage();
    auto model = makeModel();
    const DiskImageSource source = imageSource("/cards/failing.img", image.size());
    // The scan's read of its second chunk fails.
    auto reader = std::make_shared<FailingReader>(
        image.bytes(), [](std::int64_t at, std::int64_t length) { return at >= kChunk && length > 65'536; });
    AppModelTestAccess::beginScan(*model, reader, source);
    // The test waits on the running flag, not on the stage, because a failed scan goes back to the
    // source stage.
    ASSERT_TRUE(waitFor([&] { return !model->isScanRunning(); }));
    EXPECT_EQ(model->stage(), Stage::source);
    ASSERT_TRUE(model->errorMessage());
    // The failure's text follows the prefix; the stream shows the whole message if the check
    // fails.
    EXPECT_TRUE(model->errorMessage()->startsWith("Scan failed: ")) << model->errorMessage()->toStdString();
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    // What was found before the failure still reached the screen and the database.
    EXPECT_EQ(model->items().size(), 2u);
    expectStoredIncomplete(*model, source, 2);
}

TEST_F(ScanRunTest, AnUnreadableFingerprintSampleCountsAsAReadErrorAfterTheImagingRunsOwn)
{
    auto image = threePhotoImage();
    // The last fingerprint sample covers the final 65 536 bytes of the image; only a read of
    // exactly that offset and length fails.
    const std::int64_t lastSample = image.size() - 65'536;
    auto reader = std::make_shared<FailingReader>(
        image.bytes(), [lastSample](std::int64_t at, std::int64_t length) { return at == lastSample && length == 65'536; });
    auto model = makeModel();
    // An earlier imaging result for the same path, with 7 read errors, which the scan's tally
    // takes over at its start.
    AppModelTestAccess::setLastImagingResult(*model, ImagingResult{"/cards/copy.img", image.size(), 7, 3584});
    const DiskImageSource source = imageSource("/cards/copy.img", image.size());
    AppModelTestAccess::beginScan(*model, reader, source);
    EXPECT_EQ(model->tally().readErrors, 7);

    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_TRUE(model->scanCompleted());
    // 7 errors from imaging plus the one failed sample give 8 read errors, and all three photos
    // are still found.
    EXPECT_EQ(model->tally(), (ScanTally{3, 0, 0, 8}));
    // Without every sample there is no fingerprint to match a later visit against.
    auto saved = stored(*model, source);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->fingerprint.empty());
}

// makeModel(true) turns the just-found strip on before the scan starts.
TEST_F(ScanRunTest, StripTilesLandUntilTheServiceIsReportedDown)
{
    auto image = threePhotoImage();
    auto model = makeModel(true);
    AppModelTestAccess::beginScan(*model, image.reader(), imageSource("/cards/strip.img", image.size()));
    EXPECT_TRUE(model->isStripActive());
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results && !model->justFound().empty(); }));
    // The first find always passes the strip's rate limit.
    EXPECT_EQ(model->justFound().back().name, model->items().front().displayName);

    // A tile of nullopt reports the thumbnail service as down. The strip switches off, and a later
    // tile leaves the list as it was.
    AppModelTestAccess::receiveStripTile(*model, std::nullopt);
    EXPECT_FALSE(model->isStripActive());
    const auto shown = model->justFound().size();
    AppModelTestAccess::receiveStripTile(*model, JustFoundTile("late.jpeg", CarvedType::jpeg));
    EXPECT_EQ(model->justFound().size(), shown);

    // With the strip switched off a scan takes no tiles at all.
    model->setShowJustFound(false);
    AppModelTestAccess::beginScan(*model, image.reader(), imageSource("/cards/nostrip.img", image.size()));
    EXPECT_FALSE(model->isStripActive());
    EXPECT_TRUE(model->justFound().empty());
    AppModelTestAccess::receiveStripTile(*model, JustFoundTile("a.jpeg", CarvedType::jpeg));
    EXPECT_TRUE(model->justFound().empty());
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_TRUE(model->justFound().empty());
}

}

}  // namespace scan_run_tests
