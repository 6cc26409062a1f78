/*
 * Exercises the source screen's widgets over a real AppModel, a scripted service manager and a
 * drive list each test sets. The tests check what is shown, enabled and spoken, and what the model
 * does after clicks, keys, ticks and drops. Screen builds and shows a SourceView and waits for the
 * model's first enumeration. After that, ScreenModel::showDrives publishes a listing through a
 * real refresh and waits until the model holds it. Table-driven cases cover the window's fit at
 * two sizes, the drive card's texts, and each helper state's card. Most tests also save grabs of
 * the view, some in dark appearance, for a person to look at.
 */
#include "ProgressViews/SourceTitle.hpp"
#include "SourceScreen/ActionRow.hpp"
#include "SourceScreen/ChooseDriveColumn.hpp"
#include "SourceScreen/DriveCard.hpp"
#include "SourceScreen/HelperApprovalCard.hpp"
#include "SourceScreen/SourceView.hpp"

#include "AppModelTestAccess.hpp"
#include "DesignWidgets/Motion.hpp"
#include "Environment/WindowEnvironment.hpp"
#include "Model/ScanDatabase.hpp"
#include "ScreenTestSupport.hpp"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace source_screen_tests {

using namespace tarnwick;
using Listing = AppModel::Dependencies::DriveListing;

