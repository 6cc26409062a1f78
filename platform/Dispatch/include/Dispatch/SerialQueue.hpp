#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace tarnwick {

/// One worker thread running submitted work in order. Destruction runs what is queued, then joins.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> work);

    /// Runs `work` on the queue and waits for its result; exceptions pass to the caller.
    /// Calling it from the queue's own thread runs the work in place instead of deadlocking.
    template <typename F> auto sync(F&& work) -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        if (isCurrent())
            return work();
        std::packaged_task<Result()> task(std::forward<F>(work));
        auto future = task.get_future();
        async([&task] { task(); });
        return future.get();
    }

    /// Waits until everything queued before this call has run.
    void waitUntilIdle();
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void run();

    std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

}
