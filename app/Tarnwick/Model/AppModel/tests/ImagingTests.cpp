/*
 * Tests the model's card-imaging path: copying a source `ByteReader` into an image file, counting
 * unreadable blocks as bad sectors that the scan of the image reports as read errors, then moving
 * from the imaging stage to scanning the new image. `CardReader` provides the card bytes, fails
 * chosen ranges and can block one read at a given offset; its shared `State` lets the test wait
 * until that read is held, let it go, and see when the worker has dropped the reader, so results
 * can be made to arrive before or after a cancel or reset. Other suites check the pure helpers
 * (image name, free-space refusal, ETA), refusal of a destination on the card itself through a
 * fake sysfs tree, and the `imageDevice` flow that asks the helper service and a save panel before
 * copying through a real helper socket.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "BlockDevices/BlockDevices.hpp"
#include "BlockDevicesTestSupport/FakeSysfs.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DriveTestSupport.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"

#include <TestSupport/DiskImageBuilder.hpp>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace imaging_tests {

using namespace tarnwick;

namespace {

using test::TempFolder;

constexpr std::int64_t kMiB = 1024 * 1024;

// Reads the whole file into memory; an unopenable path yields an empty buffer.
Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

/// A card for the copy: fails every read that touches a bad range, and can hold the read at one offset until
/// the test lets it go. Its shared state outlives it, so a test can tell when the copy's worker let go of it.
class CardReader final : public ByteReader {
public:
    // Shared with the fixture through a `shared_ptr`, so the flags remain readable after the
    // reader itself is destroyed.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::int64_t> holdAt;
        bool held = false;
        bool released = false;
        bool destroyed = false;

        void waitUntil(const std::function<bool()>& condition)
        {
            std::unique_lock lock(mutex);
            // Waits up to 60 seconds; callers then assert the flag, so a hang becomes a test
            // failure instead of a stuck run.
            changed.wait_for(lock, std::chrono::seconds(60), condition);
        }
        void release()
        {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
    };

    CardReader(Bytes data, std::vector<std::pair<std::int64_t, std::int64_t>> badRanges, std::shared_ptr<State> state)
        : m_data(std::move(data))
        , m_badRanges(std::move(badRanges))
        , m_state(std::move(state))
    {
    }

    // Signals that the last owner has let go; the fixture keeps no share of the reader, so this
    // marks the end of the copy's worker.
    ~CardReader() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->destroyed = true;
        m_state->changed.notify_all();
    }

    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }

    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Clamps the buffer to the bytes left, so a read near or past the end returns a short or
        // empty buffer.
        Bytes out(static_cast<std::size_t>(std::clamp<std::int64_t>(size() - at, 0, length)));
        readInto(at, out);
        return out;
    }

    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        auto length = static_cast<std::int64_t>(out.size());
        // A read starting exactly at `holdAt` blocks until `release`, after setting `held` so
        // `waitUntilHeld` wakes.
        if (m_state->holdAt == at) {
            std::unique_lock lock(m_state->mutex);
            m_state->held = true;
            m_state->changed.notify_all();
            m_state->changed.wait(lock, [&] { return m_state->released; });
        }
        for (auto [start, end] : m_badRanges) {
            // Any overlap with a bad range fails the whole read, even if most of it is readable;
            // the hold happens first, so a held read can still fail after release.
            if (start < at + length && at < end)
                throw ByteReaderError::readFailed(at, EIO);
        }
        // Copies no more than what remains past `at`, returning the count as the short-read
        // length.
        std::int64_t count = std::clamp<std::int64_t>(size() - at, 0, length);
        std::memcpy(out.data(), m_data.data() + at, static_cast<std::size_t>(count));
        return count;
    }

private:
    Bytes m_data;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_badRanges;
    std::shared_ptr<State> m_state;
};

/// Settings with the just-found strip off: its thumbnail service is not what these tests are about.
std::shared_ptr<Settings> stripOffSettings(const std::filesystem::path& folder)
{
    // The file is written before `Settings` is constructed, so the setting is in place when the
    // model starts.
    QFile file(QString::fromStdString((folder / "settings.json").string()));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject {{"showJustFound", false}}).toJson());
    file.close();
    return std::make_shared<Settings>(file.fileName());
}

// A 64 MiB removable card; tests compare the model's source against a fresh call, so every field
// here must stay deterministic.
DiskInfo card(std::string bsdName = "sdz")
{
    DiskInfo disk;
    disk.bsdName = std::move(bsdName);
    disk.mediaName = "EOS_DIGITAL";
    disk.sizeBytes = 64 * kMiB;
    disk.isRemovable = true;
    return disk;
}

class ImagingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApplication();
        AppModel::Dependencies dependencies;
        dependencies.settings = stripOffSettings(m_folder.path());
        dependencies.sleepInhibitor = m_inhibitor;
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        m_model = std::make_unique<AppModel>(std::move(dependencies));

        // Records the stage and the progress on every change, so tests can check the whole
        // sequence and not just the final state.
        QObject::connect(m_model.get(), &AppModel::stageChanged, [this] { m_stages.push_back(m_model->stage()); });
        QObject::connect(m_model.get(), &AppModel::imagingChanged, [this] { m_progress.push_back(m_model->imaging()); });
    }

    std::shared_ptr<CardReader> makeCard(std::int64_t size, std::vector<std::pair<std::int64_t, std::int64_t>> bad = {},
        std::optional<std::int64_t> holdAt = std::nullopt)
    {
        // Set before the reader exists; a later `makeCard` would overwrite it for the shared
        // state.
        m_card->holdAt = holdAt;
        // Random source bytes with a fixed seed, kept so the finished image can be compared byte
        // for byte.
        m_source = test::randomBytes(static_cast<std::size_t>(size), 11);
        return std::make_shared<CardReader>(m_source, std::move(bad), m_card);
    }

    /// Lets the held read go and waits, without delivering any hop, until the copy's worker has ended.
    void releaseAndLetTheWorkerEnd()
    {
        m_card->release();
        // Waits without pumping events, so anything the worker posted stays queued until
        // `drainHops`.
        m_card->waitUntil([&] { return m_card->destroyed; });
        ASSERT_TRUE(m_card->destroyed);
    }

    void waitUntilHeld()
    {
        m_card->waitUntil([&] { return m_card->held; });
        ASSERT_TRUE(m_card->held);
    }

    /// Delivers whatever the worker sent back.
    void drainHops()
    {
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
    }

    TempFolder m_folder;
    // Declared after `m_folder`, whose path it uses in its initializer.
    std::filesystem::path m_image = m_folder.path() / "card.img";
    std::shared_ptr<RecordingSleepInhibitor> m_inhibitor = std::make_shared<RecordingSleepInhibitor>();
    std::shared_ptr<CardReader::State> m_card = std::make_shared<CardReader::State>();
    Bytes m_source;
    std::unique_ptr<AppModel> m_model;
    std::vector<AppModel::Stage> m_stages;
    std::vector<std::optional<ImagingProgress>> m_progress;
};

TEST_F(ImagingTest, BadBlocksOfTheCopyAreTheScansReadErrors)
{
    // Three unreadable 512-byte blocks, two of them in one chunk.
    const std::vector<std::pair<std::int64_t, std::int64_t>> bad {
        {4096, 4096 + 512}, {8 * kMiB + 1024, 8 * kMiB + 1536}, {8 * kMiB + 8192, 8 * kMiB + 8704}};
    const std::int64_t size = 10 * kMiB;
    // The reader is handed over without the fixture keeping a copy, which `CardReader`'s
    // destructor relies on.
    AppModelTestAccess::beginImaging(*m_model, makeCard(size, bad), card(), m_image);

    EXPECT_EQ(m_model->stage(), AppModel::Stage::imaging);
    ASSERT_TRUE(m_model->imaging());
    // Right after the start the progress shows nothing copied out of the whole size.
    EXPECT_EQ(*m_model->imaging(), (ImagingProgress {0, size, 0, 0}));
    ASSERT_TRUE(m_model->source());
    EXPECT_EQ(std::get<DiskInfo>(*m_model->source()), card());
    // The model has no reader during the copy; only the finished image is opened for scanning.
    EXPECT_FALSE(m_model->reader());

    ASSERT_TRUE(test::waitFor([&] { return m_model->stage() == AppModel::Stage::scanning; }));
    ASSERT_TRUE(m_model->lastImagingResult());
    // Three bad 512-byte blocks give 3 bad sectors and 3 * 512 = 1,536 unreadable bytes.
    EXPECT_EQ(*m_model->lastImagingResult(), (ImagingResult {m_image, size, 3, 3 * 512}));
    // The copy's bad sectors appear as the scan's read errors as soon as scanning starts.
    EXPECT_EQ(m_model->tally().readErrors, 3);
    EXPECT_FALSE(m_model->imaging());
    ASSERT_TRUE(m_model->source());
    const auto* image = std::get_if<DiskImageSource>(&*m_model->source());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->url, m_image);
    EXPECT_EQ(image->size, size);

    // Every byte keeps its offset; the unreadable blocks are zeros.
    Bytes expected = m_source;
    // Zeroes the bad ranges of the expected bytes, matching the image file.
    for (auto [start, end] : bad)
        std::fill(expected.begin() + start, expected.begin() + end, 0);
    EXPECT_TRUE(readFile(m_image) == expected);

    ASSERT_TRUE(test::waitFor([&] { return !m_model->isScanRunning(); }));
    // The count is unchanged after the scan ends, so the image's zeroed blocks add no further
    // errors.
    EXPECT_EQ(m_model->tally().readErrors, 3);
    // One hold from the start of the copy to the end of the scan of its image.
    EXPECT_EQ(m_inhibitor->reasons(), std::vector<std::string> {"Imaging the card"});
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
}

TEST_F(ImagingTest, ProgressRunsFromTheFirstValueToTheWholeSourceThenClears)
{
    const std::int64_t size = 17 * kMiB;
    // One bad block at 1 MiB of a 17 MiB card; the extra argument 4 is passed through to
    // `beginImaging`.
    AppModelTestAccess::beginImaging(*m_model, makeCard(size, {{kMiB, kMiB + 512}}), card(), m_image, 4);
    ASSERT_TRUE(test::waitFor([&] { return m_model->stage() == AppModel::Stage::scanning; }));

    ASSERT_GE(m_progress.size(), 3u);
    // The first recorded value is the start state and the last is the clear to no progress.
    EXPECT_EQ(m_progress.front(), (ImagingProgress {0, size, 0, 0}));
    EXPECT_FALSE(m_progress.back());
    // The value just before the clear is the finished copy: the whole size, one bad sector.
    const std::optional<ImagingProgress>& last = m_progress[m_progress.size() - 2];
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytesImaged, size);
    EXPECT_EQ(last->totalBytes, size);
    EXPECT_EQ(last->badSectors, 1);
    // Every recorded value between the first and the clear exists and never goes backwards in
    // bytes imaged.
    for (std::size_t index = 1; index + 1 < m_progress.size(); ++index) {
        ASSERT_TRUE(m_progress[index]);
        EXPECT_GE(m_progress[index]->bytesImaged, m_progress[index - 1]->bytesImaged);
    }
    EXPECT_EQ(m_stages, (std::vector {AppModel::Stage::imaging, AppModel::Stage::scanning}));
}

TEST_F(ImagingTest, CancelReturnsToTheSourceScreenAndLeavesThePartialImage)
{
    // A 24 MiB card held at 8 MiB, so the copy blocks in the middle of the card.
    AppModelTestAccess::beginImaging(*m_model, makeCard(24 * kMiB, {}, 8 * kMiB), card(), m_image);
    waitUntilHeld();
    QSignalSpy errors(m_model.get(), &AppModel::errorMessageChanged);

    // Cancel takes effect on the main thread at once, before the worker has noticed it: stage back
    // to source, progress cleared and the sleep hold released.
    m_model->cancelImaging();
    EXPECT_EQ(m_model->stage(), AppModel::Stage::source);
    EXPECT_FALSE(m_model->imaging());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);

    // The read in flight comes back, the copy writes it and stops at its next test.
    releaseAndLetTheWorkerEnd();
    drainHops();
    EXPECT_EQ(m_model->stage(), AppModel::Stage::source);
    EXPECT_FALSE(m_model->imaging());
    EXPECT_FALSE(m_model->errorMessage());
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(m_model->lastImagingResult());
    // 8 MiB copied before the hold plus the held read of 8 MiB gives 16 MiB; the remaining 8 MiB
    // of the 24 MiB card are never copied.
    EXPECT_EQ(std::filesystem::file_size(m_image), static_cast<std::uintmax_t>(16 * kMiB));
    EXPECT_EQ(m_stages, (std::vector {AppModel::Stage::imaging, AppModel::Stage::source}));
}

TEST_F(ImagingTest, AResultArrivingAfterACancelChangesNothing)
{
    // The last chunk is held; the copy then finishes and sends its result before the cancel is handled.
    AppModelTestAccess::beginImaging(*m_model, makeCard(16 * kMiB, {}, 8 * kMiB), card(), m_image);
    waitUntilHeld();
    // The worker finishes and its result sits queued, since no events were delivered yet.
    releaseAndLetTheWorkerEnd();

    // Cancelling now must make the queued result a no-op when `drainHops` delivers it.
    m_model->cancelImaging();
    drainHops();
    EXPECT_EQ(m_model->stage(), AppModel::Stage::source);
    EXPECT_FALSE(m_model->imaging());
    EXPECT_FALSE(m_model->lastImagingResult());
    EXPECT_FALSE(m_model->isScanRunning());
    EXPECT_FALSE(m_model->errorMessage());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    EXPECT_EQ(m_stages, (std::vector {AppModel::Stage::imaging, AppModel::Stage::source}));
}

TEST_F(ImagingTest, ResetStopsTheCopyAndDropsItsResult)
{
    AppModelTestAccess::beginImaging(*m_model, makeCard(16 * kMiB, {}, 8 * kMiB), card(), m_image);
    waitUntilHeld();
    // A reset behaves like a cancel for the copy and also clears the source.
    m_model->reset();
    EXPECT_FALSE(m_model->imaging());
    EXPECT_FALSE(m_model->source());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);

    // The result the worker sends after the reset is dropped as well: no scan starts.
    releaseAndLetTheWorkerEnd();
    drainHops();
    EXPECT_EQ(m_model->stage(), AppModel::Stage::source);
    EXPECT_FALSE(m_model->imaging());
    EXPECT_FALSE(m_model->lastImagingResult());
    EXPECT_FALSE(m_model->isScanRunning());
}

TEST_F(ImagingTest, AnImageThatCannotBeCreatedFailsTheRun)
{
    // The `missing` folder does not exist, so the image file cannot be created.
    AppModelTestAccess::beginImaging(*m_model, makeCard(kMiB), card(), m_folder.path() / "missing" / "card.img");
    ASSERT_TRUE(test::waitFor([&] { return m_model->stage() == AppModel::Stage::source; }));
    EXPECT_EQ(m_model->errorMessage(),
        QStringLiteral("Imaging failed: Couldn't create the image file \u201Ccard.img\u201D."));
    EXPECT_FALSE(m_model->imaging());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    // The card stays the source, so the screen still shows which card failed.
    ASSERT_TRUE(m_model->source());
    EXPECT_TRUE(std::holds_alternative<DiskInfo>(*m_model->source()));
}

TEST_F(ImagingTest, AFinishedImageThatCannotBeOpenedIsReported)
{
    // Held at 0 on a 1 MiB card so the image can be removed after the copy ends but before its
    // result is delivered.
    AppModelTestAccess::beginImaging(*m_model, makeCard(kMiB, {}, 0), card(), m_image);
    waitUntilHeld();
    releaseAndLetTheWorkerEnd();
    // Removed before the queued result is handled, so opening the image for the scan fails.
    std::filesystem::remove(m_image);

    drainHops();
    EXPECT_EQ(m_model->stage(), AppModel::Stage::source);
    ASSERT_TRUE(m_model->errorMessage());
    EXPECT_TRUE(m_model->errorMessage()->startsWith(
        QStringLiteral("Imaged the card, but couldn't open \u201Ccard.img\u201D to scan: ")));
    EXPECT_FALSE(m_model->lastImagingResult());
    EXPECT_FALSE(m_model->isScanRunning());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
}

// One case of the suggested image name: the card's optional media name and model, and the expected
// file name.
struct NameCase {
    const char* name;
    std::optional<std::string> mediaName;
    std::optional<std::string> deviceModel;
    const char* expected;
};

// Media name first, otherwise the model, otherwise `card`; `/`, `\` and `:` each become `-`, so
// "Card Reader: SD" gives "Card Reader- SD"; surrounding tabs and blanks are trimmed, and a media
// name of blanks only falls back to `card`, not to the model.
const NameCase kNameCases[] = {
    {"MediaName", "EOS_DIGITAL", "Card Reader", "EOS_DIGITAL.img"},
    {"ModelWithoutMediaName", std::nullopt, "Card Reader: SD", "Card Reader- SD.img"},
    {"Neither", std::nullopt, std::nullopt, "card.img"},
    {"BlankMediaNameIsNotReplacedByTheModel", "  ", "Card Reader", "card.img"},
    {"EverySeparator", "a/b\\c:d", std::nullopt, "a-b-c-d.img"},
    {"TabsAndBlanksTrimmed", "\t NIKON D750 \t", std::nullopt, "NIKON D750.img"},
};

class SuggestedImageNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SuggestedImageNameTest, NamesTheImageAfterTheCard)
{
    const NameCase& c = GetParam();
    DiskInfo disk;
    disk.mediaName = c.mediaName;
    disk.deviceModel = c.deviceModel;
    EXPECT_EQ(AppModelTestAccess::suggestedImageName(disk), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Names, SuggestedImageNameTest, ::testing::ValuesIn(kNameCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImagingSpaceTest, TheImageNeedsTheCardsSizeAndNoMore)
{
    // Equal needed and free sizes pass; an unknown free size never refuses.
    EXPECT_FALSE(AppModelTestAccess::spaceRefusal(2'000'000'000, 2'000'000'000));
    EXPECT_FALSE(AppModelTestAccess::spaceRefusal(2'000'000'000, std::nullopt));
    // One byte short is enough to refuse.
    EXPECT_TRUE(AppModelTestAccess::spaceRefusal(2'000'000'000, 1'999'999'999));
    // Sizes in the message are in decimal gigabytes with one decimal: 2,000,000,000 bytes shows as
    // 2.0 GB.
    EXPECT_EQ(AppModelTestAccess::spaceRefusal(2'000'000'000, 1'500'000'000),
        QStringLiteral("Not enough space there \u2014 the image needs 2.0 GB, but only 1.5 GB is free."));
}

struct EtaCase {
    const char* name;
    std::optional<ImagingProgress> progress;
    double expected;
};

// Cases giving 0 have no rate to extrapolate from: no run, no bytes copied, no time passed, or
// nothing left. With the last field as elapsed seconds, 10,000,000 of 100,000,000 bytes in 10
// seconds is 1,000,000 bytes a second, so the 90,000,000 bytes left take 90 seconds.
const EtaCase kEtaCases[] = {
    {"NoRun", std::nullopt, 0},
    {"NothingCopiedYet", ImagingProgress {0, 100'000'000, 0, 5}, 0},
    {"NoTimePassed", ImagingProgress {10'000'000, 100'000'000, 0, 0}, 0},
    {"TenOfHundredInTenSeconds", ImagingProgress {10'000'000, 100'000'000, 0, 10}, 90},
    {"AllCopied", ImagingProgress {100'000'000, 100'000'000, 0, 10}, 0},
};

class ImagingEtaTest : public ::testing::TestWithParam<EtaCase> {
protected:
    void SetUp() override { test::ensureApplication(); }
};

TEST_P(ImagingEtaTest, EstimatesFromTheRateSoFar)
{
    const EtaCase& c = GetParam();
    TempFolder folder;
    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(QString::fromStdString((folder.path() / "s.json").string()));
    // Only settings are supplied; the estimate needs no other dependency.
    AppModel model(std::move(dependencies));
    AppModelTestAccess::setImaging(model, c.progress);
    EXPECT_DOUBLE_EQ(model.imagingETA(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Eta, ImagingEtaTest, ::testing::ValuesIn(kEtaCases),
    [](const auto& info) { return std::string(info.param.name); });

// The device number of the file system holding `path`, or a default number when `stat` fails.
DeviceNumber deviceOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {::major(status.st_dev), ::minor(status.st_dev)};
}

// The temporary folder's real device number is put where each case says; the fake disks are numbered apart.
class SameDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureApplication();
        std::filesystem::create_directories(m_destination);
        // The temporary folder's real device number, which each test assigns to whichever fake
        // partition or holder should contain the destination.
        m_number = deviceOf(m_destination);
        if (m_number.major == 8 || m_number.major == 259)
            GTEST_SKIP() << "the temporary folder's device number collides with the fake disks";

        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "s.json").string()));
        dependencies.blockDevices = std::make_shared<BlockDevices>(m_sysfs.roots());
        m_model = std::make_unique<AppModel>(std::move(dependencies));
    }

    std::optional<QString> refusalFor(const std::string& bsdName, const std::string& fileName = "card.img") const
    {
        // Checks a file in the destination folder as the image location for the named card.
        return AppModelTestAccess::sameDiskRefusal(*m_model, card(bsdName), m_destination / fileName);
    }

    TempFolder m_folder;
    std::filesystem::path m_destination = m_folder.path() / "Images";
    tarnwick::testing::FakeSysfs m_sysfs {m_folder.path() / "sysfs"};
    DeviceNumber m_number;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(SameDiskTest, AFolderOnAPartitionOfTheCardIsRefused)
{
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::sdCardOnMmc("mmcblk0", {179, 0}, 1 << 20));
    // The card's partition carries the folder's device number, so the destination counts as on the
    // card.
    m_sysfs.addPartition("mmcblk0", "mmcblk0p1", m_number, 1 << 19);
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdz", {8, 224}, 1 << 20));

    auto refusal = refusalFor("mmcblk0");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal,
        QStringLiteral("Choose a place on a different drive. Saving the image to the card you\u2019re imaging "
                       "would overwrite the files you\u2019re trying to get back."));
    // Another card whose partitions do not hold the folder is not refused.
    EXPECT_FALSE(refusalFor("sdz"));
}

TEST_F(SameDiskTest, AMappedDeviceOverTheCardIsRefused)
{
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdx", {8, 0}, 1 << 20));
    m_sysfs.addPartition("sdx", "sdx1", {8, 1}, 1 << 19);
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdy", {8, 16}, 1 << 20));
    m_sysfs.addPartition("sdy", "sdy1", {8, 17}, 1 << 19);
    // A mapped device with the folder's number sits on partitions of both disks, so either disk
    // counts as holding the destination.
    m_sysfs.addHolder("dm-0", m_number, {"sdx1", "sdy1"});

    EXPECT_TRUE(refusalFor("sdx"));
    EXPECT_TRUE(refusalFor("sdy"));
    // A disk absent from the fake tree is not refused.
    EXPECT_FALSE(refusalFor("sdw"));
}

TEST_F(SameDiskTest, ALinkAtTheChosenNameIsCheckedWhereItLeads)
{
    // The link's own folder lies on another disk than the folder the link leads to.
    std::filesystem::path elsewhere = "/proc/self";
    DeviceNumber elsewhereNumber = deviceOf(elsewhere);
    if (elsewhereNumber == m_number || elsewhereNumber == DeviceNumber {})
        GTEST_SKIP() << "no second file system to lead the link to";
    m_sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdz", {8, 224}, 1 << 20));
    m_sysfs.addPartition("sdz", "sdz1", elsewhereNumber, 1 << 19);
    // The link target need not exist; only the file system it leads to matters.
    std::filesystem::create_symlink(elsewhere / "card.img", m_destination / "linked.img");

    EXPECT_TRUE(refusalFor("sdz", "linked.img"));
    // A plain name in the destination folder stays on the folder's own file system, which belongs
    // to no fake disk.
    EXPECT_FALSE(refusalFor("sdz", "plain.img"));
}

TEST_F(SameDiskTest, UnknownPlacesAreNotRefused)
{
    // The folder's device is a network mount, not a disk in the tree, so the place is not refused.
    m_sysfs.setMounts({{m_number, "server:/export", m_folder.path().string(), "nfs4"}});
    EXPECT_FALSE(refusalFor("sdz"));
    // A destination whose folder does not exist is not refused either.
    EXPECT_FALSE(AppModelTestAccess::sameDiskRefusal(*m_model, card("sdz"), m_folder.path() / "missing" / "card.img"));
}

const QString kPanelMessage = QStringLiteral(
    "Choose where to save the .img \u2014 on a different drive than the card, with room for its full size.");

class ImageDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }

    // Builds a model whose helper client talks to the given socket, with an empty drive listing;
    // the save panel callback records each panel and answers with `m_choice`, where an empty
    // choice stands for a cancelled panel.
    std::unique_ptr<AppModel> makeModel(std::shared_ptr<FakeServiceManager> service, const std::string& socketPath,
        std::shared_ptr<const BlockDevices> blockDevices = nullptr)
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = stripOffSettings(m_folder.path());
        dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        dependencies.helper = test::makeHelperClient(std::move(service), socketPath);
        dependencies.driveSource = [] { return AppModel::Dependencies::DriveListing {}; };
        dependencies.chooseImageLocation = [this](const AppModel::Dependencies::ImageSavePanel& panel) {
            m_panels.push_back(panel);
            return m_choice;
        };
        dependencies.blockDevices = std::move(blockDevices);
        return std::make_unique<AppModel>(std::move(dependencies));
    }

    static std::shared_ptr<FakeServiceManager> enabledHelper()
    {
        // A helper whose service reports itself enabled, so `imageDevice` goes straight to the
        // save panel.
        return std::make_shared<FakeServiceManager>(ServiceState {ServiceStatus::enabled, {}});
    }

    // A socket path nothing listens on, for tests that must be refused before any connection.
    std::string absentSocket() const { return (m_folder.path() / "absent.sock").string(); }

    /// Nothing may follow a refusal: a pending open would end in its own message or a helper restart.
    void expectNothingOpened(AppModel& model, const FakeServiceManager& service, const QString& message)
    {
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
        EXPECT_EQ(model.errorMessage(), message);
        EXPECT_FALSE(model.isPreparingDevice());
        EXPECT_EQ(model.stage(), AppModel::Stage::source);
        EXPECT_EQ(service.count("unregister"), 0);
        // Dereferences `m_choice`, so callers must keep a chosen path.
        EXPECT_FALSE(std::filesystem::exists(*m_choice));
    }

    TempFolder m_folder;
    std::vector<AppModel::Dependencies::ImageSavePanel> m_panels;
    std::optional<std::filesystem::path> m_choice = m_folder.path() / "card.img";
};

TEST_F(ImageDeviceTest, CopiesTheCardThroughTheHelperThenScansTheImage)
{
    // A 2 MiB random image, seed 7, served by a real helper over its socket.
    test::DiskImageBuilder image(2 * kMiB, test::Filler::random, 7);
    test::CardHelper helper(image.bytes());
    ASSERT_TRUE(helper.start()) << helper.log();
    auto model = makeModel(enabledHelper(), helper.socketPath());

    // The save panel is shown synchronously during the call, and the model is already preparing
    // the device when it returns.
    model->imageDevice(helper.disk());
    ASSERT_EQ(m_panels.size(), 1u);
    EXPECT_EQ(m_panels[0].title, QStringLiteral("Save disk image"));
    EXPECT_EQ(m_panels[0].message, kPanelMessage);
    // The suggested name comes from the helper's disk, here `Card sdb.img`.
    EXPECT_EQ(m_panels[0].proposedName, QStringLiteral("Card sdb.img"));
    EXPECT_TRUE(model->isPreparingDevice());

    ASSERT_TRUE(test::waitFor([&] { return model->stage() == AppModel::Stage::scanning; }))
        << model->errorMessage().value_or(QString()).toStdString();
    EXPECT_FALSE(model->isPreparingDevice());
    EXPECT_TRUE(readFile(*m_choice) == image.bytes());
    // No bad sectors: 0 unreadable blocks and 0 bytes lost.
    EXPECT_EQ(model->lastImagingResult(), (ImagingResult {*m_choice, 2 * kMiB, 0, 0}));
    // The card's handle was closed when the copy ended; the image needs none.
    EXPECT_FALSE(model->hasOpenDeviceHandle());
}

TEST_F(ImageDeviceTest, CancellingThePanelChangesNothing)
{
    auto service = enabledHelper();
    auto model = makeModel(service, absentSocket());
    // An empty choice stands for a cancelled panel.
    m_choice.reset();
    model->imageDevice(test::diskNamed("sdb"));
    EXPECT_EQ(m_panels.size(), 1u);
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(model->isPreparingDevice());
    EXPECT_EQ(model->stage(), AppModel::Stage::source);
    // No error, no preparation and no helper service call follow a cancelled panel.
    EXPECT_EQ(service->count("unregister"), 0);
}

TEST_F(ImageDeviceTest, AHelperThatIsOffAsksForApprovalBeforeAnyPlace)
{
    auto service = std::make_shared<FakeServiceManager>(ServiceState {ServiceStatus::notRegistered, {}});
    // Registering leaves the service waiting for approval, so the model asks for it and shows no
    // save panel.
    service->setStateAfterRegister({ServiceStatus::requiresApproval, {}});
    auto model = makeModel(service, absentSocket());
    model->imageDevice(test::diskNamed("sdb"));
    EXPECT_TRUE(m_panels.empty());
    EXPECT_EQ(service->count("approvalPrompt"), 1);
    expectNothingOpened(*model, *service,
        QStringLiteral("Enter an administrator\u2019s password when Linux asks, then try imaging again."));
}

TEST_F(ImageDeviceTest, MissingReaderUnitsAskForTheInstallNotForApproval)
{
    auto service = std::make_shared<FakeServiceManager>(ServiceState {ServiceStatus::notFound, {}});
    // The service stays not found after registering, which means the units are not installed, so
    // no approval prompt is shown.
    service->setStateAfterRegister({ServiceStatus::notFound, {}});
    auto model = makeModel(service, absentSocket());
    model->imageDevice(test::diskNamed("sdb"));
    EXPECT_TRUE(m_panels.empty());
    EXPECT_EQ(service->count("approvalPrompt"), 0);
    expectNothingOpened(
        *model, *service, QStringLiteral("Install the card reader with scripts/install, then try imaging again."));
}

TEST_F(ImageDeviceTest, APlaceOnTheCardItselfIsRefusedBeforeTheCardIsOpened)
{
    DeviceNumber folderNumber = deviceOf(m_folder.path());
    // Skips when the folder's major number is 240, the major of the fake card below.
    if (folderNumber.major == 240)
        GTEST_SKIP() << "the temporary folder's device number collides with the fake card";
    tarnwick::testing::FakeSysfs sysfs(m_folder.path() / "sysfs");
    sysfs.addDisk(tarnwick::testing::FakeSysfs::usbStick("sdb", {240, 16}, 1 << 20));
    // The card's partition carries the folder's device number, so the chosen path lies on the
    // card.
    sysfs.addPartition("sdb", "sdb1", folderNumber, 1 << 19);
    auto service = enabledHelper();
    auto model = makeModel(service, absentSocket(), std::make_shared<BlockDevices>(sysfs.roots()));

    model->imageDevice(test::diskNamed("sdb"));
    expectNothingOpened(*model, *service,
        QStringLiteral("Choose a place on a different drive. Saving the image to the card you\u2019re imaging "
                       "would overwrite the files you\u2019re trying to get back."));
}

TEST_F(ImageDeviceTest, APlaceWithoutRoomIsRefusedBeforeTheCardIsOpened)
{
    auto service = enabledHelper();
    auto model = makeModel(service, absentSocket());
    // A 2^60-byte card, more than any real free space, so the space check must refuse.
    DiskInfo huge = test::diskNamed("sdb", std::int64_t {1} << 60);
    model->imageDevice(huge);
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith(
        QStringLiteral("Not enough space there \u2014 the image needs ") + Fmt::bytes(huge.sizeBytes)));
    expectNothingOpened(*model, *service, *model->errorMessage());
}

}

}  // namespace imaging_tests
