#pragma once

#include <atomic>
#include <memory>

namespace tarnwick {

/// A handle on one asynchronous read of the app model (a tile or preview bytes). Copies share one request.
/// A view keeps the handle of the find it shows and cancels it when the find scrolls away or changes.
class LoadRequest {
public:
    /// A handle on nothing: cancel() does nothing and isCancelled() is false.
    LoadRequest() = default;

    /// Drops the answer; the read itself is skipped when it has not started yet. Safe to call twice.
    void cancel() const
    {
        if (m_cancelled)
            m_cancelled->store(true, std::memory_order_relaxed);
    }
    /// Whether cancel() was called on this request (through any copy).
    bool isCancelled() const { return m_cancelled && m_cancelled->load(std::memory_order_relaxed); }

private:
    friend class AppModel;
    static LoadRequest make()
    {
        LoadRequest request;
        request.m_cancelled = std::make_shared<std::atomic<bool>>(false);
        return request;
    }

    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

}
