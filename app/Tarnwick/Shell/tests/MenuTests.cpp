/*
 * Drives the shell's menu actions through a real TarnwickApp. It covers their layout, the pages
 * the help items hand to the fixture's recording openUrl, shortcuts from windows with and without
 * a menu bar, and when Open Disk Image is enabled around scans, imaging and recovery. It also
 * covers the single About window, the updates item, and quitting when the last window closes. Disk
 * image panels are counted through a chooser installed on the model instead of being shown.
 */
#include "AppModelTestAccess.hpp"
#include "Environment/Support.hpp"
#include "Shell/Updater.hpp"

#include "ShellTestSupport.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace menu_tests {

using namespace tarnwick;
using Command = TarnwickApp::Command;

namespace {

class MenuTest : public test::ShellTest {
protected:
    /// Each menu's title and items; "-" for a divider, shortcuts after a tab.
    static QStringList describe(QMenuBar* bar)
    {
        QStringList lines;
        for (QAction* menuAction : bar->actions()) {
            lines << menuAction->text();
            // Each top-level action is expected to carry a submenu, and item text keeps its "&"
            // mnemonic, as the expected list shows.
            for (QAction* item : menuAction->menu()->actions()) {
                QString line = item->isSeparator() ? QStringLiteral("  -") : "  " + item->text();
                // The shortcut is rendered with QKeySequence::toString, which gives forms such as
                // "Ctrl+O" and "Ctrl+,".
                if (!item->shortcut().isEmpty())
                    line += "\t" + item->shortcut().toString();
                lines << line;
            }
        }
        return lines;
    }

    /// Counts the disk-image panels the model asks for, instead of showing them.
    static void countDiskImagePanels(TarnwickApp& app, int& panels)
    {
        // Returning nullopt acts like a cancelled panel, so the count is the only effect. The
        // counter is captured by reference and must outlive any use of the chooser.
        app.model().setDiskImageChooser([&panels](const AppModel::Dependencies::DiskImageRequest&) {
            ++panels;
            return std::nullopt;
        });
    }

