#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

/// The pause switch of one running scan and the time it spent paused. Shared by the app model, which
/// flips it, and the scan task, which waits on it.
class PauseGate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct State {
        bool paused = false;
        /// Present exactly while paused.
        std::optional<std::chrono::steady_clock::time_point> pausedSince;
        /// Summed length of the finished pauses.
        std::chrono::duration<double> pausedTotal {0};
    };

    explicit PauseGate(Clock clock = &std::chrono::steady_clock::now) : m_clock(std::move(clock)) { }

    /// Setting the current value again changes nothing, so a second pause keeps the first start.
    void set(bool paused);
    /// The three fields, read together under the gate's lock.
    State state() const;

private:
    Clock m_clock;
    mutable std::mutex m_lock;
    State m_state;
};

}
