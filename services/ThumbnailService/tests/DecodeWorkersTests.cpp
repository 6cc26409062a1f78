/*
 * Tests the decode-job wire format and the DecodeWorkers pool that runs jobs in child service
 * processes. The wire tests round-trip job and outcome headers and run isPlausible over a table of
 * picture sizes. The worker tests compare a worker's answers with runDecodeJobHere on sample
 * files, and check that hostile inputs do not stop the next job. Modes set through
 * TARNWICK_FAKE_THUMBNAIL_MODE on the fake service binary cover silent, crashing and missing
 * workers, and interrupt() and close() ending jobs in flight. The sample and hostile-input tests
 * skip when their files are absent.
 */
#include "ThumbnailService/DecodeJobWire.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

namespace decode_workers_tests {

using namespace tarnwick;
using namespace tarnwick::decodewire;
using namespace std::chrono_literals;

namespace {

// Both binaries are found through the build-defined TARNWICK_BIN_DIR.
const std::filesystem::path kWorker = std::filesystem::path(TARNWICK_BIN_DIR) / "tarnwick-thumbnail-service";
const std::filesystem::path kFake = std::filesystem::path(TARNWICK_BIN_DIR) / "tarnwick-thumbnail-service-fake";
// Every file in this directory is taken as a hostile input.
const std::filesystem::path kRegressions =
    std::filesystem::path(TARNWICK_SOURCE_DIR) / "services/ThumbnailService/tests/decoder-regressions";

std::span<const std::uint8_t> view(const Bytes& bytes)
{
    return {bytes.data(), bytes.size()};
}

// A thumbnail of at most 264 pixels that also validates and copies EXIF; the 264 is what later
// tests check sizes against.
DecodeJob tileJob()
{
    DecodeJob job;
    job.picture = JobPicture::thumbnail;
    job.maxPixelSize = 264;
    job.validate = true;
    job.exif = true;
    return job;
}

// maxPixelSize is left at its default; the round-trip test sets it itself.
DecodeJob previewJob(bool raw)
{
    DecodeJob job;
    job.picture = JobPicture::preview;
    job.unknownSizeMaxPixel = 1024;
    job.raw = raw;
    job.exif = true;
    return job;
}

/// Short enough that a spinning decoder costs the suite little, long enough for a loaded machine.
DecodeWorkers::Deadlines quickDeadlines()
{
    // Only the open deadline is shortened; the others keep their defaults.
    DecodeWorkers::Deadlines deadlines;
    deadlines.open = 1500ms;
    return deadlines;
}

/// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // The old value is saved before setenv overwrites it; m_name keeps the caller's pointer, so
    // the name must outlive this object.
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

/// Every input that once hung, crashed or ran away with a decoder.
std::vector<std::filesystem::path> hostileInputs()
{
    // The shared fixture is optional, and a missing regressions directory leaves the error set and
    // adds no entries instead of throwing.
    std::vector<std::filesystem::path> inputs;
    const auto shared = test::fixturesDir() / "hostile" / "cr3-decoder-hang.cr3";
    if (std::filesystem::exists(shared))
        inputs.push_back(shared);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kRegressions, error))
        inputs.push_back(entry.path());
    // Sorted so the inputs run in the same order every time.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

} // namespace

