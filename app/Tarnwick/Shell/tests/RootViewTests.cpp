#include "Shell/RootView.hpp"

#include "ShellTestSupport.hpp"

#include <QMainWindow>
#include <QPointer>

using namespace tarnwick;
using Stage = AppModel::Stage;

namespace {

class RootViewTest : public test::ShellTest {};

QString shownStage(const RootView& view)
{
    return view.screen() ? view.screen()->property("stage").toString() : QString();
}

TEST_F(RootViewTest, EachStageShowsItsScreen)
{
    auto app = makeApp();
    RootView& view = app->rootView();
    app->launch();
    EXPECT_EQ(shownStage(view), "source");
    EXPECT_TRUE(view.screen()->isVisible());

    const std::pair<Stage, const char*> routes[] = {
        {Stage::scanning, "scanning"},
        {Stage::imaging, "imaging"},
        {Stage::results, "results"},
        {Stage::source, "source"},
    };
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

    model.setStage(Stage::done);
    EXPECT_EQ(shownStage(view), "results");
    QPointer<QWidget> results = view.screen();

    model.setRecoveryOutcome(RecoveryOutcome {});
    EXPECT_EQ(shownStage(view), "done");
    QPointer<QWidget> firstDone = view.screen();

    // "Back to results" clears the outcome first: results show before the stage changes.
    model.setRecoveryOutcome(std::nullopt);
    EXPECT_EQ(shownStage(view), "results");
    QPointer<QWidget> resultsAgain = view.screen();
    model.setStage(Stage::results);
    EXPECT_EQ(view.screen(), resultsAgain.data()) << "the same results screen stays";

    model.setStage(Stage::done);
    model.setRecoveryOutcome(RecoveryOutcome {});
    EXPECT_EQ(shownStage(view), "done");
    EXPECT_NE(view.screen(), firstDone.data());

    // A screen that leaves goes once control returns to the event loop, not under its own feet.
    EXPECT_TRUE(firstDone);
    EXPECT_TRUE(test::waitFor([&] { return !firstDone && !results; }));
}

}
