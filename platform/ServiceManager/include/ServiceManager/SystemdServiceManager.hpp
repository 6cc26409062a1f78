#pragma once

#include "ServiceManager/ServiceManager.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick {

/// A failed call to systemd: the D-Bus error name (empty when the bus itself could not be reached) and message.
class SystemdError : public std::runtime_error {
public:
    SystemdError(std::string name, const std::string& message)
        : std::runtime_error(message)
        , m_name(std::move(name))
    {
    }

    const std::string& name() const { return m_name; }
    bool isBusUnreachable() const { return m_name.empty(); }

private:
    std::string m_name;
};

/// The few calls of systemd's manager that registration needs. Implementations are safe to call from any
/// thread and throw SystemdError. With `interactive` the desktop's authorisation agent may ask the user.
class SystemdUnits {
public:
    struct UnitState {
        std::string loadState;   // "loaded", "not-found", "masked", "error", ...
        std::string activeState; // "active", "inactive", "failed", ...
    };

    virtual ~SystemdUnits() = default;
    virtual UnitState unitState(const std::string& unit) = 0;
    virtual void enableUnitFiles(const std::vector<std::string>& units, bool interactive) = 0;
    virtual void disableUnitFiles(const std::vector<std::string>& units, bool interactive) = 0;
    virtual void startUnit(const std::string& unit, bool interactive) = 0;
    virtual void stopUnit(const std::string& unit, bool interactive) = 0;
};

/// systemd on the system bus through sd-bus; one connection per call. DBUS_SYSTEM_BUS_ADDRESS is honoured.
std::shared_ptr<SystemdUnits> makeSystemBusUnits();

/// The helper as the socket unit `<base>.socket` activating `<base>.service`. Registered means the socket is
/// listening; enabling and starting it is the user's approval, given through polkit when systemd asks for it.
class SystemdServiceManager : public ServiceManager {
public:
    /// Runs the approval prompt's work; by default on a detached thread, since the prompt waits for the user.
    using Runner = std::function<void(std::function<void()>)>;

    explicit SystemdServiceManager(std::shared_ptr<SystemdUnits> units, std::string unitBase = "app.tarnwick.helper",
                                   Runner runner = {});

    ServiceState status() override;
    void registerService() override;
    void unregisterService() override;
    void openApprovalPrompt() override;

private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    Runner m_runner;
};

}