namespace {

// Builds a drive description whose bus is always "USB". Passing std::nullopt as the filesystem
// leaves it unset, which the "Unformatted" card case shows as needing formatting.
DriveDescription description(DriveDescription::Media media, std::optional<std::string> filesystem = "exFAT",
    bool encrypted = false, bool canSaveHere = false)
{
    DriveDescription result;
    result.media = media;
    result.bus = "USB";
    result.filesystem = std::move(filesystem);
    result.isEncrypted = encrypted;
    result.canSaveHere = canSaveHere;
    return result;
}

// Names drives from 'b' upward, with sizes in steps of 8,000,000,000 bytes. For example, drives(3)
// gives sdb at 8 GB, sdc at 16 GB and sdd at 24 GB, each described as an exFAT SD card on USB.
Listing drives(int count)
{
    Listing listing;
    for (int i = 0; i < count; ++i) {
        std::string name = "sd" + std::string(1, static_cast<char>('b' + i));
        listing.disks.push_back(test::diskNamed(name, (i + 1) * 8'000'000'000LL));
        listing.descriptions.emplace(name, description(DriveDescription::Media::sdCard));
    }
    return listing;
}

/// A source screen at a window's size over a fresh model, shown.
struct Screen {
    explicit Screen(ServiceState helperState = {}, std::string socketPath = {})
        : model(std::move(helperState), std::move(socketPath))
    {
        view = std::make_unique<SourceView>(model.model());
        view->resize(900, 760);
        view->show();
        // The first refresh, of an empty list, has come back before the test publishes its own.
        EXPECT_TRUE(test::waitFor([&] { return model.drives().enumerations() >= 1; }));
        // Delivers whatever that first enumeration queued, so its empty result cannot land after a
        // listing the test publishes.
        QCoreApplication::processEvents();
    }
    // The view observes the model, so it is destroyed first; declaring view after model would give
    // the same order.
    ~Screen() { view.reset(); }

    ChooseDriveColumn& column() { return *view->column(); }
    ActionRow& actions() { return *column().actionRow(); }
    // Visibility is judged relative to the view, so a widget counts as hidden when it or any
    // ancestor up to the view is hidden.
    bool visible(QWidget* widget) { return widget->isVisibleTo(view.get()); }

    test::ScreenModel model;
    std::unique_ptr<SourceView> view;
};

// Returns a heap-allocated QMimeData of local file URLs; the caller owns it, and drop() deletes
// it.
QMimeData* filesDrag(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Sends an enter and then a drop at the same point, as a real drag would. Events are processed
// before the data is freed, so the view's handling of the drop runs while the data still exists.
// The data must not be used after this call.
void drop(QWidget& target, QMimeData* data)
{
    QPoint at(200, 200);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent dropped(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &dropped);
    QCoreApplication::processEvents();
    delete data;
}

TEST(SourceScreenTest, NoDrivesShowsTheEmptyCardAndOnlyTheImageButtonWorks)
{
    Screen screen;
    EXPECT_TRUE(screen.visible(screen.column().noDrivesCard()));
    EXPECT_FALSE(screen.visible(screen.column().caution()));
    EXPECT_FALSE(screen.column().optionCard()->isEnabled());
    // With nothing selected the primary button carries only the bare verb and stays disabled.
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan");
    EXPECT_FALSE(screen.actions().primaryButton()->isEnabled());
    EXPECT_TRUE(screen.actions().imageButton()->isEnabled());
    EXPECT_FALSE(screen.visible(screen.actions().openLastScanButton()));
    EXPECT_FALSE(screen.visible(screen.actions().spinner()));
    EXPECT_FALSE(screen.visible(screen.column().notice()));
    EXPECT_FALSE(screen.visible(screen.column().approvalCard()));
    test::saveGrab(*screen.view, "source/no-drives");
}

TEST(SourceScreenTest, OneDriveShowsOneSelectedCardNamedByThePrimaryButton)
{
    Screen screen;
    Listing listing = drives(1);
    listing.descriptions["sdb"].canSaveHere = true;
    // The listing's single drive is selected by the model without a click, and canSaveHere on it
    // is what the caution line reacts to.
    ASSERT_TRUE(screen.model.showDrives(listing));

    ASSERT_EQ(screen.column().cards().size(), 1u);
    DriveCard* card = screen.column().cards().front();
    EXPECT_TRUE(card->isSelectedCard());
    EXPECT_FALSE(screen.visible(screen.column().noDrivesCard()));
    EXPECT_TRUE(screen.visible(screen.column().caution()));
    EXPECT_TRUE(screen.column().optionCard()->isEnabled());
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan Card sdb");
    EXPECT_TRUE(screen.actions().primaryButton()->isEnabled());
    // The spoken name joins the title, the subtitle and the size: 8,000,000,000 bytes reads as "8
    // GB".
    EXPECT_EQ(card->accessibleName().toStdString(), "Card sdb, SD card \u00B7 USB \u00B7 exFAT, 8 GB");
    test::saveGrab(*screen.view, "source/one-drive");
    // The darker appearance lasts until the end of the scope, so only the second grab is dark.
    uitest::ScopedAppearance dark(Appearance::dark);
    test::saveGrab(*screen.view, "source/one-drive-dark");
}

// One window-fit case: the helper's state, how many drives to list, the window size, and whether
// everything down to the footnote fits without a scroll bar.
struct FitCase {
    const char* name;
    ServiceState helper;
    int drives;
    QSize size;
    bool fits;
};

// Every case at 1140×720 must fit, including those with a helper card. Only the 880×560 case
// expects a scroll bar.
const FitCase kFitCases[] = {
    {"NoDrivesAtDefaultSize", {}, 0, {1140, 720}, true},
    {"OneDriveAtDefaultSize", {}, 1, {1140, 720}, true},
    {"TwoDrivesAtDefaultSize", {}, 2, {1140, 720}, true},
    {"HelperCardAtDefaultSize", {ServiceStatus::unavailable, "The system bus can\u2019t be reached."}, 1,
     {1140, 720}, true},
    {"HelperCardNoDrivesAtDefaultSize", {ServiceStatus::unavailable, "The system bus can\u2019t be reached."}, 0,
     {1140, 720}, true},
    {"ApprovalNoDrivesAtDefaultSize", {ServiceStatus::requiresApproval, {}}, 0, {1140, 720}, true},
    {"OneDriveAtMinimumSize", {}, 1, {880, 560}, false},
};

// Parameter holder for the fit cases; it adds nothing to TestWithParam.
class SourceScreenFitTest : public ::testing::TestWithParam<FitCase> {};

// The window opens at its default size: everything of the chooser, down to the footnote, shows without
// scrolling; at the minimum size a bar scrolls the rest.
TEST_P(SourceScreenFitTest, FootnoteInViewWithoutScrollingAtTheDefaultSize)
{
    const FitCase& c = GetParam();
    Screen screen(c.helper);
    if (c.drives > 0)
        ASSERT_TRUE(screen.model.showDrives(drives(c.drives)));
    screen.view->resize(c.size);
    // The helper's state comes back from a worker; the card it shows settles the layout after it.
    const bool card
        = c.helper.status == ServiceStatus::unavailable || c.helper.status == ServiceStatus::requiresApproval;
    ASSERT_TRUE(test::waitFor([&] { return screen.visible(screen.column().approvalCard()) == card; }));
    QScrollArea* scroll = screen.view->scrollArea();
    auto* footnote = screen.column().findChild<QLabel*>(QStringLiteral("footnote"));
    ASSERT_NE(footnote, nullptr);
    // The footnote's rectangle is mapped into the scroll viewport's coordinates, so containment
    // tests what is actually on screen.
    auto shown = [&] { return footnote->rect().translated(footnote->mapTo(scroll->viewport(), QPoint(0, 0))); };
    auto inView = [&] { return scroll->viewport()->rect().contains(shown()); };
    // The spacing gives way through posted layout requests; let them all arrive.
    test::waitFor([&] { return scroll->verticalScrollBar()->isVisible() != c.fits && inView() == c.fits; });
    EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), !c.fits);
    EXPECT_EQ(inView(), c.fits) << "footnote " << shown().top() << "–" << shown().bottom() << " in "
                                << scroll->viewport()->height();
    // Grab names carry the case name, e.g. "source-fit-OneDriveAtMinimumSize" and
    // "source-fit-OneDriveAtMinimumSize-dark".
    const QString name = QStringLiteral("source-fit-%1").arg(QLatin1String(c.name));
    test::saveGrab(*screen.view, name);
    uitest::ScopedAppearance dark(Appearance::dark);
    test::saveGrab(*screen.view, name + QStringLiteral("-dark"));
}

// Each instance is named after its case, so failures read as the case name rather than an index.
INSTANTIATE_TEST_SUITE_P(WindowSizes, SourceScreenFitTest, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceScreenTest, ManyDrivesListInOrderAndScroll)
{
    Screen screen;
    // Nine cards are more than a 900×760 view can show, so the bar gets a positive maximum while
    // starting at the top.
    ASSERT_TRUE(screen.model.showDrives(drives(9)));
    ASSERT_EQ(screen.column().cards().size(), 9u);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(screen.column().cards()[i]->disk().bsdName, screen.model.model().devices()[i].bsdName);
    QCoreApplication::processEvents();
    QScrollBar* bar = screen.view->scrollArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    test::saveGrab(*screen.view, "source/many-drives-top");
    bar->setValue(bar->maximum());
    test::saveGrab(*screen.view, "source/many-drives-end");

    // A drive that goes away takes its card; the rest keep theirs.
    DriveCard* kept = screen.column().card("sdc");
    // Index 2 of drives(9) is sdd (sdb, sdc, sdd, ...), so this listing drops sdd.
    Listing fewer = drives(9);
    fewer.disks.erase(fewer.disks.begin() + 2);
    ASSERT_TRUE(screen.model.showDrives(fewer));
    EXPECT_EQ(screen.column().cards().size(), 8u);
    // Pointer equality shows the column reused the existing card for sdc instead of building a new
    // one.
    EXPECT_EQ(screen.column().card("sdc"), kept);
    EXPECT_EQ(screen.column().card("sdd"), nullptr);

    // When the selected drive goes, the model picks another and the primary button names it.
    fewer.disks.erase(fewer.disks.begin());
    ASSERT_TRUE(screen.model.showDrives(fewer));
    EXPECT_EQ(screen.model.model().selectedDiskID(), "sdc");
    EXPECT_TRUE(kept->isSelectedCard());
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan Card sdc");
}

TEST(SourceScreenTest, ClickAndKeysSelectCards)
{
    Screen screen;
    ASSERT_TRUE(screen.model.showDrives(drives(3)));
    AppModel& model = screen.model.model();
    ASSERT_EQ(model.selectedDiskID(), "sdb");

    DriveCard* third = screen.column().card("sdd");
    // Anywhere in the card is the card, its texts and gaps included.
    QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(third->width() - 4, third->height() / 2));
    EXPECT_EQ(model.selectedDiskID(), "sdd");
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan Card sdd");
    EXPECT_TRUE(third->isSelectedCard());
    EXPECT_FALSE(screen.column().card("sdb")->isSelectedCard());
    // The accessible state mirrors the selection, so assistive tools see exactly one checked card.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(third)->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(screen.column().card("sdb"))->state().checked);
    // Pressing the selected card again changes nothing.
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_TRUE(third->isSelectedCard());
    EXPECT_TRUE(third->isChecked());

    third->setFocus();
    // Up moves both the selection and the focus to the card above; from sdd that is sdc.
    QTest::keyClick(third, Qt::Key_Up);
    EXPECT_EQ(model.selectedDiskID(), "sdc");
    EXPECT_TRUE(screen.column().card("sdc")->hasFocus());
    QTest::keyClick(screen.column().card("sdc"), Qt::Key_Up);
    // The second Up lands on sdb, the top card, and the check shows the selection is still sdb
    // after it.
    QTest::keyClick(screen.column().card("sdb"), Qt::Key_Up);
    EXPECT_EQ(model.selectedDiskID(), "sdb");

    screen.column().card("sdd")->setFocus();
    // Space on the focused card selects it, just as a click does.
    QTest::keyClick(screen.column().card("sdd"), Qt::Key_Space);
    EXPECT_EQ(model.selectedDiskID(), "sdd");
}

// A selection animates its progress from 0 towards 1; with reduced motion it jumps straight to the
// end.
TEST(SourceScreenTest, SelectionSpringsUnlessMotionIsReduced)
{
    Screen screen;
    ASSERT_TRUE(screen.model.showDrives(drives(2)));
    DriveCard* second = screen.column().card("sdc");

    second->click();
    EXPECT_LT(second->selectionProgress(), 1.0);
    // The waited-for value of exactly 1.0 means the animation ends on its target, not merely near
    // it.
    EXPECT_TRUE(test::waitFor([&] { return second->selectionProgress() == 1.0; }));
    EXPECT_EQ(screen.column().card("sdb")->selectionProgress(), 0.0);

    Motion::setReduceMotion(true);
    screen.column().card("sdb")->click();
    // Reduced motion is switched back off right after the click, so other tests keep animations;
    // the jump has already happened by then.
    Motion::setReduceMotion(false);
    EXPECT_EQ(screen.column().card("sdb")->selectionProgress(), 1.0);
    EXPECT_EQ(second->selectionProgress(), 0.0);
    test::saveGrab(*screen.view, "source/selection-moved");
}

TEST(SourceScreenTest, ReturnScansTheSelectedDriveThroughTheHelper)
{
    // A scripted card of 1 MiB of zeros answers on its own socket, and the enabled state lets the
    // model use it.
    test::ScriptedCard card(Bytes(1 << 20, std::uint8_t {0}));
    Screen screen(ServiceState {ServiceStatus::enabled, {}}, card.socketPath());
    ASSERT_TRUE(screen.model.showDrives(drives(2)));
    screen.column().card("sdc")->click();

    // Return is the window's default action, wherever the focus is.
    screen.actions().imageButton()->setFocus();
    QTest::keyClick(screen.actions().imageButton(), Qt::Key_Return);
    // Return fires the primary action, not the focused image button, so no disk-image panel is
    // shown.
    EXPECT_EQ(screen.model.panelsShown(), 0);
    AppModel& model = screen.model.model();
    ASSERT_TRUE(test::waitFor([&] { return model.stage() == AppModel::Stage::scanning; }))
        << (model.errorMessage() ? model.errorMessage()->toStdString() : "no message");
    ASSERT_TRUE(model.source());
    EXPECT_EQ(std::get<DiskInfo>(*model.source()).bsdName, "sdc");
    // The scan is cancelled so no scanning work is left running when the screen is torn down.
    model.cancelScan();
}

TEST(SourceScreenTest, AnEncryptedDriveCanBeSelectedButNotScanned)
{
    Screen screen(ServiceState {ServiceStatus::enabled, {}});
    Listing listing = drives(1);
    listing.descriptions["sdb"].isEncrypted = true;
    ASSERT_TRUE(screen.model.showDrives(listing));
    // An encrypted drive is not selected automatically, so the primary button has no drive name.
    EXPECT_FALSE(screen.model.model().selectedDiskID());
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan");

    DriveCard* card = screen.column().cards().front();
    card->click();
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan Card sdb");
    EXPECT_FALSE(screen.actions().primaryButton()->isEnabled());
    EXPECT_TRUE(card->accessibleName().endsWith(QStringLiteral("Encrypted, can\u2019t be scanned")));
    // Return on the view with the encrypted drive selected must not reach the service manager: no
    // register call is made.
    QTest::keyClick(screen.view.get(), Qt::Key_Return);
    EXPECT_EQ(screen.model.service().count("register"), 0);
    test::saveGrab(*screen.view, "source/encrypted");
}

TEST(SourceScreenTest, ImageFirstRenamesThePrimaryButtonAndHidesTheSavedScan)
{
    Screen screen;
    Listing listing = drives(1);
    DiskInfo disk = listing.disks.front();
    ScanDatabase& database = AppModelTestAccess::database(screen.model.model());
    // A saved scan for this disk's identity key is written and flushed before the drive is listed,
    // so the card and the action row find it when they first appear.
    database.beginScan(identityKey(disk), "Card sdb", disk.sizeBytes, {1, 2});
    database.finish(identityKey(disk), false);
    database.flush();
    ASSERT_TRUE(screen.model.showDrives(listing));
    ASSERT_TRUE(screen.visible(screen.actions().openLastScanButton()));
    DriveCard* card = screen.column().cards().front();
    EXPECT_TRUE(card->accessibleName().endsWith(QStringLiteral("Last scanned just now")))
        << card->accessibleName().toStdString();
    test::saveGrab(*screen.view, "source/saved-scan");

    QTest::mouseClick(screen.column().optionCard(), Qt::LeftButton);
    // Clicking anywhere on the option card toggles the image-first option in the model and checks
    // its box.
    EXPECT_TRUE(screen.model.model().makeImageFirst());
    EXPECT_TRUE(screen.column().imageFirstBox()->isChecked());
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Image Card sdb\u2026");
    // While image-first is on, the action to open the last scan is hidden; clearing the box brings
    // it back.
    EXPECT_FALSE(screen.visible(screen.actions().openLastScanButton()));
    test::saveGrab(*screen.view, "source/image-first");

    screen.column().imageFirstBox()->click();
    EXPECT_FALSE(screen.model.model().makeImageFirst());
    EXPECT_EQ(screen.actions().primaryButton()->text().toStdString(), "Scan Card sdb");
    EXPECT_TRUE(screen.visible(screen.actions().openLastScanButton()));
}

TEST(SourceScreenTest, WhileTheDriveOpensOnlyTheImageButtonWorksAndAFailureShowsInTheNotice)
{
    // No helper answers: registering succeeds, the open fails.
    Screen screen;
    Listing listing = drives(1);
    DiskInfo disk = listing.disks.front();
    ScanDatabase& database = AppModelTestAccess::database(screen.model.model());
    database.beginScan(identityKey(disk), "Card sdb", disk.sizeBytes, {1, 2});
    // This saved scan is marked complete, unlike the one in the previous test.
    database.finish(identityKey(disk), true);
    database.flush();
    ASSERT_TRUE(screen.model.showDrives(listing));
    AppModel& model = screen.model.model();

    screen.actions().openLastScanButton()->click();
    // Opening the last scan first prepares the device, and that stays true while the open is in
    // flight.
    ASSERT_TRUE(model.isPreparingDevice());
    EXPECT_TRUE(screen.visible(screen.actions().spinner()));
    EXPECT_EQ(screen.actions().spinner()->accessibleName().toStdString(), "Opening the drive");
    EXPECT_FALSE(screen.actions().primaryButton()->isEnabled());
    EXPECT_FALSE(screen.actions().openLastScanButton()->isEnabled());
    // During the open only the image button stays enabled; the spinner says what is happening.
    EXPECT_TRUE(screen.actions().imageButton()->isEnabled());
    test::saveGrab(*screen.view, "source/opening");

    ASSERT_TRUE(test::waitFor([&] { return !model.isPreparingDevice(); }));
    ASSERT_TRUE(model.errorMessage());
    // The failure becomes the model's error message, and the notice shows that same text.
    EXPECT_TRUE(model.errorMessage()->startsWith(QStringLiteral("Couldn't open Card sdb: ")));
    EXPECT_EQ(screen.column().notice()->text(), *model.errorMessage());
    EXPECT_FALSE(screen.visible(screen.actions().spinner()));
    EXPECT_TRUE(screen.actions().primaryButton()->isEnabled());
    // A failed open leaves the app on the source stage with the primary button usable again.
    EXPECT_EQ(model.stage(), AppModel::Stage::source);
}

// One drive-card case: the description and saved scan fed in, and the expected symbol name,
// subtitle, status line (empty for none) and spoken text.
struct CardCase {
    const char* name;
    std::optional<DriveDescription> description;
    std::optional<SavedScanMeta> saved;
    const char* symbol;
    const char* subtitle;
    const char* status;
    const char* spoken;
};

// Builds saved-scan metadata from Unix seconds, e.g. kNow - 3 * 3600 for a scan saved three hours
// before "now".
SavedScanMeta savedAt(double unixSeconds, bool complete)
{
    SavedScanMeta meta;
    meta.savedAt = Date::fromUnixSeconds(unixSeconds);
    meta.isComplete = complete;
    return meta;
}

// "now" is 2026-01-01 12:00 UTC.
constexpr double kNow = 1'767'268'800;

// With no description, the subtitle is only the size, so the spoken text says "8 GB" twice. An
// incomplete saved scan adds "stopped early" to the status line but not to the spoken text. When
// the drive is encrypted, the status line gives the encryption notice instead of the last scan,
// while the spoken text names both.
const CardCase kCardCases[] = {
    {"Undescribed", std::nullopt, std::nullopt, "sdcard", "8 GB", "", "Card sdb, 8 GB, 8 GB"},
    {"Unformatted", description(DriveDescription::Media::usbStick, std::nullopt), std::nullopt, "mediastick",
        "USB stick \u00B7 USB \u00B7 Needs formatting \u2014 that\u2019s fine, we can still scan it", "",
        "Card sdb, USB stick \u00B7 USB \u00B7 Needs formatting \u2014 that\u2019s fine, we can still scan it, 8 GB"},
    {"SavedStoppedEarly", description(DriveDescription::Media::externalSSD), savedAt(kNow - 3 * 3600, false),
        "externaldrive", "External SSD \u00B7 USB \u00B7 exFAT", "Last scanned 3 hours ago \u00B7 stopped early",
        "Card sdb, External SSD \u00B7 USB \u00B7 exFAT, 8 GB, Last scanned 3 hours ago"},
    {"EncryptedWithSavedScan", description(DriveDescription::Media::externalDrive, "APFS", true),
        savedAt(kNow - 3 * 3600, true), "externaldrive", "External drive \u00B7 USB \u00B7 APFS",
        "This drive is encrypted, so deleted photos and videos on it can\u2019t be read back.",
        "Card sdb, External drive \u00B7 USB \u00B7 APFS, 8 GB, Encrypted, can\u2019t be scanned, Last scanned 3 hours "
        "ago"},
};

class DriveCardCaseTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(DriveCardCaseTest, LinesAndSpokenTextFollowTheDescriptionAndSavedScan)
{
    const CardCase& c = GetParam();
    // A fixed US English locale keeps sizes and relative times in the expected words whatever the
    // machine's locale is.
    test::ScopedLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    DiskInfo disk = test::diskNamed("sdb", 8'000'000'000);
    // With the protocol cleared, the expected subtitles contain only what the description
    // supplies.
    disk.deviceProtocol.reset();
    // A fixed "now" makes kNow - 3 * 3600 read as "3 hours ago".
    QDateTime now = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(kNow), Qt::UTC);
    EXPECT_EQ(driveSymbol(disk, c.description).toStdString(), c.symbol);
    EXPECT_EQ(DriveCard::subtitleFor(disk, c.description).toStdString(), c.subtitle);
    EXPECT_EQ(DriveCard::statusFor(c.description, c.saved, now).value_or(QString()).toStdString(), c.status);
    EXPECT_EQ(DriveCard::accessibilityTextFor(disk, c.description, c.saved, now).toStdString(), c.spoken);
}

// Reports whether any pixel in the rectangle is within a summed RGB distance of 30 from the
// colour, ignoring alpha. For example, seen (110,105,100) against (100,100,100) gives 10+5+0 = 15,
// which counts. It returns at the first match, and an empty rectangle gives false.
bool drawsColour(const QImage& image, const QRect& area, const QColor& colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            QColor seen = image.pixelColor(x, y);
            if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green())
                    + std::abs(seen.blue() - colour.blue())
                < 30)
                return true;
        }
    }
    return false;
}

