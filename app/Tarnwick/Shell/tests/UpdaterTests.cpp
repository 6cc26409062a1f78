/*
 * Runs the updater against a local FeedServer that answers each route with a fixed response. It
 * checks the status text each kind of answer leaves, the answer window a user-started check opens,
 * that an automatic check opens no window, and that the status starts from the last recorded
 * check. makeAppOnFeed points the settings at one route and sets the current version, so each
 * app's result depends on that route and on the shared settings file.
 */
#include "Shell/Updater.hpp"

#include "UpdatesTestSupport/FeedServer.hpp"

#include "ShellTestSupport.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

namespace updater_tests {

using namespace tarnwick;
using Command = TarnwickApp::Command;
using test::FeedServer;

namespace {

class UpdaterTest : public test::ShellTest {
protected:
    // The current version defaults to 1.2. The silent route gets a 300 ms timeout so its
    // unanswered case ends quickly, and every other route gets 10 seconds.
    std::unique_ptr<TarnwickApp> makeAppOnFeed(const QString& path, const char* version = "1.2")
    {
        return makeApp([&](TarnwickApp::Options& options) {
            options.model.settings->setUpdateFeedURL(m_server.url(path).toString());
            options.updates.currentVersion = version;
            options.updates.timeout = path == "/silent.xml" ? std::chrono::milliseconds(300) : std::chrono::seconds(10);
        });
    }

