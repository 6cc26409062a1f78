#pragma once

#include "SleepInhibitor/SleepInhibitor.hpp"

#include <memory>
#include <set>
#include <string>

namespace tarnwick {

/// Keeps the computer awake while any scan, imaging or recovery run needs it. Each run counts on its own:
/// the computer may sleep again only once every run that began has ended. Used on one thread.
class SleepBlocker {
public:
    enum class Run { scan, imaging, recovery };

    /// With no inhibitor nothing is ever held, and every call is harmless.
    explicit SleepBlocker(std::shared_ptr<SleepInhibitor> inhibitor);
    ~SleepBlocker();
    SleepBlocker(const SleepBlocker&) = delete;
    SleepBlocker& operator=(const SleepBlocker&) = delete;

    /// Counts the run. While nothing is held, takes a hold with the reason; a hold already kept keeps its
    /// own reason. A run that already counts is not counted twice.
    void begin(Run run, const std::string& reason);
    /// Stops counting the run; the hold goes when no run is left. A run that does not count changes nothing.
    void end(Run run);

    bool isHolding() const { return m_hold != nullptr; }
    bool isCounting(Run run) const { return m_runs.contains(run); }

private:
    std::shared_ptr<SleepInhibitor> m_inhibitor;
    std::set<Run> m_runs;
    std::unique_ptr<SleepInhibitor::Hold> m_hold;
};

}
