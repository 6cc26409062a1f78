/*
 * Checks that work runs in order and drains on destruction, that sync returns values and rethrows
 * exceptions, that nested sync does not deadlock, and that waitUntilIdle acts as a barrier.
 */
#include "Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace tarnwick;

TEST(SerialQueueTest, RunsInOrderAndDrainsOnDestruction)
{
    std::vector<int> order;
    {
        SerialQueue queue("test");
        for (int i = 0; i < 100; ++i)
            queue.async([&order, i] { order.push_back(i); });
    }
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialQueueTest, SyncReturnsValuesAndExceptionsAndNestsWithoutDeadlock)
{
    SerialQueue queue("test");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    // The inner sync runs on the queue's own thread, so isCurrent makes it run in place.
    EXPECT_EQ(queue.sync([&] { return queue.sync([] { return 7; }); }), 7);
    std::atomic<bool> ran{false};
    queue.async([&] { ran = true; });
    queue.waitUntilIdle();
    EXPECT_TRUE(ran);
}
