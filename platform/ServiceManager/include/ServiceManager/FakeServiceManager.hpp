/*
 * A scripted ServiceManager for tests. The state can be set directly or through successful
 * register and unregister calls, and errors can be scripted. Every member locks one mutex, so
 * tests may drive it from several threads and read the call log afterwards. Register and
 * unregister record their name before checking a scripted error, so failed attempts still appear
 * in calls() and count().
 */
#pragma once

#include "ServiceManager/ServiceManager.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

/// A scripted service manager for tests: status() returns `state`; a successful registerService() moves it to
/// `stateAfterRegister` and unregisterService() to notRegistered. Every call is recorded by name, in order
/// ("status", "register", "unregister", "approvalPrompt").
class FakeServiceManager : public ServiceManager {
public:
    // The default state is notRegistered with an empty reason.
    explicit FakeServiceManager(ServiceState initial = {})
        : m_state(std::move(initial))
    {
    }

    ServiceState status() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("status");
        return m_state;
    }

    void registerService() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("register");
        // Throws before touching the state, so a refused registration leaves the state as it was.
        if (m_registerError)
            throw ServiceManagerError(*m_registerError);
        m_state = m_stateAfterRegister;
    }

    void unregisterService() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("unregister");
        if (m_unregisterError)
            throw ServiceManagerError(*m_unregisterError);
        // A default ServiceState is notRegistered with no reason.
        m_state = {};
    }

    // Only recorded; the state never changes here.
    void openApprovalPrompt() override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("approvalPrompt");
    }

    void setState(ServiceState state)
    {
        std::lock_guard lock(m_mutex);
        m_state = std::move(state);
    }

    void setStateAfterRegister(ServiceState state)
    {
        std::lock_guard lock(m_mutex);
        m_stateAfterRegister = std::move(state);
    }

    /// Makes registerService() throw with this description; nullopt lets it succeed again.
    void setRegisterError(std::optional<std::string> description)
    {
        std::lock_guard lock(m_mutex);
        m_registerError = std::move(description);
    }

    void setUnregisterError(std::optional<std::string> description)
    {
        std::lock_guard lock(m_mutex);
        m_unregisterError = std::move(description);
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Counts exact matches: the calls {"status", "register", "status"} give count("status") == 2.
    int count(const std::string& call) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const std::string& each : m_calls)
            n += each == call ? 1 : 0;
        return n;
    }

private:
    // Mutable so that the const readers can lock too.
    mutable std::mutex m_mutex;
    ServiceState m_state;
    // Unless a test changes it, a successful register moves to enabled.
    ServiceState m_stateAfterRegister {ServiceStatus::enabled, {}};
    std::optional<std::string> m_registerError;
    std::optional<std::string> m_unregisterError;
    std::vector<std::string> m_calls;
};

}
