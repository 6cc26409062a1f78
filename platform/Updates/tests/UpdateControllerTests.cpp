/*
 * Drives UpdateController against a local FeedServer, with a settings file in a temporary
 * directory. The fixture builds controllers whose delegate callbacks, user answers and
 * canCheckForUpdatesChanged values are recorded in its members, and waitFor pumps the Qt event
 * loop until a condition holds. The cases cover one callback per feed outcome, answers only for
 * user checks, refusal of plain http to a remote host, and automatic checks following the stored
 * flag.
 */
#include "Updates/UpdateController.hpp"

#include "Settings/Settings.hpp"
#include "UpdatesTestSupport/FeedServer.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace update_controller_tests {

using namespace tarnwick;
using namespace std::chrono_literals;
using test::FeedServer;

namespace {

void ensureApplication()
{
    // Static because QCoreApplication keeps referring to argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "UpdatesTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds; the deadline only keeps a broken test from hanging.
bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString describe(const UpdateCheckAnswer& answer)
{
    switch (answer.kind) {
    case UpdateCheckAnswer::Kind::upToDate:
        return "current " + answer.currentVersion;
    case UpdateCheckAnswer::Kind::available:
        return "available " + answer.update.displayVersion + " over " + answer.currentVersion + " at "
            + answer.update.releasePage.toString();
    case UpdateCheckAnswer::Kind::failed:
        return "failed: " + answer.error;
    }
    return {};
}

// Records each delegate callback as a short string so tests can compare the exact sequence.
struct Recorder : UpdateCheckDelegate {
    std::vector<QString> events;
    void didFindValidUpdate(const AppcastItem& item) override { events.push_back("found " + item.displayVersion); }
    void didNotFindUpdate() override { events.push_back("none"); }
    void didAbortWithError(const QString&) override { events.push_back("aborted"); }
};

class UpdateControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    // The feed address goes into the shared settings and the current version is fixed at "1.2.0";
    // the controller reads the address each time a check starts.
    std::unique_ptr<UpdateController> makeController(const QString& feedPath, std::chrono::milliseconds timeout = 10s)
    {
        m_settings->setUpdateFeedURL(m_server.url(feedPath).toString());
        UpdateController::Options options;
        options.currentVersion = "1.2.0";
        options.settings = m_settings;
        options.answerUser = [this](const UpdateCheckAnswer& answer) { m_answers.push_back(describe(answer)); };
        options.timeout = timeout;
        auto controller = std::make_unique<UpdateController>(options, &m_recorder);
        QObject::connect(controller.get(), &UpdateController::canCheckForUpdatesChanged,
            [this](bool canCheck) { m_canCheckChanges.push_back(canCheck); });
        return controller;
    }

    /// Runs one check to its end; true when exactly one callback came.
    bool runCheck(UpdateController& controller, bool userInitiated)
    {
        const std::size_t before = m_recorder.events.size();
        userInitiated ? controller.checkForUpdates() : controller.checkForUpdatesInBackground();
        // Waits for a new event and for the controller to be idle again, then requires exactly one
        // new event.
        return waitFor([&] { return m_recorder.events.size() > before && controller.canCheckForUpdates(); })
            && m_recorder.events.size() == before + 1;
    }

    // Declared before m_settings because members are built in declaration order and the settings
    // path comes from this directory.
    QTemporaryDir m_dir;
    std::shared_ptr<Settings> m_settings = std::make_shared<Settings>(m_dir.filePath("settings.json"));
    FeedServer m_server;
    Recorder m_recorder;
    std::vector<QString> m_answers;
    std::vector<bool> m_canCheckChanges;
};

struct CheckCase {
    const char* name;
    FeedServer::Answer answer;
    const char* event;
    bool recordsCheckDate;
};

TEST_F(UpdateControllerTest, EachFeedGivesOneCallback)
{
    // Against current 1.2.0, "1.10.0" is newer, "1.2" is equal and "1.1.9" is older. The oversized
    // body is 2 MiB of spaces, past the 1 MiB limit, so it aborts even though it ends in a valid
    // feed. Only successful checks stamp the date.
    const CheckCase cases[] = {
        {"Newer", {200, FeedServer::feed({"1.1", "1.10.0", "1.9"})}, "found 1.10.0", true},
        {"Same", {200, FeedServer::feed({"1.0", "1.2"})}, "none", true},
        {"Older", {200, FeedServer::feed({"1.1.9"})}, "none", true},
        {"Malformed", {200, "<rss><channel><item><enclosure version="}, "aborted", false},
        {"NotFound", {404, "no such feed"}, "aborted", false},
        {"Timeout", {200, {}, true}, "aborted", false},
        {"Oversized", {200, QByteArray(2 << 20, ' ') + FeedServer::feed({"9"})}, "aborted", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path per case keeps each case's route apart from the others.
        const QString path = QStringLiteral("/%1.xml").arg(c.name);
        m_server.route(path, c.answer);
        m_recorder.events.clear();
        m_canCheckChanges.clear();
        // Only the silent server waits for the limit; a loaded machine must not time out the others.
        auto controller = makeController(path, c.answer.silent ? 300ms : 10s);
        const auto lastBefore = controller->lastUpdateCheckDate();

        EXPECT_TRUE(controller->canCheckForUpdates());
        // The background check is now in flight, so the user check below only marks it as
        // user-initiated, and that merge yields the single answer counted at the end.
        controller->checkForUpdatesInBackground();
        EXPECT_FALSE(controller->canCheckForUpdates());
        m_answers.clear();
        controller->checkForUpdates(); // Starts nothing while the first runs, and waits for its end.
        ASSERT_TRUE(waitFor([&] { return !m_recorder.events.empty(); }));
        EXPECT_TRUE(controller->canCheckForUpdates());
        EXPECT_EQ(m_recorder.events, std::vector<QString> {c.event});
        // Exactly one false and one true show the second call started no request of its own.
        EXPECT_EQ(m_canCheckChanges, (std::vector<bool> {false, true}));
        if (c.recordsCheckDate)
            EXPECT_NE(controller->lastUpdateCheckDate(), lastBefore);
        else
            EXPECT_EQ(controller->lastUpdateCheckDate(), lastBefore);
        EXPECT_EQ(m_answers.size(), 1u) << "the user who asked meanwhile is answered once";
    }
}

TEST_F(UpdateControllerTest, OnlyChecksTheUserAskedForAreAnswered)
{
    m_server.route("/newer.xml", {200, FeedServer::feed({"2.0"})});
    m_server.route("/same.xml", {200, FeedServer::feed({"1.2.0"})});
    auto same = makeController("/same.xml");
    ASSERT_TRUE(runCheck(*same, true));
    EXPECT_EQ(m_answers, std::vector<QString> {"current 1.2.0"});

    auto newer = makeController("/newer.xml");
    ASSERT_TRUE(runCheck(*newer, false));
    EXPECT_EQ(m_answers.size(), 1u) << "a background check answers nobody";
    ASSERT_TRUE(runCheck(*newer, true));
    EXPECT_EQ(m_answers.back(), "available 2.0 over 1.2.0 at https://tarnwick.app/releases/2.0");

    auto missing = makeController("/missing.xml");
    ASSERT_TRUE(runCheck(*missing, true));
    EXPECT_TRUE(m_answers.back().startsWith("failed: ") && m_answers.back().size() > 8) << m_answers.back().toStdString();
    // The delegate hears every check, background ones included, while m_answers grew only for the
    // three user checks.
    EXPECT_EQ(m_recorder.events, (std::vector<QString> {"none", "found 2.0", "found 2.0", "aborted"}));
}

TEST_F(UpdateControllerTest, APlainHttpFeedElsewhereIsNeverFetched)
{
    auto controller = makeController("/unused.xml");
    // Set after construction and still used, since the address is read when the check starts.
    m_settings->setUpdateFeedURL("http://tarnwick.app/appcast.xml");
    ASSERT_TRUE(runCheck(*controller, true));
    EXPECT_EQ(m_recorder.events, std::vector<QString> {"aborted"});
    EXPECT_EQ(m_answers, std::vector<QString> {"failed: The update feed address is not a secure web address."});
    // The remote http address is refused before any request, so the local server counts none.
    EXPECT_EQ(m_server.requests(), 0);
}

TEST_F(UpdateControllerTest, AutomaticChecksFollowTheStoredFlag)
{
    m_server.route("/auto.xml", {200, FeedServer::feed({"1.0"})});
    // Stored as off before the controller exists, so construction schedules nothing.
    m_settings->setAutomaticallyChecksForUpdates(false);
    m_settings->setUpdateFeedURL(m_server.url("/auto.xml").toString());
    UpdateController::Options options;
    options.currentVersion = "1.0";
    options.settings = m_settings;
    options.firstCheckDelay = 10ms;
    UpdateController controller(options, &m_recorder);
    EXPECT_FALSE(controller.automaticallyChecksForUpdates());

    controller.setAutomaticallyChecksForUpdates(true);
    // A fresh Settings on the same file shows the change was written through.
    EXPECT_TRUE(Settings(m_settings->filePath()).automaticallyChecksForUpdates());
    // The 10 ms first delay lets the automatic check run soon after enabling.
    ASSERT_TRUE(waitFor([&] { return !m_recorder.events.empty(); }));
    EXPECT_EQ(m_recorder.events, std::vector<QString> {"none"});
    EXPECT_TRUE(controller.lastUpdateCheckDate().has_value());
}

}

}  // namespace update_controller_tests
