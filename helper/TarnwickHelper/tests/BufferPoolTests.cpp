#include <TarnwickHelper/BufferPool.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>

namespace buffer_pool_tests {

using namespace tarnwick;

namespace {

constexpr std::size_t kMiB = 1u << 20;

TEST(BufferPoolTest, ReusesAlignedBuffersAndHoldsTheCap)
{
    BufferPool pool(4 * kMiB);
    std::uint8_t* first = nullptr;
    {
        auto lease = pool.acquire(kMiB + 1);
        ASSERT_TRUE(lease);
        first = lease->data();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % BufferPool::kAlignment, 0u);
        EXPECT_GE(lease->capacity(), kMiB + 1);
    }
    // The same length again gets the same memory back, without mapping anew.
    auto again = pool.acquire(kMiB + 1);
    EXPECT_EQ(again->data(), first);

    auto rest = pool.tryAcquire(2 * kMiB);
    ASSERT_TRUE(rest);
    EXPECT_FALSE(pool.tryAcquire(2 * kMiB));
    EXPECT_FALSE(pool.tryReserve(2 * kMiB));
    EXPECT_FALSE(pool.acquire(5 * kMiB)) << "more than the cap never fits";

    // A waiting read gets its memory once another is done with it.
    auto waiting = std::async(std::launch::async, [&] { return pool.acquire(2 * kMiB) != nullptr; });
    rest.reset();
    EXPECT_TRUE(waiting.get());
}

TEST(BufferPoolTest, WaitForMemoryEndsAtItsLimit)
{
    BufferPool pool(4 * kMiB);
    auto held = pool.acquire(3 * kMiB);
    ASSERT_TRUE(held);
    // Nobody gives memory back: the wait ends empty instead of holding its read forever.
    EXPECT_FALSE(pool.acquire(2 * kMiB, std::chrono::milliseconds(50)));
    EXPECT_EQ(pool.leasedBytes(), 3 * kMiB);
}

TEST(BufferPoolTest, ReservationsCountAgainstTheCapUntilReleased)
{
    BufferPool pool(4 * kMiB);
    auto reservation = pool.tryReserve(3 * kMiB);
    ASSERT_TRUE(reservation);
    EXPECT_EQ(pool.leasedBytes(), 3 * kMiB);
    EXPECT_FALSE(pool.tryAcquire(2 * kMiB));
    reservation.reset();
    EXPECT_EQ(pool.leasedBytes(), 0u);
    EXPECT_TRUE(pool.tryAcquire(2 * kMiB));
}

}

} // namespace buffer_pool_tests
