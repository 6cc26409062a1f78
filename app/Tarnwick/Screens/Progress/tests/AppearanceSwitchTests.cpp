/*
 * Builds each of the scan, imaging and done screens in light appearance, then switches to dark and
 * back. After each switch it checks that no widget keeps colours of the previous appearance and
 * that the bottom-left corner shows the window colour. The dark rendering of each screen is saved
 * as a grab named after its case.
 */
#include "TarnwickProgressScreens/DoneView.hpp"
#include "TarnwickProgressScreens/ImagingView.hpp"
#include "TarnwickProgressScreens/ScanView.hpp"

#include "ScreenTestSupport.hpp"

#include "DesignWidgets/Palette.hpp"

#include <QDir>

#include <functional>
#include <memory>

namespace progress_appearance_tests {

using namespace tarnwick;

struct ScreenCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>(AppModel&)> make;
};

// A finished recovery with files written, partial, failed and not attempted, so the done screen
// shows every kind.
RecoveryOutcome mixedOutcome()
{
    RecoveryOutcome outcome;
    outcome.folder = (QDir::homePath() + "/Pictures/Recovered/EOS_DIGITAL").toStdString();
    outcome.report = outcome.folder / "recovery-report.csv";
    outcome.written = 12;
    outcome.partial = 2;
    outcome.failed = 1;
    outcome.notAttempted = 3;
    return outcome;
}

const ScreenCase kScreens[] = {
    {"Scan", [](AppModel& model) { return std::make_unique<ScanView>(model); }},
    {"Imaging", [](AppModel& model) { return std::make_unique<ImagingView>(model); }},
    {"Done", [](AppModel& model) { return std::make_unique<DoneView>(model, mixedOutcome(), false); }},
};

class ProgressAppearanceTest : public test::ScreenTest, public ::testing::WithParamInterface<ScreenCase> {};

// A screen built in one appearance must not keep patches or texts of it after the desktop switches.
TEST_P(ProgressAppearanceTest, ColoursFollowASwitchOfAppearance)
{
    const ScreenCase& c = GetParam();
    auto model = makeModel();
    uitest::ScopedAppearance light(Appearance::light);
    std::unique_ptr<QWidget> view = c.make(*model);
    present(*view);
    EXPECT_EQ(uitest::staleColours(*view, Appearance::light), QStringList());

    for (Appearance shown : {Appearance::dark, Appearance::light}) {
        uitest::setAppearance(shown);
        QCoreApplication::processEvents();
        const QImage image = view->grab().toImage();
        EXPECT_EQ(uitest::staleColours(*view, shown), QStringList())
            << (shown == Appearance::dark ? "dark" : "light");
        // The pixel at (4, height − 4) lies in the bottom-left margin, where only the screen's
        // window fill should show.
        EXPECT_EQ(image.pixelColor(4, image.height() - 4).rgb(), Palette::window().rgb());
        if (shown == Appearance::dark)
            test::grab(*view, QStringLiteral("appearance-%1-dark").arg(QLatin1String(c.name)));
    }
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Screens, ProgressAppearanceTest, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.name); });

}
