#include "Tour/TourDriver.hpp"

#include "AppModel/AppModel.hpp"
#include "PreviewScreen/PreviewStage.hpp"
#include "PreviewScreen/PreviewView.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"
#include "VideoPlayback/CarvedVideoView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <set>
#include <iterator>

namespace tarnwick {
namespace {

using test::DiskImageBuilder;

Bytes makeClip(const std::filesystem::path& path)
{
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=s=160x120:r=10:d=2 -pix_fmt yuv420p -c:v libx264 '"
        + path.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    return test::readFile(path);
}

std::size_t countLines(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

/// The whole road through the window: open a card image from the menu, scan, filter, preview a photo and a
/// video, select, recover into a folder, check every copy byte for byte and the reports, back to the start.
TEST(WholeRoadTest, FromTheMenuToRecoveredFilesAndBack)
{
    test::TempDir folder;
    Bytes clip = makeClip(folder.file("clip.mp4"));
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the test clip";

    DiskImageBuilder image(6 * 1'048'576, test::Filler::zeros);
    std::vector<std::int64_t> photos;
    for (int i = 0; i < 6; ++i)
        photos.push_back(image.place(131'072 + i * 393'216, test::encodeJpeg(640 + 32 * i, 480, i + 11)));
    const std::int64_t video = image.place(4 * 1'048'576, clip);
    image.writeTo(folder.file("card.img"));
    std::filesystem::create_directories(folder.file("out"));

    tour::TourDriver driver(folder.file("card.img"), folder.path(), folder.file("out"));
    ASSERT_TRUE(driver.launch()) << driver.lastProblem();
    AppModel& model = driver.model();
    EXPECT_EQ(model.stage(), AppModel::Stage::source);

    ASSERT_TRUE(driver.openImageFromMenu()) << driver.lastProblem();
    ASSERT_TRUE(driver.waitForResults()) << driver.lastProblem();
    std::map<std::int64_t, CarvedItem> byOffset;
    for (const CarvedItem& item : model.items())
        byOffset[item.candidate.offset] = item;
    for (std::int64_t offset : photos)
        ASSERT_TRUE(byOffset.count(offset)) << "no find at " << offset;
    ASSERT_TRUE(byOffset.count(video)) << "the video was not found";

    // Filters: only videos, then everything again.
    ResultsFilters filters = model.filters();
    filters.show = ShowFilter::videos;
    model.setFilters(filters);
    EXPECT_EQ(model.recoveryTargets().size(), 1u);
    filters.show = ShowFilter::all;
    model.setFilters(filters);

    ASSERT_TRUE(driver.showTable(true)) << driver.lastProblem();
    ASSERT_TRUE(driver.showTable(false)) << driver.lastProblem();

    ASSERT_TRUE(driver.previewFirst(CarvedTypeGroup::photo)) << driver.lastProblem();
    auto* preview = driver.window().findChild<PreviewView*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->stage().imageRect());
    ASSERT_TRUE(driver.previewFirst(CarvedTypeGroup::video)) << driver.lastProblem();
    EXPECT_NE(driver.window().findChild<CarvedVideoView*>(), nullptr);
    ASSERT_TRUE(driver.leavePreview()) << driver.lastProblem();

    ASSERT_TRUE(driver.selectAll()) << driver.lastProblem();
    const std::size_t selected = static_cast<std::size_t>(model.selection().size());
    QWidget* sheet = driver.openRecoverSheet();
    ASSERT_NE(sheet, nullptr) << driver.lastProblem();
    ASSERT_TRUE(driver.recoverFromSheet(sheet, RecoveryLayout::flat)) << driver.lastProblem();

    const RecoveryOutcome outcome = *model.recoveryOutcome();
    EXPECT_EQ(outcome.written + outcome.partial, static_cast<std::int64_t>(selected));
    EXPECT_EQ(outcome.failed, 0);
    // Every recovered file is its find's bytes on the card.
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(outcome.folder)) {
        const auto extension = entry.path().extension();
        if (extension == ".csv" || extension == ".txt")
            continue;
        Bytes copy = test::readFile(entry.path());
        bool matches = false;
        for (const auto& [offset, item] : byOffset)
            matches = matches
                || (item.candidate.length == static_cast<std::int64_t>(copy.size())
                    && std::equal(copy.begin(), copy.end(), image.bytes().begin() + offset));
        EXPECT_TRUE(matches) << entry.path();
        ++checked;
    }
    EXPECT_EQ(checked, selected);
    // The CSV report has its header and one row per file.
    ASSERT_TRUE(std::filesystem::exists(outcome.report));
    EXPECT_EQ(countLines(outcome.report), selected + 1);

