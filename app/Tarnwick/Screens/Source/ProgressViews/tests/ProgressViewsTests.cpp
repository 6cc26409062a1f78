/*
 * Google Test checks for the progress views. A table-driven suite covers SourceTitle's static
 * choice of symbol and title. Widget tests follow the model through ScreenModel and
 * AppModelTestAccess, and ProgressBar and BigNumber tests check fill widths, painted pixels,
 * accessible text and digit widths. Several tests save widget grabs under named paths through
 * saveGrab for inspection.
 */
#include "ProgressViews/BigNumber.hpp"
#include "ProgressViews/ProgressBar.hpp"
#include "ProgressViews/SourceTitle.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Palette.hpp"
#include "AppModelTestAccess.hpp"
#include "ScreenTestSupport.hpp"

#include <QAccessible>
#include <QImage>
#include <QLocale>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Builds a disk whose media name is "Card " plus its BSD name; the expected titles below read it
// back, as in "Card sdb".
DiskInfo disk(const std::string& bsdName, std::int64_t size, bool removable)
{
    DiskInfo info;
    info.bsdName = bsdName;
    info.mediaName = "Card " + bsdName;
    info.sizeBytes = size;
    info.isRemovable = removable;
    return info;
}

// Only the media is set; every other field keeps its default.
DriveDescription described(DriveDescription::Media media)
{
    DriveDescription description;
    description.media = media;
    return description;
}

// One row of the table: name becomes the test's suffix, and symbol and title are the expected
// strings.
struct TitleCase {
    const char* name;
    std::optional<ScanSource> source;
    std::map<std::string, DriveDescription> descriptions;
    const char* symbol;
    const char* title;
};

