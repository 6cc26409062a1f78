/*
 * Checks that a running app follows the desktop portal's colour scheme and animation setting. A
 * fake portal on a private session bus publishes values, the app's DesktopAppearance reads them,
 * and each step waits until the current appearance and the motion flag match before it samples
 * painted pixels from the main view and the About window. The steps run in order, and each one
 * starts from the state the step before it left.
 */
#include "ShellTestSupport.hpp"

#include "Appearance/DesktopAppearance.hpp"
#include "AppearanceTestSupport/FakePortal.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesktopTestSupport/PrivateSessionBus.hpp"
#include "Shell/RootView.hpp"

#include <QMainWindow>

namespace shell_appearance_tests {

using namespace tarnwick;

class DesktopAppearanceFollowTest : public test::ShellTest {
protected:
    // Skips rather than fails when the private bus did not start, because every test here needs a
    // daemon to host the fake portal.
    void SetUp() override
    {
        if (!m_bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
    }

    // Reduced motion is process-wide state in Motion, so it is reset here to keep a failed step
    // from leaving animations off for later tests.
    void TearDown() override { Motion::setReduceMotion(false); }

    /// The colour at the leading edge halfway down, where every window shows its background.
    static QColor windowColourShown(QWidget& view)
    {
        // Grabbing renders the widget, so the colour is what was actually painted rather than what
        // a palette says.
        const QImage image = view.grab().toImage();
        return image.pixelColor(2, image.height() / 2);
    }

    // Every connect() on this bus joins the portal and the app to each other and never to the
    // user's own session.
    PrivateSessionBus m_bus;
};

TEST_F(DesktopAppearanceFollowTest, ColoursAndMotionFollowThePortalWhileRunning)
{
    // Started on a dark desktop palette: that is what a portal without a preference leaves in force.
    uitest::ScopedAppearance started(Appearance::dark);
    // The portal publishes before the app exists, so DesktopAppearance's first read already finds
    // the light scheme (value 2).
    test::FakePortal portal(m_bus.connect(), false);
    portal.values[{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")}] = 2u;
    portal.values[{QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")}] = true;
    ASSERT_TRUE(portal.publish());
    auto app = makeApp([&](TarnwickApp::Options& options) {
        options.appearance = std::make_shared<DesktopAppearance>(m_bus.connect());
    });
    app->launch();
    QWidget& root = app->rootView();

    // Waits rather than asserting at once: the switch away from the dark start depends on a round
    // trip over the bus.
    ASSERT_TRUE(test::waitFor([] { return currentAppearance() == Appearance::light; }));
    EXPECT_EQ(windowColourShown(root).rgb(), Palette::named(QStringLiteral("WindowBackground"), Appearance::light).rgb());
    EXPECT_TRUE(Motion::animationsEnabled());
    app->openAbout();
    QWidget* about = app->aboutWindow();
    ASSERT_NE(about, nullptr);

    struct Step {
        const char* name;
        std::function<void()> send;
        Appearance appearance;
        bool animates;
    };
    // Order matters: "no preference" expects dark, the appearance in force when the test started,
    // and animations stay off from the second step until the last one.
    const Step steps[] = {
        {"dark", [&] { portal.changeColorScheme(1); }, Appearance::dark, true},
        {"animations off", [&] { portal.changeAnimations(false); }, Appearance::dark, false},
        {"light", [&] { portal.changeColorScheme(2); }, Appearance::light, false},
        {"no preference", [&] { portal.changeColorScheme(0); }, Appearance::dark, false},
        {"animations on", [&] { portal.changeAnimations(true); }, Appearance::dark, true},
    };
    for (const Step& step : steps) {
        step.send();
        // Waits on both values so that a step which changes only one of them also proves that the
        // other kept its value.
        ASSERT_TRUE(test::waitFor([&] {
            return currentAppearance() == step.appearance && Motion::animationsEnabled() == step.animates;
        })) << step.name;
        const QRgb window = Palette::named(QStringLiteral("WindowBackground"), step.appearance).rgb();
        EXPECT_EQ(windowColourShown(root).rgb(), window) << step.name;
        EXPECT_EQ(windowColourShown(*about).rgb(), window) << step.name;
        // An empty list from staleColours under the main view is expected after every switch.
        EXPECT_EQ(uitest::staleColours(root, step.appearance), QStringList()) << step.name;
    }
}

}