    FeedServer m_server;
};

TEST_F(UpdaterTest, EachCheckEndsInItsStatusText)
{
    // Expecting "1.10" over "1.2" means the versions are compared by number: as plain text, "1.10"
    // would sort first.
    m_server.route("/newer.xml", {200, FeedServer::feed({"1.2", "1.10"})});
    m_server.route("/same.xml", {200, FeedServer::feed({"1.2"})});
    m_server.route("/older.xml", {200, FeedServer::feed({"1.1"})});
    m_server.route("/malformed.xml", {200, "<rss><channel><item>"});
    // The third field marks the route that never answers.
    m_server.route("/silent.xml", {200, {}, true});

    // Each run shares the settings file in m_dir. The three failures before any answered check
    // read "Not checked yet", and after "/same.xml" answers, a failing check reads "Checked just
    // now".
    const std::pair<const char*, const char*> firstRuns[] = {
        {"/malformed.xml", "Not checked yet"},
        {"/missing.xml", "Not checked yet"},
        {"/silent.xml", "Not checked yet"},
        {"/older.xml", "You\u2019re up to date"},
        {"/same.xml", "You\u2019re up to date"},
        // A check that fails after one that answered falls back to that one's date.
        {"/missing.xml", "Checked just now"},
        {"/newer.xml", "Update available: 1.10"},
    };
    for (const auto& [path, text] : firstRuns) {
        SCOPED_TRACE(path);
        auto app = makeAppOnFeed(path);
        Updater& updater = app->updater();
        // The menu item is only meaningful once the updater can check.
        ASSERT_TRUE(test::waitFor([&] { return updater.canCheckForUpdates(); }));

        // A fast answer can disable and enable the menu item within one pass of the event loop: record it.
        QAction* menuItem = app->action(Command::checkForUpdates);
        std::vector<bool> menuEnabled;
        QObject::connect(menuItem, &QAction::enabledChanged, [&](bool enabled) { menuEnabled.push_back(enabled); });

        menuItem->trigger();
        // The status switches to checking as soon as the item is triggered, before any answer
        // arrives.
        EXPECT_EQ(updater.status().label(), "Checking\u2026");
        ASSERT_TRUE(test::waitFor([&] {
            // All three must hold, because the status can change before the menu item is enabled
            // again.
            return updater.status() != UpdateStatus::checking() && updater.canCheckForUpdates() && menuItem->isEnabled();
        }));
        EXPECT_EQ(updater.status().label(), QString::fromUtf8(text));
        // Exactly one disable followed by one enable, whatever the speed of the answer.
        EXPECT_EQ(menuEnabled, (std::vector<bool> {false, true})) << "disabled while the check ran";
    }
    // Status checks by themselves never open a page.
    EXPECT_TRUE(m_opened.empty()) << "a release page opens only from its answer";
}

TEST_F(UpdaterTest, AUserCheckIsAnsweredInAWindow)
{
    m_server.route("/newer.xml", {200, FeedServer::feed({"1.2", "1.10"})});
    m_server.route("/same.xml", {200, FeedServer::feed({"1.2"})});
    m_server.route("/malformed.xml", {200, "<rss><channel><item>"});
    struct Case {
        const char* path;
        const char* headline;
        const char* detail;
        QStringList buttons;
    };
    // The missing-feed case has an empty detail, so its startsWith check accepts any text.
    const Case cases[] = {
        {"/same.xml", "You\u2019re up to date", "Tarnwick 1.2 is the newest version available.", {"OK"}},
        {"/newer.xml", "A new version of Tarnwick is available", "Tarnwick 1.10 is out \u2014 you have 1.2.",
            {"Show Release Page", "Later"}},
        {"/malformed.xml", "Tarnwick couldn\u2019t check for updates", "The update feed could not be read.", {"OK"}},
        {"/missing.xml", "Tarnwick couldn\u2019t check for updates", "", {"OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto app = makeAppOnFeed(c.path);
        app->launch();
        ASSERT_TRUE(test::waitFor([&] { return app->updater().canCheckForUpdates(); }));
        app->action(Command::checkForUpdates)->trigger();
        ASSERT_TRUE(test::waitFor([&] { return app->updateAnswerWindow() && app->updateAnswerWindow()->isVisible(); }));

        auto* answer = qobject_cast<QMessageBox*>(app->updateAnswerWindow());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->text(), QString::fromUtf8(c.headline));
        EXPECT_TRUE(answer->informativeText().startsWith(QString::fromUtf8(c.detail))) << answer->informativeText().toStdString();
        QStringList buttons;
        // Mnemonic ampersands are removed and both lists are sorted, so the button order does not
        // matter.
        for (QAbstractButton* button : answer->buttons())
            buttons << button->text().remove('&');
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected);
        // For example, "/same.xml" keeps "/same" before the dot, which becomes "-same", so the
        // grab is named "update-answer-same".
        uitest::saveGrab(*answer, QStringLiteral("update-answer%1").arg(QString(c.path).section('.', 0, 0).replace('/', '-')));

        // The release page opens from its button, and only from there.
        const std::size_t openedBefore = m_opened.size();
        // Presses the release button when there is one, and otherwise the first button.
        QAbstractButton* press = answer->buttons().front();
        for (QAbstractButton* button : answer->buttons()) {
            if (button->text().contains("Release"))
                press = button;
        }
        QTest::mouseClick(press, Qt::LeftButton);
        // Only the newer-version case has two buttons, so it alone opens one page.
        EXPECT_EQ(m_opened.size() - openedBefore, c.buttons.size() > 1 ? 1u : 0u);
        QPointer<QWidget> closing = answer;
        EXPECT_TRUE(test::waitFor([&] { return !closing; })) << "an answered window goes";
    }
    // Across all cases, only the one release page for 1.10 was opened.
    EXPECT_EQ(m_opened, std::vector<QUrl> {QUrl("https://tarnwick.app/releases/1.10")});
}

TEST_F(UpdaterTest, AnAutomaticCheckAnswersNobody)
{
    m_server.route("/newer.xml", {200, FeedServer::feed({"2.0"})});
    auto app = makeApp([&](TarnwickApp::Options& options) {
        options.model.settings->setUpdateFeedURL(m_server.url("/newer.xml").toString());
        options.updates.currentVersion = "1.2";
        // A 10 ms first delay makes the automatic check start almost as soon as it is enabled.
        options.updates.firstCheckDelay = std::chrono::milliseconds(10);
    });
    app->updater().controller().setAutomaticallyChecksForUpdates(true);
    ASSERT_TRUE(test::waitFor([&] { return app->updater().status() == UpdateStatus::available("2.0"); }));
    // The check reached "available", yet no answer window was opened.
    EXPECT_FALSE(app->updateAnswerWindow());
}

TEST_F(UpdaterTest, StartsFromTheLastCheckAndTheViewsActionsCheck)
{
    // Writes a check 30 seconds old before the app reads the file, so the first status reads
    // "Checked just now".
    Settings(settingsPath()).setLastUpdateCheck(QDateTime::currentDateTime().addSecs(-30));
    m_server.route("/same.xml", {200, FeedServer::feed({"1.2"})});
    auto app = makeAppOnFeed("/same.xml");
    EXPECT_EQ(app->updater().status().label(), "Checked just now");

    ASSERT_TRUE(test::waitFor([&] { return app->updater().canCheckForUpdates(); }));
    // The actions struct is kept past the app, for the call after the reset below.
    UpdateActions actions = app->updater().actions();
    EXPECT_TRUE(actions.canCheck);
    actions.checkForUpdates();
    EXPECT_EQ(app->updater().status(), UpdateStatus::checking());
    EXPECT_TRUE(test::waitFor([&] { return app->updater().status() == UpdateStatus::upToDate(); }));

    app.reset();
    actions.checkForUpdates(); // The updater is gone: nothing happens.
}

}

}  // namespace updater_tests
