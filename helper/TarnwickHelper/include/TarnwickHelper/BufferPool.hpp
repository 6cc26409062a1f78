#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick {

/// Aligned buffers for unbuffered device reads, kept for reuse, with a cap on the bytes that all reads of
/// the process hold at once.
class BufferPool {
public:
    /// Satisfies O_DIRECT for every block size the enumeration lets through.
    static constexpr std::size_t kAlignment = 65536;
    /// Buffers kept for reuse once released.
    static constexpr std::size_t kKeptBuffers = 4;

    explicit BufferPool(std::size_t capBytes);
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    /// Memory of at least the asked length; it goes back to the pool when the last reference drops.
    class Lease {
    public:
        Lease(BufferPool& pool, std::uint8_t* data, std::size_t capacity)
            : m_pool(pool)
            , m_data(data)
            , m_capacity(capacity)
        {
        }
        ~Lease() { m_pool.giveBack(m_data, m_capacity); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        std::uint8_t* data() const { return m_data; }
        std::size_t capacity() const { return m_capacity; }

    private:
        BufferPool& m_pool;
        std::uint8_t* m_data;
        std::size_t m_capacity;
    };

    /// How long a read waits for others to give memory back: a little under the client's 30-second read
    /// time-out, so that the client hears why rather than nothing.
    static constexpr std::chrono::milliseconds kLongestWait{25'000};

    /// Waits up to `limit` until `length` fits under the cap; nothing for a length above the cap, when the
    /// limit passes or when memory runs out.
    std::shared_ptr<Lease> acquire(std::size_t length, std::chrono::milliseconds limit = kLongestWait);
    /// Nothing when `length` does not fit at once.
    std::shared_ptr<Lease> tryAcquire(std::size_t length);

    /// Counts `length` bytes held elsewhere (memory shared with a client) against the cap until the returned
    /// token goes; nothing when they do not fit at once.
    std::shared_ptr<void> tryReserve(std::size_t length);

    std::size_t capBytes() const { return m_cap; }
    /// Bytes leased out now.
    std::size_t leasedBytes() const;

private:
    std::shared_ptr<Lease> take(std::size_t length, std::chrono::milliseconds limit);
    void giveBack(std::uint8_t* data, std::size_t capacity);
    /// Frees kept buffers, largest first, until `wanted` more bytes fit under the cap or none are left.
    /// Call under m_mutex.
    void dropKeptUntilFits(std::size_t wanted);

    const std::size_t m_cap;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::multimap<std::size_t, std::uint8_t*> m_kept;
    std::size_t m_keptBytes = 0;
    std::size_t m_leasedBytes = 0;
};

}
