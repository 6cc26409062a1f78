/*
 * Checks that the logind inhibitor returns nullptr when the system-bus address points at a socket
 * that does not exist. Also checks that RecordingSleepInhibitor counts down as each hold is reset
 * and keeps every reason in call order.
 */
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "SleepInhibitor/SleepInhibitor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tarnwick;

TEST(LogindSleepInhibitor, HoldsNothingWithoutASystemBus)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus", 1);
    auto inhibitor = makeLogindSleepInhibitor();
    EXPECT_EQ(inhibitor->inhibit("Scanning for recoverable files"), nullptr);
}

TEST(RecordingSleepInhibitor, CountsHoldsUntilReleased)
{
    RecordingSleepInhibitor inhibitor;
    auto scan = inhibitor.inhibit("Scanning for recoverable files");
    auto recovery = inhibitor.inhibit("Recovering files");
    EXPECT_EQ(inhibitor.activeHolds(), 2);
    scan.reset();
    EXPECT_EQ(inhibitor.activeHolds(), 1);
    // Holds are released in any order; each reset lowers the count by one.
    recovery.reset();
    EXPECT_EQ(inhibitor.activeHolds(), 0);
    EXPECT_EQ(inhibitor.reasons(), (std::vector<std::string> {"Scanning for recoverable files", "Recovering files"}));
}
