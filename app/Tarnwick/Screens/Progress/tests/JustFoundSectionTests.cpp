/*
 * Tests for the strip of just-found tiles shown during a scan. StripLayout is checked on its own
 * against a table of widths. JustFoundSection is then driven from a scan held at its second chunk,
 * with tiles handed straight to the model. The section's views, placeholders and elided note are
 * read back at several widths.
 */
#include "TarnwickProgressScreens/JustFoundSection.hpp"
#include "DesignWidgets/ElidedLine.hpp"

#include "ScreenTestSupport.hpp"
#include "TarnwickProgressScreens/StripLayout.hpp"

namespace just_found_section_tests {

using namespace tarnwick;

namespace {

struct LayoutCase {
    const char* name;
    double width;
    int slotCount;
    double tileWidth;
};

// Each expected tile width is the width less 10 for every gap between slots, shared equally: 300
// gives 3 tiles of 93.33 plus 2 gaps, and 1000 gives 10 tiles of 91 plus 9 gaps. Slots stop at 12
// and tiles at 117, so 1600 and a one-slot 150 both give 117. Zero or negative widths still give
// one slot, of width 0.
const LayoutCase kLayouts[] = {
    {"Narrow", 300, 3, 93.333333},     {"Medium", 480, 4, 112.5},   {"Wide", 1000, 10, 91},
    {"Widest", 1500, 12, 115.833333}, {"CappedTiles", 1600, 12, 117}, {"OneSlotCapped", 150, 1, 117},
    {"OneSlotNarrow", 50, 1, 50},     {"Zero", 0, 1, 0},           {"Negative", -20, 1, 0},
};

void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class StripLayoutTest : public ::testing::TestWithParam<LayoutCase> { };

TEST_P(StripLayoutTest, FitsTilesToTheWidth)
{
    const LayoutCase& c = GetParam();
    const StripLayout layout(c.width);
    EXPECT_EQ(layout.slotCount, c.slotCount);
    EXPECT_NEAR(layout.tileWidth, c.tileWidth, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Widths, StripLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

class JustFoundSectionTest : public test::ScreenTest {
protected:
    /// A running scan with the strip on, held at its second chunk so that tiles can be handed in. The card's
    /// only photo lies past that point: a tile of the scan's own, made by the thumbnail service, would land
    /// among the test's at a moment of its own choosing.
    std::unique_ptr<AppModel> scanningModel()
    {
        // The card is one chunk plus 512 KiB long, with its only JPEG 64 KiB into the second
        // chunk, so the scan is held before it reaches that photo.
        test::DiskImageBuilder image(test::kChunk + 524'288);
        image.place(test::kChunk + 65'536, test::encodeJpeg(80, 60, 2));
        m_reader = std::make_shared<test::GatedReader>(image.bytes(), test::kChunk);
        auto model = makeModel(true);
        AppModelTestAccess::beginScan(*model, m_reader, imageSource("/cards/strip.img", image.size()));
        m_reader->waitUntilHeld();
        return model;
    }

    void TearDown() override
    {
        // Releases the held read so the scan worker can finish, even when a test stops early.
        if (m_reader)
            m_reader->release();
    }

    static QImage picture(int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::darkCyan);
        return image;
    }

    std::shared_ptr<test::GatedReader> m_reader;
};

TEST_F(JustFoundSectionTest, TilesFillSlotsNewestFirstAndPlaceholdersTheRest)
{
    auto model = scanningModel();
    ASSERT_TRUE(model->isStripActive());
    JustFoundSection section(*model);
    section.resize(500, 120);
    section.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(model->justFound().empty());

    // Tiles arrive oldest first and the section lists them newest first. So wide.jpeg is views[0],
    // the HEIC tile shows the "photo" symbol and the MOV tile shows "film".
    AppModelTestAccess::receiveStripTile(*model, JustFoundTile("clip.mov", CarvedType::mov));
    AppModelTestAccess::receiveStripTile(*model, JustFoundTile("IMG_0001.HEIC", CarvedType::heic));
    AppModelTestAccess::receiveStripTile(*model, JustFoundTile("wide.jpeg", CarvedType::jpeg, picture(180, 90)));
    std::vector<JustFoundTileView*> views = section.tileViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0]->accessibleName(), "wide.jpeg");
    EXPECT_TRUE(views[0]->hasImage());
    EXPECT_EQ(views[1]->symbolName(), "photo");
    EXPECT_EQ(views[2]->symbolName(), "film");
    // At width 500 the strip has 5 slots of 92 pixels (5 × 92 + 4 × 10 = 500), so three tiles
    // leave two placeholders.
    EXPECT_EQ(section.placeholderCount(), 5 - static_cast<int>(views.size()));
    EXPECT_EQ(views[0]->width(), 92);
    test::grab(section, "strip-partial");

    // A tile keeps its view while newer ones push it along; beyond the last slot it leaves.
    JustFoundTileView* wide = views[0];
    AppModelTestAccess::receiveStripTile(*model, JustFoundTile("next.jpeg", CarvedType::jpeg));
    EXPECT_EQ(section.tileViews()[1], wide);
    for (int index = 0; index < 12; ++index)
        AppModelTestAccess::receiveStripTile(*model, JustFoundTile("tall" + std::to_string(index) + ".jpeg",
                                                                   CarvedType::jpeg, picture(90, 180)));
    // With 16 tiles at 480 wide, only that width's 4 slots are filled, newest first, and wide.jpeg
    // has been pushed out.
    section.resize(480, 120);
    QCoreApplication::processEvents();
    views = section.tileViews();
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[0]->accessibleName(), "tall11.jpeg");
    EXPECT_EQ(section.placeholderCount(), 0);
    for (JustFoundTileView* view : views)
        EXPECT_NE(view->accessibleName(), "wide.jpeg");
    test::grab(section, "strip-full");

    // Narrower than the heading: the note ends in an ellipsis instead of being clipped mid-glyph.
    section.resize(240, 120);
    QCoreApplication::processEvents();
    const QString note = section.note().shownText();
    EXPECT_TRUE(note.endsWith(QStringLiteral("…"))) << note.toStdString();
    EXPECT_GT(note.size(), 1);
    // The shown text must be the start of the full note followed by an ellipsis, and it must stay
    // inside the section.
    EXPECT_TRUE(section.note().text().startsWith(note.chopped(1)));
    EXPECT_LE(section.note().geometry().right(), section.width());
    test::grab(section, "strip-narrow");
}

}

}  // namespace just_found_section_tests