    ASSERT_TRUE(driver.startOver()) << driver.lastProblem();
    EXPECT_TRUE(model.items().empty());
}


/// Shows the preview of one find and waits until its stage has finished loading; the stage, or nothing.
PreviewStage* previewOf(tour::TourDriver& driver, const CarvedItem& item)
{
    driver.model().setPreviewItemID(item.id);
    PreviewView* view = nullptr;
    if (!QTest::qWaitFor([&] { return (view = driver.window().findChild<PreviewView*>()) && view->isVisible(); }, 60'000))
        return nullptr;
    PreviewStage& stage = view->stage();
    if (!QTest::qWaitFor([&] { return !stage.isLoading(); }, 60'000))
        return nullptr;
    return &stage;
}

/// A card holding a crafted raw file on which the raw decoder spins for minutes, among real photos: the
/// scan and every other tile and preview go on as if it were merely damaged, and quitting does not wait
/// for its decode.
TEST(WholeRoadTest, ARawThatHangsItsDecoderCostsOnlyItsOwnFind)
{
    const auto hostilePath = test::fixturesDir() / "hostile" / "cr3-decoder-hang.cr3";
    if (!std::filesystem::exists(hostilePath))
        GTEST_SKIP() << "hostile sample absent";
    const Bytes hostile = test::readFile(hostilePath);
    std::vector<Bytes> samples;
    for (const char* name : {"exiv2_exiv2-bug876.jpg", "mei_Olympus_S760.jpg", "exiv2_ReaganSmallPng.png",
                             "mei_IMG_2927.HEIC", "nomexif_canon-r6.cr3"}) {
        Bytes bytes;
        TARNWICK_LOAD_FIXTURE_OR_SKIP(bytes, name);
        samples.push_back(std::move(bytes));
    }

    // A second copy, one camera-name letter apart so that duplicate detection keeps both in view: the first is
    // met by the tiles and the preview, the second is decoding when the program quits.
    Bytes variant = hostile;
    const std::string name = "EOS M50";
    auto letter = std::search(variant.begin(), variant.end(), name.begin(), name.end());
    ASSERT_NE(letter, variant.end());
    letter[6] = '1';

    test::TempDir folder;
    DiskImageBuilder image(8 * 1'048'576, test::Filler::zeros);
    const std::int64_t first = image.place(131'072, hostile);
    std::set<std::int64_t> photos;
    std::int64_t at = 262'144;
    for (const Bytes& sample : samples) {
        photos.insert(image.place(at, sample));
        at += (static_cast<std::int64_t>(sample.size()) / 65'536 + 2) * 65'536;
    }
    const std::int64_t second = image.place(at, variant);
    image.writeTo(folder.file("card.img"));
    std::filesystem::create_directories(folder.file("out"));

    auto driver = std::make_unique<tour::TourDriver>(folder.file("card.img"), folder.path(), folder.file("out"));
    // Tall enough that every find's tile is in view without scrolling.
    ASSERT_TRUE(driver->launch({1280, 2400})) << driver->lastProblem();
    AppModel& model = driver->model();
    ASSERT_TRUE(driver->openImageFromMenu()) << driver->lastProblem();
    ASSERT_TRUE(driver->waitForResults()) << driver->lastProblem();
    auto itemAt = [&model](std::int64_t offset) -> std::optional<CarvedItem> {
        for (const CarvedItem& item : model.items())
            if (item.candidate.offset == offset)
                return item;
        return std::nullopt;
    };
    ASSERT_TRUE(itemAt(first) && itemAt(second)) << "the hostile raw was not found";
    for (std::int64_t offset : photos)
        ASSERT_TRUE(itemAt(offset)) << "no find at " << offset;

    // Every real photo gets its thumbnail; the hostile finds are judged and keep the placeholder.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (std::int64_t offset : photos)
            if (!model.cachedThumbnail(itemAt(offset)->id))
                return false;
        return itemAt(first)->enriched && itemAt(second)->enriched;
    }, 60'000));
    EXPECT_FALSE(model.cachedThumbnail(itemAt(first)->id));
    EXPECT_FALSE(model.cachedThumbnail(itemAt(second)->id));

    for (std::int64_t offset : photos) {
        PreviewStage* stage = previewOf(*driver, *itemAt(offset));
        ASSERT_NE(stage, nullptr) << "the preview at " << offset << " did not load";
        EXPECT_TRUE(stage->imageRect()) << "no picture at " << offset;
    }
    PreviewStage* hostileStage = previewOf(*driver, *itemAt(first));
    ASSERT_NE(hostileStage, nullptr) << "the hostile preview never finished";
    EXPECT_TRUE(hostileStage->showsDamagedNote());

    // With deadlines far beyond the test's own time limit, only quitting can end this decode.
    DecodeWorkers& workers = DecodeWorkers::shared();
    DecodeWorkers::Deadlines endless;
    endless.open = std::chrono::hours(1);
    endless.preview = std::chrono::hours(1);
    workers.setDeadlines(endless);
    model.setPreviewItemID(itemAt(second)->id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return workers.jobsInFlight() > 0; }, 60'000));
    TarnwickApp::willTerminate();
    driver.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workers.jobsInFlight() == 0; }, 60'000));
    workers.setDeadlines({});
}
}
}
