/*
 * Hands out aligned heap buffers and bare byte reservations under one cap on total bytes. take
 * reuses a kept buffer at most twice the rounded size, or else frees kept buffers, largest first,
 * until a new one fits, waiting for releases up to a deadline. giveBack moves a returned buffer
 * into m_kept and wakes waiters. One mutex guards both byte counters and m_kept.
 */
#include "TarnwickHelper/BufferPool.hpp"

#include <cstdlib>

namespace tarnwick {

namespace {

// Rounds up to a multiple of kAlignment; were it 4096, 5000 would give 8192.
std::size_t roundedUp(std::size_t length)
{
    return (length + BufferPool::kAlignment - 1) / BufferPool::kAlignment * BufferPool::kAlignment;
}

}

BufferPool::BufferPool(std::size_t capBytes) : m_cap(capBytes) { }

BufferPool::~BufferPool()
{
    for (auto& [capacity, data] : m_kept)
        std::free(data);
}

std::shared_ptr<BufferPool::Lease> BufferPool::acquire(std::size_t length, std::chrono::milliseconds limit)
{
    return take(length, limit);
}

std::shared_ptr<BufferPool::Lease> BufferPool::tryAcquire(std::size_t length)
{
    return take(length, std::chrono::milliseconds(0));
}

std::size_t BufferPool::leasedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_leasedBytes;
}

std::shared_ptr<BufferPool::Lease> BufferPool::take(std::size_t length, std::chrono::milliseconds limit)
{
    // A length of 0 still takes one aligned block, so a lease never has zero capacity.
    std::size_t wanted = roundedUp(length == 0 ? 1 : length);
    if (wanted > m_cap)
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A kept buffer of about the right size: the scan asks for the same length again and again.
        auto fit = m_kept.lower_bound(wanted);
        // lower_bound gives the smallest kept buffer not below wanted; one above twice wanted is
        // left alone.
        if (fit != m_kept.end() && fit->first <= 2 * wanted) {
            auto [capacity, data] = *fit;
            m_kept.erase(fit);
            m_keptBytes -= capacity;
            m_leasedBytes += capacity;
            return std::make_shared<Lease>(*this, data, capacity);
        }
        // Kept buffers of other sizes give way to a new one.
        dropKeptUntilFits(wanted);
        if (m_leasedBytes + wanted <= m_cap)
            break;
        // With a zero limit the deadline is already past, so tryAcquire never waits; a spurious
        // wake-up just loops and checks again.
        if (std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        m_released.wait_until(lock, deadline);
    }
    void* memory = nullptr;
    if (::posix_memalign(&memory, kAlignment, wanted) != 0)
        return nullptr;
    m_leasedBytes += wanted;
    return std::make_shared<Lease>(*this, static_cast<std::uint8_t*>(memory), wanted);
}

std::shared_ptr<void> BufferPool::tryReserve(std::size_t length)
{
    std::size_t wanted = roundedUp(length);
    std::lock_guard lock(m_mutex);
    dropKeptUntilFits(wanted);
    if (m_leasedBytes + wanted > m_cap)
        return nullptr;
    m_leasedBytes += wanted;
    // Points at the pool only so that it tests true; nothing is freed through it.
    return std::shared_ptr<void>(static_cast<void*>(this), [this, wanted](void*) {
        {
            std::lock_guard released(m_mutex);
            m_leasedBytes -= wanted;
        }
        m_released.notify_all();
    });
}

void BufferPool::dropKeptUntilFits(std::size_t wanted)
{
    // Kept bytes count against the cap here, so idle buffers are freed before a new lease could
    // push memory past it.
    while (m_leasedBytes + m_keptBytes + wanted > m_cap && !m_kept.empty()) {
        auto largest = std::prev(m_kept.end());
        m_keptBytes -= largest->first;
        std::free(largest->second);
        m_kept.erase(largest);
    }
}

void BufferPool::giveBack(std::uint8_t* data, std::size_t capacity)
{
    {
        std::lock_guard lock(m_mutex);
        m_leasedBytes -= capacity;
        // When the kept list is full, the smallest goes, leaving larger buffers that fit more
        // requests.
        if (m_kept.size() >= kKeptBuffers) {
            auto smallest = m_kept.begin();
            m_keptBytes -= smallest->first;
            std::free(smallest->second);
            m_kept.erase(smallest);
        }
        m_kept.emplace(capacity, data);
        m_keptBytes += capacity;
    }
    m_released.notify_all();
}

}
