/*
 * Counts holds through a State that the inhibitor shares with every RecordedHold it returns.
 * inhibit appends the reason and increments active, and each hold's destructor decrements it.
 * Holds keep the State alive through shared_ptr, so a hold may outlive the inhibitor that made it.
 * Every read and change takes State's mutex.
 */
#pragma once

#include "SleepInhibitor/SleepInhibitor.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

/// A fake for tests: records every reason asked for and how many holds are still kept.
class RecordingSleepInhibitor : public SleepInhibitor {
public:
    std::unique_ptr<Hold> inhibit(const std::string& reason) override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->reasons.push_back(reason);
        ++m_state->active;
        return std::make_unique<RecordedHold>(m_state);
    }

    std::vector<std::string> reasons() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->reasons;
    }

    /// Holds made and not yet released.
    int activeHolds() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->active;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> reasons;
        int active = 0;
    };

    class RecordedHold : public Hold {
    public:
        explicit RecordedHold(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        ~RecordedHold() override
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->active;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}
