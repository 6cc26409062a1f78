/*
 * Checks how DesktopAppearance reads the color scheme and the animations setting from a FakePortal
 * on a private session bus, at start-up and while running. Every test fills the fake's values map
 * and publishes it before constructing DesktopAppearance on its own connection to the same bus.
 * Checks that expect a value poll with waitFor. Checks that expect something to stay unchanged
 * call settle, because only time passing can show that nothing arrived.
 */
#include "Appearance/DesktopAppearance.hpp"

#include "AppearanceTestSupport/FakePortal.hpp"
#include "DesktopTestSupport/PrivateSessionBus.hpp"

#include <gtest/gtest.h>

#include <QDeadlineTimer>


namespace desktop_appearance_tests {

using namespace tarnwick;
using test::FakePortal;

class DesktopAppearanceTest : public PrivateSessionBusTest {
protected:
    /// Lets every call and signal in flight arrive, for checks that something did not change.
    static void settle()
    {
        // The 300 ms window is fixed and polled in 20 ms slices. Passing after it shows only that
        // no late reply or signal landed within that window.
        QDeadlineTimer deadline(300);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

// Group and key pairs that the fake stores values under and that SettingChanged signals carry.
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kScheme = QStringLiteral("color-scheme");
const QString kGnome = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimations = QStringLiteral("enable-animations");

// An invalid QVariant in scheme or animations keeps that key out of the fake, so a read of it gets
// the NotFound error reply. A legacy fake answers ReadOne with UnknownMethod and serves only the
// double-wrapped Read.
struct StartCase {
    const char* name;
    bool legacy;
    QVariant scheme;
    QVariant animations;
    ColorScheme expectedScheme;
    bool expectedReduce;
};

class DesktopAppearanceStartTest : public DesktopAppearanceTest, public testing::WithParamInterface<StartCase> {};

TEST_P(DesktopAppearanceStartTest, ReadsWhatThePortalHoldsAtStart)
{
    const StartCase& c = GetParam();
    FakePortal portal(m_bus.connect(), c.legacy);
    if (c.scheme.isValid())
        portal.values[{kAppearance, kScheme}] = c.scheme;
    if (c.animations.isValid())
        portal.values[{kGnome, kAnimations}] = c.animations;
    ASSERT_TRUE(portal.publish());

    DesktopAppearance appearance(m_bus.connect());
    // The expected values noPreference and false are also what DesktopAppearance holds with no
    // portal, so there is nothing to wait for. settle then catches a late, wrong answer instead.
    if (c.expectedScheme != ColorScheme::noPreference || c.expectedReduce) {
        ASSERT_TRUE(waitFor([&] {
            return appearance.colorScheme() == c.expectedScheme && appearance.reduceMotion() == c.expectedReduce;
        }));
    }
    // Runs even after a successful wait, so that a later reply cannot flip either value unnoticed.
    settle();
    EXPECT_EQ(appearance.colorScheme(), c.expectedScheme);
    EXPECT_EQ(appearance.reduceMotion(), c.expectedReduce);
}

// reduceMotion is the inverse of enable-animations. An unknown code such as 7 falls back to
// noPreference. In WrongTypes, a string "1" and an int 0 in place of a uint and a bool are both
// ignored, so 0 does not count as animations turned off.
const StartCase kStartCases[] = {
    {"DarkAndStill", false, QVariant(1u), QVariant(false), ColorScheme::dark, true},
    {"LightAndMoving", false, QVariant(2u), QVariant(true), ColorScheme::light, false},
    {"NoPreference", false, QVariant(0u), QVariant(true), ColorScheme::noPreference, false},
    {"OlderPortalWithReadOnly", true, QVariant(1u), QVariant(false), ColorScheme::dark, true},
    {"SettingsMissing", false, QVariant(), QVariant(), ColorScheme::noPreference, false},
    {"UnknownSchemeCode", false, QVariant(7u), QVariant(true), ColorScheme::noPreference, false},
    {"WrongTypes", false, QVariant(QStringLiteral("1")), QVariant(0), ColorScheme::noPreference, false},
};
// Test names come from each row's name field.
INSTANTIATE_TEST_SUITE_P(Portal, DesktopAppearanceStartTest, testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopAppearanceTest, ReadsAgainWhenThePortalDoesNotAnswerInTime)
{
    FakePortal portal(m_bus.connect(), false);
    portal.values[{kAppearance, kScheme}] = 1u;
    portal.values[{kGnome, kAnimations}] = false;
    // Both first reads, and one more, time out.
    portal.unansweredReads = 3;
    ASSERT_TRUE(portal.publish());
    DesktopAppearance appearance(m_bus.connect());
    ASSERT_TRUE(waitFor([&] { return appearance.colorScheme() == ColorScheme::dark && appearance.reduceMotion(); }));
    // Reaching zero shows that DesktopAppearance kept reading after the timeouts: three dropped
    // reads, then answered reads of both keys.
    EXPECT_EQ(portal.unansweredReads, 0);
}

TEST_F(DesktopAppearanceTest, FollowsChangesWhileRunning)
{
    FakePortal portal(m_bus.connect(), false);
    portal.values[{kAppearance, kScheme}] = 2u;
    portal.values[{kGnome, kAnimations}] = true;
    ASSERT_TRUE(portal.publish());
    DesktopAppearance appearance(m_bus.connect());
    ASSERT_TRUE(waitFor([&] { return appearance.colorScheme() == ColorScheme::light; }));

    // Connected only after the start-up values have arrived, so the recorded lists hold only
    // changes made while running.
    std::vector<ColorScheme> schemes;
    std::vector<bool> reduces;
    QObject::connect(&appearance, &DesktopAppearance::colorSchemeChanged, [&](ColorScheme s) { schemes.push_back(s); });
    QObject::connect(&appearance, &DesktopAppearance::reduceMotionChanged, [&](bool r) { reduces.push_back(r); });

    portal.change(kAppearance, kScheme, 1u);
    portal.change(kGnome, kAnimations, false);
    // Waits on the animations change because it was sent after the scheme change.
    ASSERT_TRUE(waitFor([&] { return appearance.reduceMotion(); }));
    EXPECT_EQ(appearance.colorScheme(), ColorScheme::dark);

    // Settings the application does not use, and a repeat of the current value, change nothing.
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("gtk-theme"), QStringLiteral("Adwaita"));
    portal.change(kAppearance, kScheme, 1u);
    portal.change(kAppearance, kScheme, 0u);
    // noPreference is sent last, so waiting for it also lets the earlier, ignored messages be
    // processed before the lists are compared.
    ASSERT_TRUE(waitFor([&] { return appearance.colorScheme() == ColorScheme::noPreference; }));
    // Only two scheme emissions are recorded: the repeated 1 produced none.
    EXPECT_EQ(schemes, (std::vector<ColorScheme> {ColorScheme::dark, ColorScheme::noPreference}));
    EXPECT_EQ(reduces, (std::vector<bool> {true}));
}

TEST_F(DesktopAppearanceTest, WithoutAPortalOrABusNothingIsPreferred)
{
    DesktopAppearance onEmptyBus(m_bus.connect());
    // A connection looked up by a name that was never connected, so DesktopAppearance has no bus
    // at all.
    DesktopAppearance withoutBus(QDBusConnection(QStringLiteral("not-connected")));
    settle();
    for (const DesktopAppearance* appearance : {&onEmptyBus, &withoutBus}) {
        EXPECT_EQ(appearance->colorScheme(), ColorScheme::noPreference);
        EXPECT_FALSE(appearance->reduceMotion());
    }
}

}