TEST(DecodeJobWireTest, JobAndOutcomeHeadersRoundTrip)
{
    // Id 7, an image job, 12345 payload bytes.
    JobHeader job{7, JobKind::image, previewJob(true), 12345};
    job.job.maxPixelSize = 2048;
    auto decodedJob = decodeJobHeader(encode(job));
    ASSERT_TRUE(decodedJob);
    EXPECT_EQ(decodedJob->id, 7u);
    EXPECT_EQ(decodedJob->job.picture, JobPicture::preview);
    // previewJob leaves validate unset, so it must come back false.
    EXPECT_TRUE(decodedJob->job.raw && decodedJob->job.exif && !decodedJob->job.validate);
    EXPECT_EQ(decodedJob->job.maxPixelSize, 2048);
    EXPECT_EQ(decodedJob->job.unknownSizeMaxPixel, 1024);
    EXPECT_EQ(decodedJob->byteCount, 12345u);

    DecodeOutcome outcome;
    outcome.opened = true;
    outcome.container = ImageContainer::heif;
    outcome.imageCount = 2;
    outcome.properties = ImageProperties{4000, 3000, 6};
    outcome.validationPicture = true;
    outcome.validationStatus = ImageStatus::incomplete;
    // Rows of 800 bytes for 200 pixels are 4 bytes per pixel; 800 × 150 = 120000 is the pixelBytes
    // checked below.
    outcome.picture = DecodedImage{200, 150, 800, PixelLayout::rgba, Bytes(800 * 150)};
    outcome.durationSeconds = 2.5;
    outcome.exifCopy = {'I', 'I', 42, 0};
    auto header = decodeOutcomeHeader(encodeOutcomeHeader(7, outcome));
    ASSERT_TRUE(header);
    const DecodeOutcome& back = header->outcome;
    EXPECT_TRUE(back.opened);
    EXPECT_EQ(back.container, ImageContainer::heif);
    EXPECT_EQ(back.imageCount, 2u);
    ASSERT_TRUE(back.properties);
    EXPECT_EQ(back.properties->orientation, 6);
    EXPECT_EQ(back.validationStatus, ImageStatus::incomplete);
    ASSERT_TRUE(back.picture);
    EXPECT_EQ(back.picture->layout, PixelLayout::rgba);
    EXPECT_EQ(back.durationSeconds, 2.5);
    // Only the EXIF copy's length is in the header; its bytes follow it on the wire.
    EXPECT_EQ(header->exifCopyBytes, 4u);
    EXPECT_EQ(header->pixelBytes, 800u * 150);
    // A 200×150 picture is within the job's maxPixelSize of 2048.
    EXPECT_TRUE(isPlausible(*header, *decodedJob));

    // A fresh encoding is altered so that only the one field is out of range.
    auto bytes = encodeOutcomeHeader(7, outcome);
    bytes[12] = 99; // no such container
    EXPECT_FALSE(decodeOutcomeHeader(bytes));
    auto jobBytes = encode(job);
    jobBytes[8] = 3; // no such kind
    EXPECT_FALSE(decodeJobHeader(jobBytes));
}

// One row of the isPlausible table: the picture kind asked for, the reply's sizes and the expected
// verdict.
struct PlausibleCase {
    const char* name;
    JobPicture asked;
    int width;
    int height;
    int bytesPerRow;
    std::uint64_t pixelBytes;
    bool plausible;
};

// Thumbnail rows are judged against 264, so a side of 265 fails. 399-byte rows are under 4 × 100.
// Pixel bytes of 39999 and 40001 around 100 × 400 show that the count must be exact. The 20000 ×
// 20000 preview fails even though preview jobs set no maxPixelSize.
const PlausibleCase kPlausibleCases[] = {
    {"ThumbnailWithinAsked", JobPicture::thumbnail, 264, 198, 1056, 1056ull * 198, true},
    {"ThumbnailLargerThanAsked", JobPicture::thumbnail, 265, 198, 1060, 1060ull * 198, false},
    {"PreviewAtFullSize", JobPicture::preview, 6000, 4000, 24000, 24000ull * 4000, true},
    {"OverThePixelCap", JobPicture::preview, 20000, 20000, 80000, 80000ull * 20000, false},
    {"RowsTooShort", JobPicture::preview, 100, 100, 399, 39900, false},
    {"PixelBytesShort", JobPicture::preview, 100, 100, 400, 39999, false},
    {"PixelBytesOver", JobPicture::preview, 100, 100, 400, 40001, false},
    {"ZeroHeight", JobPicture::preview, 100, 0, 400, 0, false},
};

class PlausibleOutcomeTest : public ::testing::TestWithParam<PlausibleCase> {};

