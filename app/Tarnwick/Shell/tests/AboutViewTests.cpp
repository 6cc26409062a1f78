/*
 * Tests the About view hosted in a window with a WindowEnvironment: the version line built from
 * AppInfo, the status pill and check button driven by UpdateActions, and the link buttons sent
 * through the environment's URL opener. The last test checks WindowEnvironment::follow: its
 * callback runs once straight away, again after each environment change, stops once the followed
 * widget is deleted, and runs once with the defaults outside any window.
 */
#include "Shell/AboutView.hpp"

#include "Environment/WindowEnvironment.hpp"

#include "ShellTestSupport.hpp"

#include <QAbstractButton>
#include <QMainWindow>
#include <QTest>

namespace about_view_tests {

using namespace tarnwick;

namespace {

class AboutViewTest : public test::ShellTest {
protected:
    /// An About view inside a window whose environment the test sets.
    struct Hosted {
        // Declaration order matters: the window is made first so the environment and view can be
        // its children, and the unique_ptr deletes all three together.
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        WindowEnvironment* environment = new WindowEnvironment(window.get());
        AboutView* view = new AboutView(window.get());
    };
};

TEST_F(AboutViewTest, VersionLineShowsVersionBuildAndArchitectures)
{
    // The empty AppInfo case expects dashes in place of the missing version and build.
    const std::pair<AppInfo, const char*> cases[] = {
        {AppInfo::make("1.2", "34"), "Version 1.2 (34)"},
        {AppInfo::make("1.2", "34", true), "Version 1.2 (34) \u00b7 Universal"},
        {AppInfo::make("", ""), "Version \u2014 (\u2014)"},
    };
    Hosted hosted;
    for (const auto& [info, line] : cases) {
        hosted.environment->setAppInfo(info);
        hosted.window->show();
        EXPECT_EQ(hosted.view->versionLine(), QString::fromUtf8(line));
    }
    // Without a window environment: this build's own version and build number.
    AboutView alone;
    EXPECT_EQ(alone.versionLine(), QStringLiteral("Version %1 (%2)").arg(TARNWICK_TEST_VERSION, TARNWICK_TEST_BUILD));
}

TEST_F(AboutViewTest, StatusPillAndCheckButtonFollowTheUpdateActions)
{
    Hosted hosted;
    hosted.window->show();
    EXPECT_EQ(hosted.view->statusText(), "Not checked yet");
    EXPECT_TRUE(hosted.view->checkButton()->isEnabled());
    hosted.view->checkButton()->click(); // The default action does nothing.

    int checks = 0;
    const QDateTime now = QDateTime::currentDateTime();
    const std::pair<UpdateStatus, const char*> statuses[] = {
        {UpdateStatus::checking(), "Checking\u2026"},
        {UpdateStatus::available("2.1"), "Update available: 2.1"},
        {UpdateStatus::upToDate(), "You\u2019re up to date"},
        {UpdateStatus::lastChecked(now.addSecs(-30)), "Checked just now"},
        {UpdateStatus::unknown(), "Not checked yet"},
    };
    for (const auto& [status, text] : statuses) {
        // Each status comes with a counting check action and canCheck true; only upToDate is
        // expected to show the checkmark.
        hosted.environment->setUpdateActions({[&] { ++checks; }, true, status});
        EXPECT_EQ(hosted.view->statusText(), QString::fromUtf8(text));
        EXPECT_EQ(hosted.view->statusShowsCheckmark(), status.kind == UpdateStatus::Kind::upToDate) << text;
    }
    hosted.view->checkButton()->click();
    // Only this click counts; the earlier click went to the environment's default action.
    EXPECT_EQ(checks, 1);
    hosted.environment->setUpdateActions({[] {}, true, UpdateStatus::upToDate()});
    // Lets the view repaint before its image is saved.
    QCoreApplication::processEvents();
    uitest::saveGrab(*hosted.view, "shell-about-up-to-date");

    // With canCheck false the button is disabled, so a real mouse click does not run the action
    // and the count stays at 1.
    hosted.environment->setUpdateActions({[&] { ++checks; }, false, UpdateStatus::upToDate()});
    EXPECT_FALSE(hosted.view->checkButton()->isEnabled());
    QTest::mouseClick(hosted.view->checkButton(), Qt::LeftButton);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(hosted.view->statusText(), "You\u2019re up to date");
}

TEST_F(AboutViewTest, LinksOpenTheSitesPages)
{
    Hosted hosted;
    // Records each URL in the fixture's m_opened instead of opening it.
    hosted.environment->setUrlOpener([this](const QUrl& url) { m_opened.push_back(url); });
    QStringList titles;
    for (QAbstractButton* link : hosted.view->links()) {
        titles << link->text();
        link->click();
    }
    // Titles and URLs are compared in the order links() returns the buttons.
    EXPECT_EQ(titles, (QStringList {"tarnwick.app", "Support", "Privacy", "Terms"}));
    const std::vector<QUrl> expected = {QUrl("https://tarnwick.app"), QUrl("https://tarnwick.app/support"),
        QUrl("https://tarnwick.app/privacy"), QUrl("https://tarnwick.app/terms")};
    EXPECT_EQ(m_opened, expected);
}

}

namespace {

TEST(WindowEnvironmentTest, FollowAppliesNowAndAfterEachChangeWhileTheViewLives)
{
    QWidget window;
    auto* environment = new WindowEnvironment(&window);
    auto* screen = new QWidget(&window);
    auto* inner = new QWidget(screen);
    std::vector<QString> seen;
    WindowEnvironment::follow(inner, [&](const AppInfo& info, const UpdateActions& updates) {
        seen.push_back(info.version + " " + updates.status.label() + (updates.canCheck ? "" : " (disabled)"));
    });
    environment->setAppInfo(AppInfo::make("2.0", "7"));
    environment->setUpdateActions({[] {}, false, UpdateStatus::checking()});
    // Deleting screen deletes inner too, so the following setUpdateActions is expected to reach no
    // callback.
    delete screen;
    environment->setUpdateActions({});
    // The first entry comes from the call inside follow itself, before any change, with this
    // build's own version.
    const QString first = AppInfo::current().version + " Not checked yet";
    EXPECT_EQ(seen, (std::vector<QString> {first, "2.0 Not checked yet", "2.0 Checking\u2026 (disabled)"}));

    // Outside any window: the defaults, once.
    QWidget alone;
    int calls = 0;
    WindowEnvironment::follow(&alone, [&](const AppInfo& info, const UpdateActions& updates) {
        ++calls;
        EXPECT_EQ(info, AppInfo::current());
        EXPECT_TRUE(updates.canCheck);
    });
    EXPECT_EQ(calls, 1);
}

}

}  // namespace about_view_tests
