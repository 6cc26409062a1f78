#include "System/SleepBlocker.hpp"

namespace tarnwick {

SleepBlocker::SleepBlocker(std::shared_ptr<SleepInhibitor> inhibitor)
    : m_inhibitor(std::move(inhibitor))
{
}

SleepBlocker::~SleepBlocker() = default;

void SleepBlocker::begin(Run run, const std::string& reason)
{
    m_runs.insert(run);
    // A refused hold is asked for again by the next run that begins.
    if (!m_hold && m_inhibitor)
        m_hold = m_inhibitor->inhibit(reason);
}

void SleepBlocker::end(Run run)
{
    m_runs.erase(run);
    if (m_runs.empty())
        m_hold.reset();
}

}
