#include "TarnwickProgressScreens/ScanView.hpp"

#include "ScreenTestSupport.hpp"
#include "TarnwickProgressScreens/JustFoundSection.hpp"
#include "TarnwickProgressScreens/StripLayout.hpp"

#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Components.hpp"
#include "TestSupport/Fixtures.hpp"

#include <QPushButton>

namespace scan_view_tests {

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

using Stage = AppModel::Stage;
using test::kChunk;
using test::labelText;
using test::spoken;
using test::waitFor;

class ScanViewTest : public test::ScreenTest {
protected:
    /// Four chunks with a camera photo (it carries a preview for the strip) in the first and small photos
    /// in the other three.
    static test::DiskImageBuilder fourChunkCard(const Bytes& cameraPhoto)
    {
        test::DiskImageBuilder image(4 * kChunk);
        image.place(0, cameraPhoto);
        for (int chunk = 1; chunk < 4; ++chunk)
            image.place(chunk * kChunk + 65'536, test::encodeJpeg(96, 64, static_cast<std::uint64_t>(chunk)));
        return image;
    }

    static Pill* pill(const ScanView& view) { return view.findChild<Pill*>(QStringLiteral("statusPill")); }

    static QPushButton* button(const ScanView& view, const char* name)
    {
        return view.findChild<QPushButton*>(QString::fromUtf8(name));
    }
};

TEST_F(ScanViewTest, ProgressAdvancesPausesResumesAndShowsResultsSoFar)
{
    // A camera photo carries a preview for the strip; without the sample a plain one still makes a tile.
    const std::optional<Bytes> cameraPhoto = test::readMediaFixture("mei_Nikon_D90.jpg");
    auto image = fourChunkCard(cameraPhoto.value_or(test::encodeJpeg(640, 480, 4)));
    auto reader = std::make_shared<test::GatedReader>(image.bytes(), kChunk);
    auto model = makeModel(true);
    ScanView view(*model);
    present(view);

    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/card.img", image.size()));
    const QString total = Fmt::bytes(image.size());
    EXPECT_EQ(labelText(view, "byteLine"), "0 bytes of " + total + " read");
    EXPECT_EQ(labelText(view, "rateLine"), "— · working out time left");
    EXPECT_EQ(pill(view)->text(), "Scanning · read-only");
    EXPECT_TRUE(pill(view)->hasDot());
    EXPECT_EQ(button(view, "pauseButton")->text(), "Pause");
    EXPECT_FALSE(button(view, "showResultsButton")->isEnabled());
    EXPECT_EQ(ScanView::fraction(*model), 0.0);
    test::grab(view, "scan-start");
    // Nothing found yet: the default action does nothing.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(model->stage(), Stage::scanning);

    reader->waitUntilHeld();
    // The next report gets through the progress limit and flushes the first chunk's finds.
    m_clock.set(2s);
    QTest::mouseClick(button(view, "pauseButton"), Qt::LeftButton);
    ASSERT_TRUE(model->isPaused());
    EXPECT_EQ(pill(view)->text(), "Paused · read-only");
    EXPECT_FALSE(pill(view)->hasDot());
    EXPECT_EQ(button(view, "pauseButton")->text(), "Resume");
    EXPECT_EQ(labelText(view, "rateLine"), "Paused");

    reader->release();
    // The engine reads the second chunk, reports it and then holds at the pause.
    ASSERT_TRUE(waitFor([&] { return model->progress()->bytesScanned > kChunk && !model->items().empty(); }))
        << model->progress()->bytesScanned << " " << model->items().size();
    const QString heldLine = labelText(view, "byteLine");
    EXPECT_EQ(heldLine, Fmt::bytes(model->progress()->bytesScanned) + " of " + total + " read");
    EXPECT_LT(model->progress()->bytesScanned, image.size());
    EXPECT_EQ(labelText(view, "rateLine"), "Paused");
    EXPECT_TRUE(button(view, "showResultsButton")->isEnabled());
    EXPECT_EQ(spoken(view, "tally.photos"), Fmt::count(model->tally().photos) + " Photos");

    // The strip shows the first find while the scan stands still: the feeder always lets the first through.
    auto* strip = view.findChild<JustFoundSection*>();
    ASSERT_TRUE(strip);
    ASSERT_TRUE(waitFor([&] { return !strip->tileViews().empty() || !model->isStripActive(); }));
    EXPECT_TRUE(model->isStripActive()) << "the thumbnail service did not answer";
    EXPECT_EQ(strip->isVisible(), model->isStripActive());
    if (!strip->tileViews().empty()) {
        EXPECT_EQ(strip->tileViews().front()->accessibleName(),
                  QString::fromStdString(model->items().front().displayName));
        EXPECT_EQ(strip->tileViews().front()->hasImage(), cameraPhoto.has_value());
        EXPECT_EQ(strip->placeholderCount(),
                  StripLayout(strip->width()).slotCount - static_cast<int>(strip->tileViews().size()));
    }
    test::grab(view, "scan-paused");

    // Return opens the results while the scan goes on; the results screen's way back returns here.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(model->stage(), Stage::results);
    EXPECT_TRUE(model->isScanRunning());
    model->setStage(Stage::scanning);

    m_clock.set(4s);
    QTest::mouseClick(button(view, "pauseButton"), Qt::LeftButton);
    EXPECT_FALSE(model->isPaused());
    EXPECT_EQ(pill(view)->text(), "Scanning · read-only");
    EXPECT_NE(labelText(view, "rateLine"), "Paused");
    ASSERT_TRUE(waitFor([&] { return model->stage() == Stage::results; }));
    EXPECT_EQ(labelText(view, "byteLine"), total + " of " + total + " read");
    EXPECT_EQ(ScanView::fraction(*model), 1.0);
    EXPECT_EQ(spoken(view, "tally.photos"), "4 Photos");
    EXPECT_EQ(spoken(view, "tally.readErrors"), "0 Read errors");
}

TEST_F(ScanViewTest, EscapeCancelsBackToTheSourceScreenAndTheStripStaysAwayWhenSwitchedOff)
{
    auto image = fourChunkCard(test::encodeJpeg(200, 150, 9));
    auto reader = std::make_shared<test::GatedReader>(image.bytes(), kChunk);
    auto model = makeModel(false);
    ScanView view(*model);
    present(view, {640, 560});
    AppModelTestAccess::beginScan(*model, reader, imageSource("/cards/narrow.img", image.size()));
    reader->waitUntilHeld();

    EXPECT_FALSE(view.findChild<JustFoundSection*>()->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &view);
    test::grab(view, "scan-narrow-no-strip");
    // Escape works while paused as well.
    model->togglePause();
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(model->stage(), Stage::source);
    EXPECT_FALSE(model->isScanRunning());
    EXPECT_FALSE(model->isPaused());
    reader->release();
    AppModelTestAccess::waitUntilScanWorkerEnds(*model);
}

}

}  // namespace scan_view_tests
