/*
 * Tracks whether work is paused and the total time spent paused.
 */
#include "Model/PauseGate.hpp"

namespace tarnwick {

void PauseGate::set(bool paused)
{
    std::lock_guard guard(m_lock);
    // A repeated call with the same value is ignored, so a second pause does not restart the
    // paused clock.
    if (paused == m_state.paused)
        return;
    m_state.paused = paused;
    if (paused) {
        m_state.pausedSince = m_clock();
        return;
    }
    if (m_state.pausedSince) {
        m_state.pausedTotal += m_clock() - *m_state.pausedSince;
        m_state.pausedSince.reset();
    }
}

PauseGate::State PauseGate::state() const
{
    std::lock_guard guard(m_lock);
    return m_state;
}

}
