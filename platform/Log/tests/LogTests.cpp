/*
 * Checks that a sink set with setSink receives exactly the one record written while it is set,
 * with the Logger's subsystem, category and level.
 */
#include "Log/Log.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace tarnwick;

TEST(LogTest, SinkCapturesSubsystemCategoryAndLevel)
{
    std::vector<Log::Record> records;
    Log::setSink([&](const Log::Record& record) { records.push_back(record); });
    Logger("app.tarnwick", "ScanStore").error("disk I/O error");
    // Clearing the sink before the second message keeps it out of records and stops the lambda
    // from holding a reference to this local vector.
    Log::setSink({});
    Logger("app.tarnwick", "ScanStore").info("goes to the system log, not the sink");

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "app.tarnwick");
    EXPECT_EQ(records[0].category, "ScanStore");
    EXPECT_EQ(records[0].level, Log::Level::error);
    EXPECT_EQ(records[0].message, "disk I/O error");
}
