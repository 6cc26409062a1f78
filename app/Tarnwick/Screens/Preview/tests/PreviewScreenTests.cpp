/*
 * End-to-end tests of the preview screen. Each one builds a synthetic card image, places encoded
 * JPEGs or sample files at known offsets, and scans it with a real AppModel. It then opens a
 * PreviewView over some of the finds and drives it by keys, mouse clicks, model calls and
 * accessibility actions. The fixture's scan() must run before open(), and findAt() ties a placed
 * offset back to the model's find. Checks cover the counter, strip, stage buttons and side-panel
 * rows, the preview cache and loads in flight, video and damaged finds, the side panel's text
 * helpers, row layout and accessible names.
 */
#include "PreviewScreen/FilmStrip.hpp"
#include "PreviewScreen/PreviewSidePanel.hpp"
#include "PreviewScreen/PreviewStage.hpp"
#include "PreviewScreen/PreviewView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Components.hpp"
#include "Settings/Settings.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"
#include "UITestSupport/UITest.hpp"
#include "VideoPlayback/CarvedVideoView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <iostream>
#include <QPushButton>
#include <QTest>

namespace tarnwick {
namespace {

using test::DiskImageBuilder;

/// A model that has scanned a generated card; finds come back in scan order.
class PreviewScreenTest : public testing::Test {
protected:
    void scan(const DiskImageBuilder& image)
    {
        // The image, the settings file and the scan database all live in the test's temporary
        // folder, so each test starts from a fresh model.
        image.writeTo(m_folder.file("card.img"));
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString(m_folder.file("settings.json").string()));
        dependencies.databasePath = m_folder.file("Scans.sqlite");
        m_model = std::make_unique<AppModel>(std::move(dependencies));
        m_model->setShowJustFound(false);
        m_model->startScan(m_folder.file("card.img"));
        // Waits up to 60 s for the scan to finish; a timeout fails the test.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_model->isScanRunning(); }, 60'000));
    }

    std::optional<CarvedItem> findAt(std::int64_t offset) const
    {
        // Returns the first model item whose candidate starts at that offset, or nothing if none
        // does.
        for (const auto& item : m_model->items())
            if (item.candidate.offset == offset)
                return item;
        return std::nullopt;
    }

    /// The finds at `offsets`, in that order; fewer when one was not found.
    std::vector<CarvedItem> findsAt(const std::vector<std::int64_t>& offsets) const
    {
        std::vector<CarvedItem> finds;
        for (auto offset : offsets) {
            if (auto item = findAt(offset))
                finds.push_back(*item);
        }
        return finds;
    }

    /// A preview screen over `order`, opened at `current`, laid out as in the window.
    std::unique_ptr<PreviewView> open(std::vector<CarvedItem> order, std::optional<QUuid> current)
    {
        // The current id is set before the view exists, so the rebuild inside setOrder() already
        // shows that find.
        m_model->setPreviewItemID(current);
        auto view = std::make_unique<PreviewView>(*m_model);
        view->setOrder(std::move(order));
        // At 1100 × 720 the stage, strip and panel have room to lay out as in the window.
        view->resize(1100, 720);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // The arrow keys and Escape are the window's shortcuts, live while it is the active one.
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return view;
    }