    static void press(QWidget* window, Qt::Key key)
    {
        // Every shortcut under test is a Control chord, and it is sent to a given window so the
        // test can show which windows handle it.
        QTest::keyClick(window, key, Qt::ControlModifier);
    }
};

TEST_F(MenuTest, MenusHoldTheCommandsInOrder)
{
    auto app = makeApp();
    const QStringList expected = {
        "&File",
        "  Open Disk Image\u2026\tCtrl+O",
        "  -",
        "  Close\tCtrl+W",
        "  Quit\tCtrl+Q",
        "&Edit",
        "  Preferences\tCtrl+,",
        "&Help",
        "  Tarnwick Help",
        "  -",
        "  Privacy Policy",
        "  Terms",
        "  -",
        "  Email Support",
        "  -",
        "  Check for Updates\u2026",
        "  About Tarnwick",
    };
    // Comparing the whole list catches reordering, lost dividers and changed shortcuts in one
    // check.
    EXPECT_EQ(describe(app->mainWindow().menuBar()), expected);
}

TEST_F(MenuTest, HelpItemsOpenTheirPages)
{
    auto app = makeApp();
    // The commands are triggered in this order, so m_opened must hold the four addresses in the
    // same order.
    for (Command command : {Command::help, Command::privacy, Command::terms, Command::emailSupport})
        app->action(command)->trigger();
    const std::vector<QUrl> expected = {QUrl("https://tarnwick.app/support"), QUrl("https://tarnwick.app/privacy"),
        QUrl("https://tarnwick.app/terms"), QUrl("mailto:support@tarnwick.app")};
    EXPECT_EQ(m_opened, expected);
    EXPECT_EQ(Support::internalDiskURL(), QUrl("https://tarnwick.app/guides/photos-deleted-from-mac"));
}

TEST_F(MenuTest, ShortcutsWorkInEveryWindow)
{
    auto app = makeApp();
    int diskImagePanels = 0;
    countDiskImagePanels(*app, diskImagePanels);
    app->launch();
    // Key clicks only reach an active window, so the test waits for activation before pressing
    // anything.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));

    // Open Disk Image opens the panel at any stage.
    press(&app->mainWindow(), Qt::Key_O);
    // The stage changes between the two presses to show that the shortcut is not tied to the
    // source screen.
    app->model().setStage(AppModel::Stage::results);
    press(&app->mainWindow(), Qt::Key_O);
    EXPECT_EQ(diskImagePanels, 2);

    press(&app->mainWindow(), Qt::Key_Comma);
    QWidget* settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    EXPECT_EQ(settings->windowTitle(), "Preferences");

    // From the settings window, which has no menu bar: open a disk image, then close it with Ctrl+W.
    press(settings, Qt::Key_O);
    // This is the third panel: it came from the settings window, which has no menu bar, so the
    // shortcut must work outside the main window.
    EXPECT_EQ(diskImagePanels, 3);
    // QPointer clears itself when the widget is deleted, so the wait shows that the window was
    // released and not only hidden.
    QPointer<QWidget> closing = settings;
    press(settings, Qt::Key_W);
    EXPECT_TRUE(test::waitFor([&] { return !closing; })) << "a closed settings window is let go";

    // Counting the triggered signal shows that Ctrl+Q reaches Quit once focus is back on the main
    // window.
    QSignalSpy quits(app->action(Command::quit), &QAction::triggered);
    app->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    press(&app->mainWindow(), Qt::Key_Q);
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(MenuTest, OpenDiskImageStaysOpenDuringAScanAndWaitsForAnImageOrACopy)
{
    auto app = makeApp();
    AppModel& model = app->model();
    int diskImagePanels = 0;
    countDiskImagePanels(*app, diskImagePanels);
    app->launch();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    // One photo between runs of zeros, so the scan has something to copy afterwards.
    const Bytes photo = test::encodeJpeg(640, 480);
    // The image starts at 1 MiB, takes the photo, then grows by 4 MiB, so the photo sits between
    // two runs of zeros.
    test::DiskImageBuilder image(1024 * 1024);
    image.append(photo);
    image.resize(image.size() + 4 * 1024 * 1024);
    const QString cardPath = m_dir.filePath(QStringLiteral("card.img"));
    image.writeTo(cardPath.toStdString());

    QAction* open = app->action(Command::openDiskImage);
    model.startScan(cardPath.toStdString());
    ASSERT_TRUE(model.isScanRunning());
    // Open stays enabled during a scan, and the press below does open a panel, taking the count to
    // 1.
    EXPECT_TRUE(open->isEnabled()) << "a new source cancels the scan by itself";
    press(&app->mainWindow(), Qt::Key_O);
    EXPECT_EQ(diskImagePanels, 1);
    // The scan must finish with items found, because the recovery step below copies them.
    ASSERT_TRUE(test::waitFor([&] { return !model.isScanRunning(); }));
    ASSERT_FALSE(model.items().empty());

    // Imaging state is set directly through the test accessor. Even an empty ImagingProgress
    // disables Open, and the press made while it is set must open no panel.
    AppModelTestAccess::setImaging(model, ImagingProgress {});
    EXPECT_FALSE(open->isEnabled());
    press(&app->mainWindow(), Qt::Key_O);
    AppModelTestAccess::setImaging(model, std::nullopt);
    EXPECT_TRUE(open->isEnabled());

    model.setRecoveryBase(m_dir.filePath(QStringLiteral("saved")).toStdString());
    // Recovering into a folder under m_dir disables Open until the copy ends. After that, the next
    // press opens the second panel.
    model.recover(model.items());
    ASSERT_TRUE(model.isRecovering());
    EXPECT_FALSE(open->isEnabled());
    press(&app->mainWindow(), Qt::Key_O);
    EXPECT_EQ(diskImagePanels, 1) << "no panel while a card is imaged or finds are copied";
    ASSERT_TRUE(test::waitFor([&] { return !model.isRecovering(); }));
    EXPECT_TRUE(open->isEnabled());
    press(&app->mainWindow(), Qt::Key_O);
    EXPECT_EQ(diskImagePanels, 2);
}

TEST_F(MenuTest, AboutOpensOneWindowAndBringsItForward)
{
    auto app = makeApp();
    app->launch();
    app->action(Command::about)->trigger();
    // Held as a QPointer so the later comparison detects a replaced or deleted window.
    QPointer<QWidget> about = app->aboutWindow();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->windowTitle(), "About Tarnwick");
    ASSERT_TRUE(QTest::qWaitForWindowActive(about));

    app->mainWindow().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    // A second trigger must reuse the same window and raise it rather than build another.
    app->action(Command::about)->trigger();
    EXPECT_EQ(app->aboutWindow(), about.data());
    EXPECT_TRUE(QTest::qWaitForWindowActive(about));
    // Sized by its content, and not resizable.
    EXPECT_EQ(about->minimumSize(), about->maximumSize());
    uitest::saveGrab(*about, "shell-about-window");
}

TEST_F(MenuTest, CheckForUpdatesFollowsWhetherACheckCanStart)
{
    auto app = makeApp();
    QAction* check = app->action(Command::checkForUpdates);
    EXPECT_FALSE(check->isEnabled()) << "disabled until the checker reports it can check";
    ASSERT_TRUE(test::waitFor([&] { return check->isEnabled(); }));
    // No check has run yet, because the fixture turns automatic checks off, so the status stays
    // unknown.
    EXPECT_EQ(app->updater().status(), UpdateStatus::unknown());
}

TEST_F(MenuTest, ClosingTheLastOpenWindowQuits)
{
    auto app = makeApp();
    app->launch();
    app->openSettings();
    // Counts lastWindowClosed emissions on the application object.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    std::vector<int> counts;
    // The application only notices its last window inside its event loop.
    QTimer::singleShot(0, [&] {
        app->mainWindow().close();
        counts.push_back(int(lastClosed.count()));
        app->settingsWindow()->close();
        counts.push_back(int(lastClosed.count()));
    });
    // A fallback exit with code 2 after two minutes makes a missing quit fail the exec() check
    // instead of hanging.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(2); });
    // exec() returns 0 only if closing the last window ended the loop.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(counts, (std::vector<int> {0, 1})) << "the settings window kept it running until it closed";
}

}

}  // namespace menu_tests