// Without a description, a removable disk shows "sdcard" and a fixed one "externaldrive".
// OtherDiskDescribed keys its description to sdc, so it does not apply to sdb. The image's
// 8'004'000'000 bytes show as "8 GB".
const TitleCase kTitleCases[] = {
    {"NoSource", std::nullopt, {}, "sdcard", "Tarnwick"},
    {"DiskImage", DiskImageSource{QUuid::createUuid(), "/tmp/cards/card.img", 8'004'000'000}, {}, "doc",
        "card.img \u00B7 8 GB"},
    {"UndescribedRemovable", disk("sdb", 32'000'000'000, true), {}, "sdcard", "Card sdb \u00B7 32 GB"},
    {"UndescribedFixed", disk("sdc", 2'000'000'000'000, false), {}, "externaldrive", "Card sdc \u00B7 2 TB"},
    {"DescribedSdCard", disk("sdc", 2'000'000'000, false), {{"sdc", described(DriveDescription::Media::sdCard)}},
        "sdcard", "Card sdc \u00B7 2 GB"},
    {"DescribedStick", disk("sdb", 2'000'000'000, true), {{"sdb", described(DriveDescription::Media::usbStick)}},
        "mediastick", "Card sdb \u00B7 2 GB"},
    {"DescribedSsd", disk("sdb", 2'000'000'000, true), {{"sdb", described(DriveDescription::Media::externalSSD)}},
        "externaldrive", "Card sdb \u00B7 2 GB"},
    {"DescribedDrive", disk("sdb", 2'000'000'000, true),
        {{"sdb", described(DriveDescription::Media::externalDrive)}}, "externaldrive", "Card sdb \u00B7 2 GB"},
    {"OtherDiskDescribed", disk("sdb", 2'000'000'000, true),
        {{"sdc", described(DriveDescription::Media::externalDrive)}}, "sdcard", "Card sdb \u00B7 2 GB"},
};

class SourceTitleCaseTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(SourceTitleCaseTest, SymbolAndTitleFollowTheSource)
{
    const TitleCase& c = GetParam();
    EXPECT_EQ(SourceTitle::symbolFor(c.source, c.descriptions).toStdString(), c.symbol);
    EXPECT_EQ(SourceTitle::titleFor(c.source).toStdString(), c.title);
}

// The name generator needs each row's name to be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Sources, SourceTitleCaseTest, ::testing::ValuesIn(kTitleCases),
    [](const auto& info) { return std::string(info.param.name); });

// No explicit refresh is called here: every change must reach the title through the model signals
// it listens to.
TEST(SourceTitleTest, FollowsTheModelsSourceAndALateDescription)
{
    test::ScreenModel screen;
    SourceTitle title(screen.model());
    EXPECT_EQ(title.title().toStdString(), "Tarnwick");

    DiskInfo card = disk("sdb", 16'000'000'000, false);
    AppModelTestAccess::setSource(screen.model(), card);
    // A fixed disk with no description yet falls back on its own record.
    EXPECT_EQ(title.symbol().toStdString(), "externaldrive");
    EXPECT_EQ(title.title().toStdString(), "Card sdb \u00B7 16 GB");

    // The description arriving later switches the same disk from "externaldrive" to "mediastick".
    screen.model().setDevices({card}, {{"sdb", described(DriveDescription::Media::usbStick)}});
    EXPECT_EQ(title.symbol().toStdString(), "mediastick");
    EXPECT_EQ(title.accessibleName().toStdString(), "Card sdb \u00B7 16 GB");
}

TEST(SourceTitleTest, ALongNameStaysOnOneLineCutAtItsEnd)
{
    test::ScreenModel screen;
    // A 124-character file name, far wider than the 160 points the widget gets below.
    DiskImageSource image{QUuid::createUuid(), std::string(120, 'x') + ".img", 1'000'000};
    AppModelTestAccess::setSource(screen.model(), image);
    SourceTitle title(screen.model());
    // Narrower than the title's preferred width, which forces elision.
    title.resize(160, title.sizeHint().height());
    EXPECT_EQ(title.sizeHint().height(), title.minimumSizeHint().height());
    // The minimum must fit inside 160 points; otherwise the layout could not shrink the title that
    // far.
    EXPECT_LT(title.minimumSizeHint().width(), 160);
    test::saveGrab(title, "progress-views/source-title-long");
}

TEST(ProgressBarTest, FillIsTheFractionOfTheWidthButNeverBelowTheStub)
{
    struct Case {
        double fraction;
        double width;
    } const cases[] = {{0, 10}, {0.02, 10}, {0.5, 150}, {1, 300}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ProgressBar::fillWidth(c.fraction, 300), c.width) << c.fraction;
}

TEST(ProgressBarTest, PaintsTheFillOverTheTrack)
{
    ProgressBar bar(0.5);
    bar.resize(300, 10);
    QImage image = test::grabImage(bar);
    test::saveGrab(bar, "progress-views/progress-bar-half");
    ASSERT_EQ(image.height(), 10);
    // On the middle row, x 140 lies inside the 150-point fill and x 160 lies past it, on the
    // track.
    QColor filled = image.pixelColor(140, 5);
    QColor track = image.pixelColor(160, 5);
    EXPECT_NE(filled, track);
    // The stub at no progress covers the first few points only.
    bar.setFraction(0);
    image = test::grabImage(bar);
    // The stub spans x 0 to 10, so x 5 is filled and x 20 is bare track.
    EXPECT_NE(image.pixelColor(5, 5), track);
    EXPECT_EQ(image.pixelColor(20, 5), track);

    // The panel track by default, another token where the bar sits on a panel.
    EXPECT_EQ(track.rgb(), Palette::panel().rgb());
    // The track takes a palette function, not a colour.
    bar.setTrack(Palette::hairline);
    EXPECT_EQ(test::grabImage(bar).pixelColor(20, 5).rgb(), Palette::hairline().rgb());
}

TEST(ProgressBarTest, ReadsAsOneElementWithAWholePercentage)
{
    // 0.4257 gives 42.57 percent, which truncates to 42.
    ProgressBar bar(0.4257);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Progress");
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), "42 percent");
    EXPECT_EQ(accessible->childCount(), 0);
    struct Case {
        double fraction;
        const char* text;
    } const cases[] = {{0, "0 percent"}, {0.999, "99 percent"}, {1, "100 percent"}};
    for (const Case& c : cases)
        EXPECT_EQ(ProgressBar::percentText(c.fraction).toStdString(), c.text);
}

TEST(BigNumberTest, GroupsDigitsAndReadsCountThenLabel)
{
    // The locale is pinned so that digit grouping uses a comma.
    test::ScopedLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    BigNumber number(12345, QStringLiteral("Photos"), BrandRole {34}, Palette::ink1, QFont(), Palette::ink3);
    EXPECT_EQ(number.valueText().toStdString(), "12,345");
    number.resize(number.sizeHint());
    test::saveGrab(number, "progress-views/big-number");
    EXPECT_EQ(number.accessibleName().toStdString(), "12,345 Photos");
    number.setValue(0);
    EXPECT_EQ(number.valueText().toStdString(), "0");
    EXPECT_EQ(number.accessibleName().toStdString(), "0 Photos");
}

TEST(BigNumberTest, EveryDigitTakesTheSameWidth)
{
    // Same digit count, different digits: the widths must match.
    BigNumber ones(111, QString(), BrandRole {34}, Palette::ink1, QFont(), Palette::ink3);
    BigNumber eights(888, QString(), BrandRole {34}, Palette::ink1, QFont(), Palette::ink3);
    EXPECT_EQ(ones.sizeHint().width(), eights.sizeHint().width());
    EXPECT_EQ(ones.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
}

}