// Each label inside the card must draw in its own text colour somewhere within its own rectangle,
// so the button's painting does not override the labels' colours.
TEST(DriveCardTest, TextsKeepTheirOwnColoursInsideTheButton)
{
    test::ScreenModel model;
    DriveCard card(model.model());
    DriveDescription encrypted = description(DriveDescription::Media::sdCard, "APFS", true);
    card.setContent(test::diskNamed("sdb"), encrypted, std::nullopt, QDateTime::currentDateTimeUtc());
    // The card is sized through heightForWidth, so every label gets the height its wrapped text
    // needs before the grab.
    card.resize(620, card.heightForWidth(620));
    card.show();
    QImage image = test::grabImage(card);
    for (QLabel* label : card.findChildren<QLabel*>()) {
        QRect area(label->mapTo(&card, QPoint(0, 0)), label->size());
        EXPECT_TRUE(drawsColour(image, area, label->palette().color(QPalette::WindowText)))
            << label->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, DriveCardCaseTest, ::testing::ValuesIn(kCardCases),
    [](const auto& info) { return std::string(info.param.name); });

// One helper-state case: the state given to the service manager, whether the card shows, its title
// and message, and whether the approve button shows.
struct HelperCase {
    const char* name;
    ServiceState state;
    bool shown;
    const char* title;
    const char* message;
    bool button;
};

// Only requiresApproval offers the approve button. For unavailable, the reason carried by the
// state becomes the card's message unchanged.
const HelperCase kHelperCases[] = {
    {"NotRegistered", {ServiceStatus::notRegistered, {}}, false, "", "", false},
    {"Enabled", {ServiceStatus::enabled, {}}, false, "", "", false},
    {"RequiresApproval", {ServiceStatus::requiresApproval, {}}, true, "Let Tarnwick read your card",
        "Linux asks once for an administrator\u2019s password. Then cards open without a prompt while you\u2019re "
        "signed in. It only ever reads.",
        true},
    {"NotFound", {ServiceStatus::notFound, {}}, true, "Card reading isn\u2019t available in this copy",
        "The read-only reader is missing. Install it with scripts/install from Tarnwick\u2019s source folder. Disk "
        "image files still work.",
        false},
    {"Unavailable",
        {ServiceStatus::unavailable,
            "The system's service manager could not be reached over the system bus, so the reader cannot be "
            "registered or started from here."},
        true, "Card reading isn\u2019t available right now",
        "The system's service manager could not be reached over the system bus, so the reader cannot be registered "
        "or started from here.",
        false},
};

class HelperCardCaseTest : public ::testing::TestWithParam<HelperCase> {};

TEST_P(HelperCardCaseTest, EachHelperStateShowsItsCard)
{
    const HelperCase& c = GetParam();
    Screen screen(c.state);
    ASSERT_TRUE(screen.model.showDrives(drives(1)));
    HelperApprovalCard& card = *screen.column().approvalCard();
    EXPECT_EQ(screen.visible(&card), c.shown);
    test::saveGrab(*screen.view, QStringLiteral("source/helper-") + QString::fromLatin1(c.name));
    if (!c.shown) {
        // No card leaves no gap: the drive list follows the lead directly.
        EXPECT_FALSE(screen.visible(card.parentWidget()));
        return;
    }
    // The expected texts come from contentFor over the model's own helper state, so the test
    // checks the same mapping the card uses.
    std::optional<HelperApprovalCard::Content> content = HelperApprovalCard::contentFor(screen.model.model().helperState());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->title.toStdString(), c.title);
    EXPECT_EQ(content->message.toStdString(), c.message);
    EXPECT_EQ(screen.visible(card.approveButton()), c.button);
    for (QLabel* label : card.findChildren<QLabel*>()) {
        // A long reason wraps inside the card instead of being cut.
        if (label->text() == content->message) {
            // A label at least as tall as heightForWidth at its width is showing all its wrapped
            // lines.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(States, HelperCardCaseTest, ::testing::ValuesIn(kHelperCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceScreenTest, ApproveAsksForApprovalAndTheCardGoesAtTheNextTick)
{
    Screen screen(ServiceState {ServiceStatus::requiresApproval, {}});
    QPushButton* approve = screen.column().approvalCard()->approveButton();
    ASSERT_TRUE(screen.visible(approve));
    EXPECT_EQ(approve->text().toStdString(), "Approve\u2026");
    approve->click();
    // Approve only asks for approval: the prompt is requested once and no registration is
    // attempted.
    EXPECT_EQ(screen.model.service().count("approvalPrompt"), 1);
    EXPECT_EQ(screen.model.service().count("register"), 0);

    screen.model.service().setState({ServiceStatus::enabled, {}});
    // Calling tick by hand reads the new state at once instead of waiting for the ticker's
    // interval.
    screen.view->tick();
    EXPECT_FALSE(screen.visible(screen.column().approvalCard()));
}

TEST(SourceScreenTest, AScanBeforeApprovalShowsTheModelsMessageAboveTheCard)
{
    auto service = std::make_shared<FakeServiceManager>(ServiceState {});
    // The service starts from a default state, and registering moves it to requiresApproval, so
    // the first scan attempt is what raises the approval card.
    service->setStateAfterRegister({ServiceStatus::requiresApproval, {}});
    test::ScreenModel model({}, {}, service);
    SourceView view(model.model());
    view.resize(900, 760);
    view.show();
    ASSERT_TRUE(model.showDrives(drives(1)));

    view.column()->actionRow()->primaryButton()->click();
    const std::optional<QString>& message = model.model().errorMessage();
    ASSERT_TRUE(message);
    EXPECT_TRUE(view.column()->notice()->isVisibleTo(&view));
    EXPECT_EQ(view.column()->notice()->text(), *message);
    EXPECT_TRUE(view.column()->approvalCard()->isVisibleTo(&view));
    // The scan attempt itself led to one approval prompt, without the approve button being
    // pressed.
    EXPECT_EQ(service->count("approvalPrompt"), 1);
    test::saveGrab(view, "source/error-notice");

    // Approval in the prompt hides the card at the next tick; the message stays until the next action.
    service->setState({ServiceStatus::enabled, {}});
    view.tick();
    EXPECT_FALSE(view.column()->approvalCard()->isVisibleTo(&view));
    EXPECT_TRUE(view.column()->notice()->isVisibleTo(&view));
}

TEST(SourceScreenTest, TicksRefreshOnlyWhileTheStageIsSource)
{
    Screen screen;
    // The ticker runs every 2500 ms while the view is shown; each tick asks the service manager
    // for its status once.
    EXPECT_EQ(screen.view->ticker().interval(), 2500);
    EXPECT_TRUE(screen.view->ticker().isActive());
    int before = screen.model.service().count("status");
    screen.view->tick();
    EXPECT_EQ(screen.model.service().count("status"), before + 1);

    screen.model.model().setStage(AppModel::Stage::scanning);
    screen.view->tick();
    // Outside the source stage a tick does not query the status, so the count stays where it was.
    EXPECT_EQ(screen.model.service().count("status"), before + 1);

    screen.view->hide();
    // Hiding the view stops the ticker.
    EXPECT_FALSE(screen.view->ticker().isActive());
}

TEST(SourceScreenTest, ADroppedFileIsScannedAndOnlyTheFirstCounts)
{
    Screen screen;
    std::filesystem::path first = screen.model.folder() / "first.img";
    std::filesystem::path second = screen.model.folder() / "second.img";
    for (const auto& path : {first, second})
        std::ofstream(path, std::ios::binary) << std::string(64 * 1024, '\0');

    auto* data = filesDrag({QString::fromStdString(first.string()), QString::fromStdString(second.string())});
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen.view.get(), &enter);
    // A drag carrying local files is accepted on enter and puts the view into its drop-target look
    // until the drop.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(screen.view->isDropTarget());
    test::saveGrab(*screen.view, "source/drop-target");
    drop(*screen.view, data);
    EXPECT_FALSE(screen.view->isDropTarget());

    AppModel& model = screen.model.model();
    ASSERT_TRUE(test::waitFor([&] { return model.stage() == AppModel::Stage::scanning; }));
    ASSERT_TRUE(model.source());
    // Of the two dropped files only the first becomes the scan source.
    EXPECT_EQ(std::get<DiskImageSource>(*model.source()).url, first);
    model.cancelScan();
}

TEST(SourceScreenTest, DragsWithoutFilesAreNotTaken)
{
    Screen screen;
    QMimeData text;
    text.setText(QStringLiteral("/tmp/card.img"));
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen.view.get(), &enter);
    // Plain text, even text that looks like a path, is not accepted as a drop.
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(screen.view->isDropTarget());

    auto* web = new QMimeData;
    web->setUrls({QUrl(QStringLiteral("https://example.com/card.img"))});
    QDragEnterEvent webEnter(QPoint(300, 300), Qt::CopyAction, web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen.view.get(), &webEnter);
    // Remote URLs are refused too; only local files are taken.
    EXPECT_FALSE(webEnter.isAccepted());
    delete web;

    // A drag that leaves without dropping takes its frame with it.
    std::unique_ptr<QMimeData> files(filesDrag({QStringLiteral("/tmp/card.img")}));
    QDragEnterEvent fileEnter(QPoint(300, 300), Qt::CopyAction, files.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen.view.get(), &fileEnter);
    EXPECT_TRUE(screen.view->isDropTarget());
    QDragLeaveEvent leave;
    QApplication::sendEvent(screen.view.get(), &leave);
    EXPECT_FALSE(screen.view->isDropTarget());
}

TEST(SourceScreenTest, ADroppedFolderOrFifoIsRefusedWithTheModelsMessageAndNeverOpened)
{
    Screen screen;
    AppModel& model = screen.model.model();
    std::filesystem::path folder = screen.model.folder() / "DCIM";
    std::filesystem::create_directory(folder);
    std::filesystem::path fifo = screen.model.folder() / "pipe.img";
    // A FIFO on disk looks like a file by name but is not a regular file, and the model must
    // refuse it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // Any open of the FIFO, even one that would not block, shows up as an inotify event.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch is non-blocking, so the read at the end returns at once instead of waiting for an
    // event.
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

    struct Case {
        std::filesystem::path path;
        const char* name;
    } const cases[] = {{folder, "DCIM"}, {fifo, "pipe.img"}};
    for (const Case& c : cases) {
        drop(*screen.view, filesDrag({QString::fromStdString(c.path.string())}));
        ASSERT_TRUE(test::waitFor([&] { return model.errorMessage().has_value(); })) << c.name;
        // The refusal message names the dropped item by its file name inside curly quotes, e.g.
        // “DCIM”.
        EXPECT_TRUE(model.errorMessage()->startsWith(QStringLiteral("Couldn't open \u201c") + c.name + "\u201d: "))
            << model.errorMessage()->toStdString();
        EXPECT_EQ(model.stage(), AppModel::Stage::source);
        EXPECT_TRUE(screen.visible(screen.column().notice()));
        EXPECT_EQ(screen.column().notice()->text(), *model.errorMessage());
        test::saveGrab(*screen.view, QStringLiteral("source/refused-") + QString::fromLatin1(c.name));
    }
    char events[4096];
    // With no open event queued, the non-blocking read returns a negative value; any event read
    // would mean something opened the FIFO.
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the FIFO was opened";
    close(watch);
}

TEST(SourceScreenTest, CtrlOAndTheImageButtonOpenTheDiskImagePanel)
{
    Screen screen;
    QTest::keyClick(screen.view.get(), Qt::Key_O, Qt::ControlModifier);
    // Ctrl+O opens the panel even with no drives listed. The panel's default answer is a cancel,
    // so nothing starts.
    EXPECT_EQ(screen.model.panelsShown(), 1);
    EXPECT_EQ(screen.model.lastPanel().title.toStdString(), "Choose a disk image");

    ASSERT_TRUE(screen.model.showDrives(drives(1)));
    std::filesystem::path image = screen.model.folder() / "card.img";
    std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');
    // The next panel answer is a real image file, so the image button's panel leads straight to
    // scanning that file.
    screen.model.answerPanel(image);
    screen.actions().imageButton()->click();
    EXPECT_EQ(screen.model.panelsShown(), 2);
    AppModel& model = screen.model.model();
    ASSERT_TRUE(test::waitFor([&] { return model.stage() == AppModel::Stage::scanning; }));
    EXPECT_EQ(std::get<DiskImageSource>(*model.source()).url, image);
    model.cancelScan();
}

TEST(SourceScreenTest, FooterShowsTheWindowsVersionAndChecksOnlyWhenItCan)
{
    test::ScreenModel model;
    QWidget window;
    // The environment is a child of the window, so the view inside the window finds the app info
    // and update actions set on it.
    auto* environment = new WindowEnvironment(&window);
    environment->setAppInfo(AppInfo::make(QString(), QStringLiteral("7")));
    auto* layout = new QVBoxLayout(&window);
    auto* view = new SourceView(model.model(), &window);
    layout->addWidget(view);
    window.resize(900, 760);
    window.show();
    // With an empty version string the footer shows a dash in its place.
    EXPECT_EQ(view->versionLabel()->text().toStdString(), "Tarnwick \u2014");
    environment->setAppInfo(AppInfo::make(QStringLiteral("1.0.0"), QStringLiteral("7")));
    EXPECT_EQ(view->versionLabel()->text().toStdString(), "Tarnwick 1.0.0");

    int checks = 0;
    UpdateActions actions;
    actions.checkForUpdates = [&] { ++checks; };
    actions.canCheck = false;
    environment->setUpdateActions(actions);
    EXPECT_FALSE(view->checkForUpdatesButton()->isEnabled());
    // Clicking the disabled button does not call checkForUpdates.
    view->checkForUpdatesButton()->click();
    EXPECT_EQ(checks, 0);
    actions.canCheck = true;
    // Setting the actions again with canCheck true re-enables the button, and one click runs the
    // check once.
    environment->setUpdateActions(actions);
    EXPECT_TRUE(view->checkForUpdatesButton()->isEnabled());
    view->checkForUpdatesButton()->click();
    EXPECT_EQ(checks, 1);
}

}

}  // namespace source_screen_tests
