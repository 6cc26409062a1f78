/*
 * Tests how SleepBlocker counts runs against a recording inhibitor. Every run shares one hold,
 * which is released when the last run ends, taken again after a pause, dropped on destruction, and
 * never taken without an inhibitor.
 */
#include "System/SleepBlocker.hpp"

#include "SleepInhibitor/RecordingSleepInhibitor.hpp"

#include <gtest/gtest.h>

namespace sleep_blocker_tests {

using namespace tarnwick;
using Run = SleepBlocker::Run;

TEST(SleepBlockerTest, OneRunHoldsUntilItEnds)
{
    auto inhibitor = std::make_shared<RecordingSleepInhibitor>();
    SleepBlocker blocker(inhibitor);
    blocker.begin(Run::scan, "Scanning for recoverable files");
    // A second begin of the same run is not counted again and asks for no second hold.
    blocker.begin(Run::scan, "Scanning for recoverable files");
    EXPECT_EQ(inhibitor->activeHolds(), 1);
    EXPECT_EQ(inhibitor->reasons().size(), 1u);

    blocker.end(Run::scan);
    EXPECT_EQ(inhibitor->activeHolds(), 0);
    // Ending a run that no longer counts is harmless.
    blocker.end(Run::scan);
    EXPECT_EQ(inhibitor->activeHolds(), 0);
}

TEST(SleepBlockerTest, EndOfOneRunKeepsAnotherAwake)
{
    auto inhibitor = std::make_shared<RecordingSleepInhibitor>();
    SleepBlocker blocker(inhibitor);
    blocker.begin(Run::scan, "Scanning for recoverable files");
    blocker.begin(Run::recovery, "Recovering files");
    // The second run shares the hold and its first reason.
    EXPECT_EQ(inhibitor->reasons(), std::vector<std::string>{"Scanning for recoverable files"});

    blocker.end(Run::scan);
    EXPECT_EQ(inhibitor->activeHolds(), 1);
    EXPECT_TRUE(blocker.isHolding());

    // imaging never began, so ending it leaves the recovery's hold in place.
    blocker.end(Run::imaging);
    EXPECT_EQ(inhibitor->activeHolds(), 1);

    blocker.end(Run::recovery);
    EXPECT_EQ(inhibitor->activeHolds(), 0);
    EXPECT_FALSE(blocker.isHolding());
}

TEST(SleepBlockerTest, PauseAndResumeOfAScanTakeAFreshHold)
{
    auto inhibitor = std::make_shared<RecordingSleepInhibitor>();
    SleepBlocker blocker(inhibitor);
    blocker.begin(Run::scan, "Scanning for recoverable files");
    blocker.end(Run::scan);
    // The first hold was released at end, so this begin asks again and a second reason is
    // recorded.
    blocker.begin(Run::scan, "Scanning for recoverable files");
    EXPECT_EQ(inhibitor->activeHolds(), 1);
    EXPECT_EQ(inhibitor->reasons().size(), 2u);
}

TEST(SleepBlockerTest, DestructionReleasesTheHold)
{
    auto inhibitor = std::make_shared<RecordingSleepInhibitor>();
    {
        SleepBlocker blocker(inhibitor);
        blocker.begin(Run::imaging, "Imaging the card");
        EXPECT_EQ(inhibitor->activeHolds(), 1);
    }
    EXPECT_EQ(inhibitor->activeHolds(), 0);
}

TEST(SleepBlockerTest, WithoutInhibitorNothingIsHeld)
{
    SleepBlocker blocker(nullptr);
    blocker.begin(Run::scan, "Scanning for recoverable files");
    EXPECT_FALSE(blocker.isHolding());
    EXPECT_TRUE(blocker.isCounting(Run::scan));
    // Counting works even though no hold can ever be taken.
    blocker.end(Run::scan);
    EXPECT_FALSE(blocker.isCounting(Run::scan));
}

}  // namespace sleep_blocker_tests