    static bool waitForLoad(PreviewView& view)
    {
        // Polls the stage until its decode ends, for up to 60 s.
        return QTest::qWaitFor([&] { return !view.stage().isLoading(); }, 60'000);
    }

    static QString rowValue(const PreviewSidePanel& panel, const QString& label)
    {
        for (const auto& [key, value] : panel.rows())
            if (key == label)
                return value;
        // A missing row reads as "<absent>", which no real row value matches.
        return QStringLiteral("<absent>");
    }

    test::TempDir m_folder;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(PreviewScreenTest, StepsThroughTheOrderWithStripAndCounterInStep)
{
    // Five JPEGs are placed 256 KiB apart, starting at 64 KiB, with widths 320, 360, 400, 440 and
    // 480, on a 4 MiB card.
    DiskImageBuilder image(4 * 1'048'576);
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < 5; ++i)
        offsets.push_back(image.place(65'536 + i * 262'144, test::encodeJpeg(320 + 40 * i, 240, i + 1)));
    scan(image);
    std::vector<CarvedItem> order = findsAt(offsets);
    // Every placed picture must be found; otherwise the order would be shorter.
    ASSERT_EQ(order.size(), offsets.size());

    auto view = open(order, order[0].id);
    // The counter is right before any decode finishes, since it depends only on the order and the
    // current id.
    EXPECT_EQ(view->counterText(), "· 1 of 5");
    ASSERT_TRUE(waitForLoad(*view));
    ASSERT_TRUE(view->stage().imageRect());
    // A 320 × 240 picture is never blown up to fill the stage.
    EXPECT_LE(view->stage().imageRect()->width(), 320.0);
    EXPECT_LE(view->stage().imageRect()->height(), 240.0);
    EXPECT_FALSE(view->stage().previousButton()->isEnabled());
    EXPECT_TRUE(view->stage().nextButton()->isEnabled());
    EXPECT_EQ(view->filmStrip().currentIndex(), 0);
    // The size row joins the pixel size and the find's byte length.
    EXPECT_EQ(rowValue(view->sidePanel(), "Size"), "320 × 240 · " + Fmt::bytes(order[0].candidate.length));
    uitest::saveGrab(*view, "preview-photo");

    // Right steps through every find; the last press disables Next, and Left goes back one.
    for (int step = 1; step < 5; ++step)
        QTest::keyClick(view.get(), Qt::Key_Right);
    EXPECT_EQ(m_model->previewItemID(), order[4].id);
    EXPECT_EQ(view->counterText(), "· 5 of 5");
    EXPECT_EQ(view->filmStrip().currentIndex(), 4);
    EXPECT_FALSE(view->stage().nextButton()->isEnabled());
    ASSERT_TRUE(waitForLoad(*view));
    ASSERT_TRUE(view->stage().imageRect());
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_EQ(m_model->previewItemID(), order[3].id);
    // Every decode that finished went to the cache, so going back to a recent find shows it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->cachedPreview(order[3].id.toString(QUuid::WithoutBraces)).has_value(); }, 60'000));
    // Right then Left comes back to find 3, which is now cached, so the stage is not loading
    // straight after the key press.
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_FALSE(view->stage().isLoading());

    // A click on a strip tile jumps to its find; Escape closes the preview.
    QRect tile = view->filmStrip().tileRect(1);
    // The click goes to the strip's viewport at the centre of tile 1, since the viewport is what
    // receives mouse events.
    QTest::mouseClick(view->filmStrip().viewport(), Qt::LeftButton, {}, tile.center());
    EXPECT_EQ(m_model->previewItemID(), order[1].id);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    // Escape clicks Back, which clears the preview id.
    EXPECT_FALSE(m_model->previewItemID());
}

TEST_F(PreviewScreenTest, DamagedVideoAndEmptyStates)
{
    DiskImageBuilder image(2 * 1'048'576, test::Filler::random, 5);
    // Only this picture is a real find; the damaged and video finds below are built by hand and
    // are not in the model.
    std::int64_t photo = image.place(65'536, test::encodeJpeg(200, 150, 9));
    scan(image);
    auto good = findAt(photo);
    ASSERT_TRUE(good);
    CarvedItem damaged;
    // 50,000 bytes at offset 1,000,000 typed as JPEG. The random filler there does not decode, so
    // the stage shows its damaged note.
    damaged.candidate = CarvedCandidate{1'000'000, 50'000, CarvedType::jpeg, Confidence::partial};
    damaged.displayName = "IMG_0001.jpg";
    CarvedItem video;
    video.candidate = CarvedCandidate{1'200'000, 80'000, CarvedType::mov, Confidence::partial};
    video.displayName = "MOV_0001.mov";
    // 65 seconds, which the Length row shows as 1:05.
    video.durationSeconds = 65;

    // A current find that is not in the order counts as the first.
    auto view = open({*good, damaged, video}, QUuid::createUuid());
    EXPECT_EQ(view->counterText(), "· 1 of 3");
    EXPECT_EQ(view->stage().item()->id, good->id);

    m_model->setPreviewItemID(damaged.id);
    ASSERT_TRUE(waitForLoad(*view));
    // The damaged find loads and fails to decode, so it shows a note instead of a picture. The
    // lens and date fall back to a dash and Unknown.
    EXPECT_TRUE(view->stage().showsDamagedNote());
    EXPECT_FALSE(view->stage().imageRect());
    EXPECT_EQ(rowValue(view->sidePanel(), "Lens"), "—");
    EXPECT_EQ(rowValue(view->sidePanel(), "Taken"), "Unknown");
    EXPECT_EQ(PreviewSidePanel::nameOrigin(damaged), "Tarnwick named this file; it had no date inside");
    uitest::saveGrab(*view, "preview-damaged");

    // A video gets a player of its own and only the rows that apply to it.
    m_model->setPreviewItemID(video.id);
    ASSERT_NE(view->stage().videoView(), nullptr);
    // QPointer goes null once the player widget is destroyed, which leaving the video is expected
    // to do.
    QPointer<CarvedVideoView> firstPlayer = view->stage().videoView();
    std::vector<QString> labels;
    for (const auto& row : view->sidePanel().rows())
        labels.push_back(row.first);
    EXPECT_EQ(labels, (std::vector<QString>{"Taken", "Camera", "Length", "Size"}));
    EXPECT_EQ(rowValue(view->sidePanel(), "Length"), "1:05");
    m_model->setPreviewItemID(damaged.id);
    EXPECT_TRUE(firstPlayer.isNull());

    // The checkbox adds the find to the recovery and takes it out again.
    QCheckBox* include = view->sidePanel().includeCheckBox();
    EXPECT_FALSE(include->isChecked());
    // Counts pixels within 10 of the accent colour; there are none while the box is unticked.
    EXPECT_EQ(uitest::pixelsNear(*include, Palette::accent(), 10), 0);
    include->click();
    EXPECT_TRUE(m_model->selection().contains(damaged.id));
    // Ticked, the box takes the accent tint rather than a stock tick.
    EXPECT_GT(uitest::pixelsNear(*include, Palette::accent(), 10), 20);
    include->click();
    EXPECT_FALSE(m_model->selection().contains(damaged.id));

    // Nothing left to walk: no counter, no stage; Space closes the preview.
    view->setOrder({});
    EXPECT_EQ(view->counterText(), "");
    // The stage sits inside the hidden body, so it is not visible either.
    EXPECT_FALSE(view->stage().isVisible());
    uitest::saveGrab(*view, "preview-empty");
    // With an empty order, Space has no find for Quick Look and clears the preview id instead.
    QTest::keyClick(view.get(), Qt::Key_Space);
    EXPECT_FALSE(m_model->previewItemID());
}

TEST_F(PreviewScreenTest, SteppingThroughManyFindsKeepsTheCacheBounded)
{
    DiskImageBuilder image(4 * 1'048'576);
    std::vector<std::int64_t> offsets;
    // 200 small JPEGs are placed 16 KiB apart from 32 KiB. The last starts at 32,768 + 199 ×
    // 16,384 = 3,293,184, inside the 4 MiB card.
    for (int i = 0; i < 200; ++i)
        offsets.push_back(image.place(32'768 + i * 16'384, test::encodeJpeg(64, 48, i + 1, 60)));
    scan(image);
    std::vector<CarvedItem> order = findsAt(offsets);
    ASSERT_EQ(order.size(), 200u);

    auto view = open(order, order[0].id);
    for (int step = 1; step < 200; ++step) {
        QTest::keyClick(view.get(), Qt::Key_Right);
        // Every tenth step waits for the stage, so decodes finish and fill the cache far enough to
        // test its bound.
        if (step % 10 == 0)
            ASSERT_TRUE(waitForLoad(*view));
    }
    EXPECT_EQ(m_model->previewItemID(), order[199].id);
    ASSERT_TRUE(waitForLoad(*view));
    // However many finds were decoded, the cache holds at most kPreviewCacheLimit entries.
    EXPECT_LE(m_model->previewCache().size(), AppModel::kPreviewCacheLimit);
    // Only tiles near the visible part of the strip hold or load pictures.
    EXPECT_LE(view->filmStrip().loadsInFlight(), 20);
}

TEST_F(PreviewScreenTest, FindsPassedOverQuicklyReachTheCache)
{
    DiskImageBuilder image(4 * 1'048'576);
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < 6; ++i)
        offsets.push_back(image.place(65'536 + i * 524'288, test::encodeJpeg(1600, 1200, i + 1, 90)));
    scan(image);
    std::vector<CarvedItem> order = findsAt(offsets);
    ASSERT_EQ(order.size(), offsets.size());

    // Three quick steps, none waited for: the two finds passed over still decode into the cache.
    auto view = open(order, order[0].id);
    // From index 0, three presses land on index 3, passing over 1 and 2.
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(view.get(), Qt::Key_Right);
    // Quick steps must never have more than kLoadsInFlight decodes running at once.
    EXPECT_LE(view->stage().loadsInFlight().size(), PreviewStage::kLoadsInFlight);
    ASSERT_TRUE(waitForLoad(*view));
    auto cached = [&](const CarvedItem& item) {
        return m_model->cachedPreview(item.id.toString(QUuid::WithoutBraces)).has_value();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return cached(order[1]) && cached(order[2]); }, 60'000));
    // Waiting for the stage's loads to drain keeps them from spilling into the checks that follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->stage().loadsInFlight().empty(); }, 60'000));

    // Stepping back shows them at once, without the spinner.
    for (int back : {2, 1}) {
        // Left from 3 reaches 2 and then 1; both are cached, so each shows without loading.
        QTest::keyClick(view.get(), Qt::Key_Left);
        EXPECT_EQ(view->stage().item()->id, order[static_cast<std::size_t>(back)].id);
        EXPECT_FALSE(view->stage().isLoading()) << back;
        EXPECT_TRUE(view->stage().imageRect()) << back;
    }

    // A walk far quicker than decoding keeps only a few loads going, and ends on the find last stepped to.
    for (int round = 0; round < 3; ++round) {
        for (int step = 0; step < 5; ++step) {
            QTest::keyClick(view.get(), Qt::Key_Right);
            EXPECT_LE(view->stage().loadsInFlight().size(), PreviewStage::kLoadsInFlight);
        }
        for (int step = 0; step < 5; ++step)
            QTest::keyClick(view.get(), Qt::Key_Left);
    }
    EXPECT_EQ(view->stage().item()->id, order[0].id);
    ASSERT_TRUE(waitForLoad(*view));
    EXPECT_TRUE(view->stage().imageRect());
    EXPECT_LE(m_model->previewCache().size(), AppModel::kPreviewCacheLimit);
}

TEST_F(PreviewScreenTest, PanelFollowsItsFindWhenTheModelCompletesIt)
{
    Bytes movie;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(movie, "mei_with-gps.mov");
    DiskImageBuilder image(4 * 1'048'576);
    std::int64_t photo = image.place(65'536, test::encodeJpeg(320, 240, 3));
    // The sample movie sits at 1 MiB, clear of the photo at 64 KiB.
    std::int64_t clip = image.place(1'048'576, movie);
    scan(image);
    auto still = findAt(photo);
    auto video = findAt(clip);
    ASSERT_TRUE(still && video);
    // The screen is handed the finds as they stood before any tile was loaded.
    ASSERT_FALSE(video->enriched);

    // The view opens on the video, so the panel starts from the copy taken before enrichment.
    auto view = open({*still, *video}, video->id);
    // The strip loads the finds' tiles, which completes them in the model: length, name and date arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto live = findAt(clip);
        return live && live->enriched;
    }, 60'000));
    const CarvedItem live = *findAt(clip);
    ASSERT_TRUE(live.durationSeconds);
    // The Length row and, below, the name and its origin must match the model's completed find,
    // which reached the view's order through takeChangedFinds.
    EXPECT_EQ(rowValue(view->sidePanel(), "Length"), Fmt::clock(*live.durationSeconds));
    EXPECT_EQ(view->sidePanel().item()->displayName, live.displayName);
    EXPECT_EQ(PreviewSidePanel::nameOrigin(*view->sidePanel().item()), PreviewSidePanel::nameOrigin(live));

    // A find completed while another is shown is up to date once stepped onto.
    QTest::keyClick(view.get(), Qt::Key_Left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return findAt(photo)->enriched; }, 60'000));
    // Stepping away and back pushes the photo again from the view's order, so this checks that the
    // copy held there was updated.
    QTest::keyClick(view.get(), Qt::Key_Right);
    QTest::keyClick(view.get(), Qt::Key_Left);
    EXPECT_EQ(view->sidePanel().item()->displayName, findAt(photo)->displayName);
    EXPECT_EQ(view->sidePanel().item()->pixelWidth, findAt(photo)->pixelWidth);
}

struct PanelCase {
    const char* name;
    const char* make;
    const char* model;
    const char* expected;
};

// A make repeated at the start of the model is dropped; otherwise the make leads the model,
// written Sony rather than SONY. No model gives Unknown even when a make is present.
const PanelCase kCameraCases[] = {
    {"MakeRepeatedInModel", "NIKON CORPORATION", "NIKON D750", "NIKON D750"},
    {"MakeLedModel", "SONY", "ILCE-7M3", "Sony ILCE-7M3"},
    {"ModelWithoutMake", nullptr, "DMC-LX3", "DMC-LX3"},
    {"NoModel", "Canon", nullptr, "Unknown"},
};

TEST(PreviewSidePanelTextTest, CameraText)
{
    for (const auto& c : kCameraCases) {
        ExifDetails details;
        if (c.make)
            details.cameraMake = c.make;
        if (c.model)
            details.cameraModel = c.model;
        // An empty item plus details, so the details alone decide the text.
        EXPECT_EQ(PreviewSidePanel::cameraText(CarvedItem{}, &details), c.expected) << c.name;
    }
    CarvedItem item;
    item.cameraModel = "Canon EOS 6D";
    // Without details, the item's own camera model is shown.
    EXPECT_EQ(PreviewSidePanel::cameraText(item, nullptr), "Canon EOS 6D");
}

TEST(PreviewSidePanelTextTest, SizeTextAndNameOrigin)
{
    CarvedItem item;
    item.candidate.length = 4'200'000;
    item.pixelWidth = 6000;
    item.pixelHeight = 4000;
    EXPECT_EQ(PreviewSidePanel::sizeText(item, nullptr), "6000 × 4000 · " + Fmt::bytes(4'200'000));
    item.pixelHeight.reset();
    // Without a height there is no pixel size, only the byte count.
    EXPECT_EQ(PreviewSidePanel::sizeText(item, nullptr), Fmt::bytes(4'200'000));
    PreviewContent content;
    content.fullWidth = 4000;
    content.fullHeight = 6000;
    // The decoded content's full size supplies the pixels when content is given.
    EXPECT_EQ(PreviewSidePanel::sizeText(item, &content), "4000 × 6000 · " + Fmt::bytes(4'200'000));

    item.captureDate = Date::fromUnixSeconds(1'600'000'000);
    EXPECT_EQ(PreviewSidePanel::nameOrigin(item), "Name from the photo’s date");
    item.cameraModel = "X";
    EXPECT_EQ(PreviewSidePanel::nameOrigin(item), "Name from the photo’s date and camera");
    // For a video type the text speaks of the video and leaves the camera out, even though a model
    // is set.
    item.candidate.type = CarvedType::mp4;
    EXPECT_EQ(PreviewSidePanel::nameOrigin(item), "Name from the video’s date");
}

struct StillCase {
    const char* name;
    const char* file;
    const char* camera;
    const char* pixels;
};

// A null camera or pixel entry skips that check; Cr2 and Cr3 have no pixel check.
const StillCase kStillCases[] = {
    {"Jpeg", "exiv2_exiv2-bug876.jpg", "Canon EOS 6D", "1500 × 1000"},
    {"Png", "exiv2_ReaganSmallPng.png", nullptr, "200 × 130"},
    {"Tiff", "exiv2_Reagan.tiff", "NIKON D1X", "200 × 130"},
    {"Heic", "exiv2_IMG_3578.heic", "Apple iPhone XR", "4032 × 3024"},
    {"Cr2", "rawtran_IMG_5952.CR2", "Canon EOS 30D", nullptr},
    {"Cr3", "nomexif_canon-r6.cr3", "Canon EOS R6", nullptr},
};

TEST_F(PreviewScreenTest, EveryStillTypeOfTheSamplesPreviewsWithItsDetails)
{
    DiskImageBuilder image(1'048'576);
    std::vector<std::pair<const StillCase*, std::int64_t>> placed;
    for (const auto& c : kStillCases) {
        auto bytes = test::readMediaFixture(c.file);
        if (!bytes)
            GTEST_SKIP() << "sample " << c.file << " is absent";
        placed.emplace_back(&c, image.append(*bytes, 4096, 65'536));
    }
    image.resize(image.size() + 1'048'576);
    scan(image);

    std::vector<CarvedItem> order;
    // Each pointer in placed refers into kStillCases, which outlives the test.
    for (auto [c, offset] : placed) {
        auto item = findAt(offset);
        ASSERT_TRUE(item) << c->name;
        order.push_back(*item);
    }
    auto view = open(order, order[0].id);
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const StillCase& c = *placed[i].first;
        // Each find is made current through the model, and the view follows it through
        // previewItemIDChanged.
        m_model->setPreviewItemID(order[i].id);
        ASSERT_TRUE(waitForLoad(*view)) << c.name;
        EXPECT_TRUE(view->stage().imageRect()) << c.name;
        if (c.camera)
            EXPECT_EQ(rowValue(view->sidePanel(), "Camera"), c.camera) << c.name;
        if (c.pixels)
            EXPECT_TRUE(rowValue(view->sidePanel(), "Size").startsWith(c.pixels)) << c.name << " "
                << rowValue(view->sidePanel(), "Size").toStdString();
        if (c.camera)
            EXPECT_NE(rowValue(view->sidePanel(), "Taken"), "Unknown") << c.name;
        uitest::saveGrab(*view, QStringLiteral("preview-%1").arg(c.name));
    }
}

namespace preview_rows {

KeyValueRow* rowLabelled(PreviewSidePanel& panel, const QString& label)
{
    // Returns the first child row with that label, or null.
    for (KeyValueRow* row : panel.findChildren<KeyValueRow*>())
        if (row->label() == label)
            return row;
    return nullptr;
}

/// Each row as tall as its value's lines at its width, each next row starting right below it.
void expectRowsStacked(PreviewSidePanel& panel, const char* when)
{
    std::vector<KeyValueRow*> rows;
    for (const auto& row : panel.rows())
        rows.push_back(rowLabelled(panel, row.first));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_NE(rows[i], nullptr) << when;
        // Every row fills the panel width less 40.
        EXPECT_EQ(rows[i]->width(), PreviewSidePanel::kWidth - 40) << when;
        EXPECT_EQ(rows[i]->height(), rows[i]->heightForWidth(rows[i]->width())) << when << " " << rows[i]->label().toStdString();
        if (i > 0)
            EXPECT_EQ(rows[i]->y(), rows[i - 1]->geometry().bottom() + 1) << when << " " << rows[i]->label().toStdString();
    }
}

}

TEST_F(PreviewScreenTest, SidePanelRowsTakeTheLinesTheirValuesNeed)
{
    using namespace preview_rows;
    Bytes raw;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(raw, "nomexif_canon-r6.cr3");
    DiskImageBuilder image(1'048'576);
    std::int64_t at = image.append(raw, 4096, 65'536);
    image.resize(image.size() + 1'048'576);
    scan(image);
    auto still = findAt(at);
    ASSERT_TRUE(still);
    // A find whose bytes do not decode shows its own record's camera, here a model far longer than two lines.
    const QString camera = QStringLiteral("EOS R6 Mark II Full Frame Body No. 0123456789 in its Battery Grip BG-R10 as "
                                          "the maker's firmware 1.8.0 names it");
    CarvedItem named;
    // Placed 200,000 bytes before the card's end and 50,000 long. It is not a model find, so its
    // own record alone supplies the camera.
    named.candidate = CarvedCandidate{image.size() - 200'000, 50'000, CarvedType::jpeg, Confidence::partial};
    named.displayName = "IMG_0002.jpg";
    named.cameraModel = camera.toStdString();

    auto view = open({*still, named}, still->id);
    PreviewSidePanel& panel = view->sidePanel();
    // Waits up to 20 s for the raw file's decode to reach the model's cache.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->cachedPreview(still->id.toString(QUuid::WithoutBraces)).has_value(); }, 20'000));
    // The decoded lens arrives with the cached preview; the rows below it move down at once.
    KeyValueRow* lens = rowLabelled(panel, QStringLiteral("Lens"));
    ASSERT_NE(lens, nullptr);
    // The lens value wraps onto exactly two lines.
    EXPECT_EQ(lens->shownValueLines(), (QStringList {QStringLiteral("EF100mm f/2.8L Macro IS"), QStringLiteral("USM")}));
    expectRowsStacked(panel, "lens");
    uitest::saveGrab(*view, QStringLiteral("preview-two-line-lens-light"));
    {
        // The dark appearance lasts only for this block.
        uitest::ScopedAppearance dark(Appearance::dark);
        uitest::saveGrab(*view, QStringLiteral("preview-two-line-lens-dark"));
    }

    m_model->setPreviewItemID(named.id);
    KeyValueRow* cameraRow = rowLabelled(panel, QStringLiteral("Camera"));
    ASSERT_NE(cameraRow, nullptr);
    const QStringList lines = cameraRow->shownValueLines();
    ASSERT_EQ(lines.size(), 2);
    const QString shown = lines.join(QLatin1Char(' '));
    // The long model is cut to two lines with an ellipsis in the middle. The text before it must
    // begin the full model and the text after it must end it.
    ASSERT_TRUE(shown.contains(QStringLiteral("\u2026"))) << shown.toStdString();
    EXPECT_TRUE(camera.startsWith(shown.section(QStringLiteral("\u2026"), 0, 0).trimmed())) << shown.toStdString();
    EXPECT_TRUE(camera.endsWith(shown.section(QStringLiteral("\u2026"), 1).trimmed())) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("EOS R6 Mark II")) && shown.endsWith(QStringLiteral("names it")));
    expectRowsStacked(panel, "camera");
    uitest::saveGrab(*view, QStringLiteral("preview-long-camera-light"));
    {
        uitest::ScopedAppearance dark(Appearance::dark);
        uitest::saveGrab(*view, QStringLiteral("preview-long-camera-dark"));
    }
}

namespace preview_accessibility {

std::vector<QAccessibleInterface*> childrenOf(QWidget& widget)
{
    std::vector<QAccessibleInterface*> children;
    // Returns the children of the widget's accessible interface, or none when it has no interface.
    QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(&widget);
    for (int i = 0; parent && i < parent->childCount(); ++i)
        children.push_back(parent->child(i));
    return children;
}

QAccessibleInterface* childWithRole(QWidget& widget, QAccessible::Role role)
{
    for (QAccessibleInterface* child : childrenOf(widget)) {
        // Returns the first child with that role, passing over null children.
        if (child && child->role() == role)
            return child;
    }
    return nullptr;
}

}

TEST_F(PreviewScreenTest, StageAndStripTellAssistiveTechnologyWhatTheyShow)
{
    using namespace preview_accessibility;
    DiskImageBuilder image(2 * 1'048'576, test::Filler::random, 7);
    std::vector<std::int64_t> offsets;
    for (int i = 0; i < 3; ++i)
        offsets.push_back(image.place(65'536 + i * 262'144, test::encodeJpeg(240, 180, i + 11)));
    scan(image);
    std::vector<CarvedItem> order = findsAt(offsets);
    ASSERT_EQ(order.size(), offsets.size());
    CarvedItem damaged;
    damaged.candidate = CarvedCandidate{1'000'000, 50'000, CarvedType::jpeg, Confidence::partial};
    damaged.displayName = "IMG_0001.jpg";
    order.push_back(damaged);

    auto view = open(order, order[0].id);
    PreviewStage& stage = view->stage();
    // Nothing is cached yet, so the first find loads: the spinner says so in its name.
    ASSERT_TRUE(stage.isLoading());
    QAccessibleInterface* spinner = childWithRole(stage, QAccessible::ProgressBar);
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->text(QAccessible::Name), "Loading preview");
    EXPECT_TRUE(spinner->state().busy);
    // While loading, the stage itself has no description.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&stage)->text(QAccessible::Description).isEmpty());

    ASSERT_TRUE(waitForLoad(*view));
    EXPECT_FALSE(childWithRole(stage, QAccessible::ProgressBar));
    QAccessibleInterface* still = childWithRole(stage, QAccessible::Graphic);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->text(QAccessible::Name), "Photo");
    // The graphic covers exactly the picture's rectangle on the stage.
    EXPECT_EQ(still->rect().size(), stage.imageRect()->toAlignedRect().size());
    QStringList buttons;
    for (QAccessibleInterface* child : childrenOf(stage)) {
        if (child->role() == QAccessible::Button)
            buttons << child->text(QAccessible::Name);
    }
    EXPECT_EQ(buttons, (QStringList {"Previous", "Next"})) << "the stage's own buttons stay";

    // The strip's tiles are buttons named after their finds; the current one is selected.
    QAccessibleInterface* strip = QAccessible::queryAccessibleInterface(&view->filmStrip());
    EXPECT_EQ(strip->text(QAccessible::Name), "Film strip");
    EXPECT_EQ(strip->role(), QAccessible::Grouping);
    std::vector<QAccessibleInterface*> tiles = childrenOf(view->filmStrip());
    // There is one tile per find, including the damaged one.
    ASSERT_EQ(tiles.size(), order.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i]->role(), QAccessible::Button);
        EXPECT_EQ(tiles[i]->text(QAccessible::Name), QString::fromStdString(order[i].displayName));
        EXPECT_EQ(tiles[i]->state().selected, i == 0) << i;
    }
    // Pressing tile 3 through accessibility makes the damaged find current, and the selection
    // moves from tile 0 to tile 3.
    tiles[3]->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(m_model->previewItemID(), damaged.id);
    EXPECT_TRUE(childrenOf(view->filmStrip())[3]->state().selected);
    EXPECT_FALSE(childrenOf(view->filmStrip())[0]->state().selected);

    ASSERT_TRUE(waitForLoad(*view));
    EXPECT_FALSE(childWithRole(stage, QAccessible::Graphic)) << "a damaged find shows no photo";
    QAccessibleInterface* note = childWithRole(stage, QAccessible::StaticText);
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->text(QAccessible::Name).startsWith("This file doesn’t open as a picture."));
}

}
}
