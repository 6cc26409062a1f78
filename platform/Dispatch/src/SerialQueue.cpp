/*
 * One worker thread pops closures from a deque guarded by a mutex and is woken by a condition
 * variable. The destructor sets m_stopping, but the worker exits only once the deque is empty, so
 * queued work drains before the join.
 */
#include "Dispatch/SerialQueue.hpp"

namespace tarnwick {

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialQueue::waitUntilIdle()
{
    // Because work runs first in, first out, an empty sync returns only after everything queued
    // before it.
    sync([] { });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            // The worker returns only when it is stopping and nothing is left to run.
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Work runs outside the lock, so it may call async itself without deadlocking.
        work();
    }
}

}