TEST_P(PlausibleOutcomeTest, SizeChecks)
{
    const PlausibleCase& c = GetParam();
    JobHeader job;
    job.id = 3;
    job.job.picture = c.asked;
    // Previews get maxPixelSize 0, so only thumbnail rows carry a size asked for.
    job.job.maxPixelSize = c.asked == JobPicture::thumbnail ? 264 : 0;
    OutcomeHeader header;
    header.id = 3;
    // The pixel vector is empty; the verdict rests on the header's pixelBytes.
    header.outcome.picture = DecodedImage{c.width, c.height, c.bytesPerRow, PixelLayout::bgraPremultiplied, {}};
    header.pixelBytes = c.pixelBytes;
    EXPECT_EQ(isPlausible(header, job), c.plausible);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PlausibleOutcomeTest, ::testing::ValuesIn(kPlausibleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An EXIF range must lie wholly within the bytes: 90 + 10 ends exactly at 100 and is kept, 90 + 11
// overruns, and an offset of SIZE_MAX must not wrap into range.
TEST(DecodeOutcomeTest, ExifRangeOutsideTheBytesIsEmpty)
{
    const Bytes bytes(100, 0);
    DecodeOutcome outcome;
    outcome.exifOffset = 90;
    outcome.exifLength = 10;
    EXPECT_EQ(outcome.exif(view(bytes)).size(), 10u);
    outcome.exifLength = 11;
    EXPECT_TRUE(outcome.exif(view(bytes)).empty());
    outcome.exifOffset = SIZE_MAX;
    EXPECT_TRUE(outcome.exif(view(bytes)).empty());
}

/// What a worker answers is what the same job gives in this process, for each container and both jobs.
TEST(DecodeWorkersTest, WorkerGivesWhatThisProcessGives)
{
    // One sample per container kind; any that is absent is skipped.
    const char* samples[] = {"exiftool_Canon1DmkIII.jpg", "exiv2_ReaganSmallPng.png", "exiv2_Reagan.tiff",
                             "exiftool_QuickTime.heic",   "exiv2_IMG_3578.heic",      "nomexif_canon-r6.cr3",
                             "exiftool_DNG.dng",          "exiftool_FujiFilm.raf"};
    DecodeWorkers workers(kWorker, quickDeadlines(), 2);
    std::size_t compared = 0;
    for (const char* name : samples) {
        auto bytes = test::readMediaFixture(name);
        if (!bytes)
            continue;
        const std::string extension = std::filesystem::path(name).extension().string();
        // Raw previews are asked for only for the raw formats, picked by extension.
        const bool raw = extension == ".cr3" || extension == ".dng" || extension == ".raf";
        for (const DecodeJob& job : {tileJob(), previewJob(raw)}) {
            SCOPED_TRACE(std::string(name) + (job.picture == JobPicture::preview ? " preview" : " tile"));
            const DecodeOutcome here = runDecodeJobHere(job, view(*bytes));
            const DecodeOutcome there = workers.run(job, view(*bytes));
            // Asserting here ends this test at the first job the worker fails to finish.
            ASSERT_TRUE(there.finished);
            EXPECT_EQ(there.opened, here.opened);
            EXPECT_EQ(there.container, here.container);
            EXPECT_EQ(there.imageCount, here.imageCount);
            EXPECT_EQ(there.properties.has_value(), here.properties.has_value());
            if (there.properties && here.properties) {
                EXPECT_EQ(there.properties->width, here.properties->width);
                EXPECT_EQ(there.properties->height, here.properties->height);
                EXPECT_EQ(there.properties->orientation, here.properties->orientation);
            }
            EXPECT_EQ(there.validationPicture, here.validationPicture);
            EXPECT_EQ(there.validationStatus, here.validationStatus);
            const auto exifThere = there.exif(view(*bytes));
            const auto exifHere = here.exif(view(*bytes));
            // Each outcome's EXIF is read through exif() over the same input bytes and compared by
            // content.
            EXPECT_TRUE(std::equal(exifThere.begin(), exifThere.end(), exifHere.begin(), exifHere.end()));
            ASSERT_EQ(there.picture.has_value(), here.picture.has_value());
            if (there.picture) {
                EXPECT_EQ(there.picture->width, here.picture->width);
                EXPECT_EQ(there.picture->height, here.picture->height);
                EXPECT_EQ(there.picture->bytesPerRow, here.picture->bytesPerRow);
                // Pixels must match byte for byte, so the worker decodes exactly as this process
                // does.
                EXPECT_TRUE(there.picture->pixels == here.picture->pixels);
            }
            ++compared;
        }
    }
    // Skipped only when none of the samples was found.
    if (compared == 0)
        GTEST_SKIP() << "samples absent";
}

/// A decoder that spins, crashes or never answers costs its own job only: the job comes back unfinished
/// and the next one is decoded by a fresh worker.
TEST(DecodeWorkersTest, RunawayDecodesEndAndTheNextJobGoesOn)
{
    const Bytes good = test::encodeJpeg(640, 480);
    std::vector<std::filesystem::path> inputs = hostileInputs();
    if (inputs.empty())
        GTEST_SKIP() << "no hostile inputs";
    // One worker, so each job after a runaway must be served by a replacement.
    DecodeWorkers workers(kWorker, quickDeadlines(), 1);
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const Bytes bytes = test::readFile(input);
        for (const DecodeJob& job : {tileJob(), previewJob(true)}) {
            // Finished or not, it returns; whatever came back must be no more than asked.
            const DecodeOutcome outcome = workers.run(job, view(bytes));
            // Only thumbnail jobs have a size bound to check.
            if (outcome.picture && job.picture == JobPicture::thumbnail) {
                EXPECT_LE(std::max(outcome.picture->width, outcome.picture->height), 264);
            }
            const DecodeOutcome next = workers.run(tileJob(), view(good));
            ASSERT_TRUE(next.finished);
            ASSERT_TRUE(next.picture);
            // A 640×480 JPEG scaled to a longest side of 264 is 264 wide.
            EXPECT_EQ(next.picture->width, 264);
        }
    }
}

TEST(DecodeWorkersTest, SilentCrashingOrMissingWorkersLeaveJobsUnfinished)
{
    const Bytes good = test::encodeJpeg(64, 48);
    // Each mode is one way the fake fails; the second run checks that the job after a failure also
    // comes back unfinished instead of hanging.
    for (const char* mode : {"not-reading", "silent", "crash", "exit-at-start"}) {
        SCOPED_TRACE(mode);
        ScopedVariable fakeMode("TARNWICK_FAKE_THUMBNAIL_MODE", mode);
        DecodeWorkers workers(kFake, quickDeadlines(), 1);
        EXPECT_FALSE(workers.run(tileJob(), view(good)).finished);
        EXPECT_FALSE(workers.run(tileJob(), view(good)).finished);
    }
    // A program path that does not exist, so no worker can start.
    DecodeWorkers missing("/nonexistent/tarnwick-thumbnail-service", quickDeadlines(), 1);
    EXPECT_FALSE(missing.run(tileJob(), view(good)).finished);
    // No bytes: nothing for a decoder to see, so no worker is needed to say so.
    const DecodeOutcome empty = missing.run(tileJob(), {});
    EXPECT_TRUE(empty.finished);
    EXPECT_FALSE(empty.opened);
}

/// Quitting must not wait for a decode. With deadlines far beyond the test's own time limit, only
/// interrupt() and close() can bring these jobs back.
TEST(DecodeWorkersTest, InterruptAndCloseEndJobsInFlight)
{
    ScopedVariable fakeMode("TARNWICK_FAKE_THUMBNAIL_MODE", "not-reading");
    DecodeWorkers::Deadlines forever;
    forever.open = std::chrono::hours(1);
    forever.thumbnail = std::chrono::hours(1);
    DecodeWorkers workers(kFake, forever, 2);
    const Bytes good = test::encodeJpeg(64, 48);

    // Called until the job is back: a call before the job reaches its worker has nothing to end yet.
    auto endInFlight = [&](const std::function<void()>& end) {
        // The flag is atomic because this thread polls it while the job thread sets it.
        std::atomic<bool> done = false;
        DecodeOutcome outcome;
        std::thread job([&] {
            outcome = workers.run(tileJob(), view(good));
            done = true;
        });
        while (!done) {
            std::this_thread::sleep_for(100ms);
            // end() is retried every 100 ms until the job thread has returned.
            end();
        }
        job.join();
        return outcome;
    };
    // Both ways must return the job unfinished long before either one-hour deadline.
    EXPECT_FALSE(endInFlight([&] { workers.interrupt(); }).finished);
    EXPECT_FALSE(endInFlight([&] { workers.close(); }).finished);
    // Closed for good: later jobs come back at once, without a worker.
    EXPECT_FALSE(workers.run(tileJob(), view(good)).finished);
}

} // namespace decode_workers_tests
