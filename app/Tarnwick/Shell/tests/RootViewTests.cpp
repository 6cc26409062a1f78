/*
 * Checks how RootView turns the model's stage into a screen widget, which is identified by its
 * "stage" property. It covers the done stage falling back to results while there is no outcome,
 * and replaced screens being deleted later. The last two tests build a HelperClient over a fake
 * service manager and a helper socket. They show that launching reconciles the helper off the GUI
 * thread and that destroying the app does not wait for that check.
 */
#include "Shell/RootView.hpp"

#include "Device/HelperClient.hpp"
#include "Device/HelperConnection.hpp"
#include "ServiceManager/FakeServiceManager.hpp"
#include "ShellTestSupport.hpp"

#include <QMainWindow>
#include <QPointer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace root_view_tests {

using namespace tarnwick;
using Stage = AppModel::Stage;

namespace {

class RootViewTest : public test::ShellTest {};

QString shownStage(const RootView& view)
{
    // Yields an empty string when no screen is installed, so the comparison fails plainly instead
    // of dereferencing null.
    return view.screen() ? view.screen()->property("stage").toString() : QString();
}

TEST_F(RootViewTest, EachStageShowsItsScreen)
{
    auto app = makeApp();
    RootView& view = app->rootView();
    app->launch();
    // Checks the default size and the minimum size the window can be dragged down to.
    EXPECT_EQ(view.size(), QSize(1140, 720));
    EXPECT_EQ(view.minimumSize(), QSize(880, 560));
    EXPECT_EQ(shownStage(view), "source");
    EXPECT_TRUE(view.screen()->isVisible());

    const std::pair<Stage, const char*> routes[] = {
        {Stage::scanning, "scanning"},
        {Stage::imaging, "imaging"},
        {Stage::results, "results"},
        {Stage::source, "source"},
    };
    // Each stage in turn must install its screen and make it visible.
    for (const auto& [stage, name] : routes) {
        app->model().setStage(stage);
        EXPECT_EQ(shownStage(view), name);
        EXPECT_TRUE(view.screen()->isVisible()) << name;
    }
    uitest::saveGrab(app->mainWindow(), "shell-main-window");
}

TEST_F(RootViewTest, DoneShowsItsOutcomeAndFallsBackToResultsWithoutOne)
{
    auto app = makeApp();
    AppModel& model = app->model();
    RootView& view = app->rootView();

    // Done without an outcome falls back to the results screen.
    model.setStage(Stage::done);
    EXPECT_EQ(shownStage(view), "results");
    // QPointers let the end of the test watch replaced screens get deleted.
    QPointer<QWidget> results = view.screen();

    model.setRecoveryOutcome(RecoveryOutcome {});
    EXPECT_EQ(shownStage(view), "done");
    QPointer<QWidget> firstDone = view.screen();

    // "Back to results" clears the outcome first: results show before the stage changes.
    model.setRecoveryOutcome(std::nullopt);
    EXPECT_EQ(shownStage(view), "results");
    QPointer<QWidget> resultsAgain = view.screen();
    model.setStage(Stage::results);
    // Moving the stage to results after the fallback keeps the existing widget instead of building
    // another.
    EXPECT_EQ(view.screen(), resultsAgain.data()) << "the same results screen stays";

    model.setStage(Stage::done);
    model.setRecoveryOutcome(RecoveryOutcome {});
    EXPECT_EQ(shownStage(view), "done");
    // Each outcome shown builds a new done screen.
    EXPECT_NE(view.screen(), firstDone.data());

    // A screen that leaves goes once control returns to the event loop, not under its own feet.
    EXPECT_TRUE(firstDone);
    // Replaced screens are still alive right after the swap and are deleted only once events are
    // processed.
    EXPECT_TRUE(test::waitFor([&] { return !firstDone && !results; }));
}

TEST_F(RootViewTest, FirstShowingReconcilesTheHelperOffTheGuiThread)
{
    struct Case {
        ServiceStatus status;
        // The number of registrations the fake service manager should record for this status.
        int registrations;
    };
    // An enabled helper that does not answer its version check is registered again; any other state is
    // left alone.
    for (const Case& c : {Case {ServiceStatus::enabled, 1}, Case {ServiceStatus::notRegistered, 0},
             Case {ServiceStatus::requiresApproval, 0}}) {
        auto service = std::make_shared<FakeServiceManager>(ServiceState {c.status, {}});
        // The socket path in the temporary folder has no listener, so the version check cannot get
        // an answer.
        auto connection = std::make_shared<HelperConnection>(
            m_dir.filePath("no-helper.sock").toStdString(), false, HelperConnection::Timeouts {});
        auto app = makeApp([&](TarnwickApp::Options& options) {
            options.model.helper = std::make_shared<HelperClient>(service, connection);
        });
        app->launch();
        // The helper status must be queried once the app is launched.
        ASSERT_TRUE(test::waitFor([&] { return service->count("status") > 0; }));
        if (c.registrations)
            EXPECT_TRUE(test::waitFor([&] { return service->count("register") == c.registrations; }));
        // The app is destroyed before the final count, so a late registration would show up as a
        // mismatch.
        app.reset();
        EXPECT_EQ(service->count("register"), c.registrations) << int(c.status);
    }
}

TEST_F(RootViewTest, QuittingDoesNotWaitForTheHelperCheck)
{
    // A helper that takes the connection and never answers holds the check for the whole handshake limit.
    const std::string socketPath = m_dir.filePath("silent-helper.sock").toStdString();
    // The socket listens but is never accepted, so connections wait in the backlog of 4 and no
    // handshake reply ever comes.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    auto service = std::make_shared<FakeServiceManager>(ServiceState {ServiceStatus::enabled, {}});
    auto connection = std::make_shared<HelperConnection>(socketPath, false, HelperConnection::Timeouts {});
    auto app = makeApp([&](TarnwickApp::Options& options) {
        // The two-minute duration given to the client lets its check still be waiting when the app
        // is reset.
        options.model.helper = std::make_shared<HelperClient>(service, connection, std::chrono::minutes(2));
    });
    app->launch();
    ASSERT_TRUE(test::waitFor([&] { return service->count("status") > 0; }));
    // Resetting must return while the check is still blocked on the silent socket.
    app.reset();
    EXPECT_EQ(service->count("register"), 0) << "the app went while its helper check still waited";

    // The check goes on by itself: once the helper is gone it registers it again.
    ::close(listener);
    // Closing the listener ends the pending check, and the enabled helper is registered even
    // though the app is gone.
    EXPECT_TRUE(test::waitFor([&] { return service->count("register") == 1; }));
}

}

}  // namespace root_view_tests
