/*
 * Maps systemd's view of the helper's socket and service units to ServiceState. It registers the
 * helper by enabling and starting the socket unit, and unregisters it by stopping both units and
 * disabling the socket. State shared with the prompt worker lives in Shared, held by shared_ptr so
 * a detached prompt may outlive the manager. registerService first tries without asking the user.
 * When systemd demands interactive authorisation, it marks approval pending, which status reports
 * as requiresApproval until the socket is active or unregister clears it.
 */
#include "ServiceManager/SystemdServiceManager.hpp"

#include "Log/Log.hpp"

#include <atomic>
#include <thread>

namespace tarnwick {

namespace {

constexpr const char* kInteractiveAuthorizationRequired = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";

const Logger& logger()
{
    static const Logger log("app.tarnwick", "ServiceManager");
    return log;
}

ServiceState unavailable(std::string reason)
{
    return {ServiceStatus::unavailable, std::move(reason)};
}

// A bus that cannot be reached keeps its own message; any other error is prefixed as a refusal.
std::string describe(const SystemdError& error)
{
    if (error.isBusUnreachable())
        return error.what();
    return std::string("The system’s service manager refused: ") + error.what();
}

}

struct SystemdServiceManager::Shared {
    std::shared_ptr<SystemdUnits> units;
    std::string socketUnit;
    std::string serviceUnit;
    // systemd keeps no record of a refused authorisation, so the pending approval lives here.
    std::atomic<bool> approvalPending {false};
    std::atomic<bool> promptRunning {false};

    // Enabling makes the link persistent, and starting makes the socket listen now. A throw from
    // either call skips the reset, so a pending approval stays pending.
    void enableAndStart(bool interactive)
    {
        units->enableUnitFiles({socketUnit}, interactive);
        units->startUnit(socketUnit, interactive);
        approvalPending = false;
    }
};

SystemdServiceManager::SystemdServiceManager(std::shared_ptr<SystemdUnits> units, std::string unitBase, Runner runner)
    : m_shared(std::make_shared<Shared>())
    , m_runner(std::move(runner))
{
    m_shared->units = std::move(units);
    m_shared->socketUnit = unitBase + ".socket";
    m_shared->serviceUnit = unitBase + ".service";
    // The default runner detaches; the work holds its own shared_ptr to Shared.
    if (!m_runner)
        m_runner = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
}

ServiceState SystemdServiceManager::status()
{
    SystemdUnits::UnitState socket;
    SystemdUnits::UnitState service;
    try {
        socket = m_shared->units->unitState(m_shared->socketUnit);
        service = m_shared->units->unitState(m_shared->serviceUnit);
    } catch (const SystemdError& error) {
        return unavailable(describe(error));
    }

    // Order matters: a missing unit wins over a bad load state, so socket "loaded" with service
    // "not-found" gives notFound, not unavailable.
    if (socket.loadState == "not-found" || service.loadState == "not-found")
        return {ServiceStatus::notFound, {}};
    if (socket.loadState == "masked" || service.loadState == "masked")
        return unavailable("The card reader service is masked on this computer.");
    if (socket.loadState != "loaded" || service.loadState != "loaded")
        return unavailable("The card reader service could not be loaded (" + socket.loadState + ", "
                           + service.loadState + ").");
    // A socket that was just started may still be activating; it listens a moment later.
    if (socket.activeState == "active" || socket.activeState == "activating" || socket.activeState == "reloading") {
        // An active socket shows that approval was given, so the pending flag is cleared.
        m_shared->approvalPending = false;
        return {ServiceStatus::enabled, {}};
    }
    if (m_shared->approvalPending)
        return {ServiceStatus::requiresApproval, {}};
    return {ServiceStatus::notRegistered, {}};
}

void SystemdServiceManager::registerService()
{
    ServiceState state = status();
    // Nothing to register when the units are missing; status() goes on saying so.
    if (state.status == ServiceStatus::enabled || state.status == ServiceStatus::notFound)
        return;
    if (state.status == ServiceStatus::unavailable)
        throw ServiceManagerError(state.reason);

    try {
        m_shared->enableAndStart(false);
    } catch (const SystemdError& error) {
        // Only this error name means the user must approve. Any other error is logged and rethrown
        // as ServiceManagerError.
        if (error.name() == kInteractiveAuthorizationRequired) {
            m_shared->approvalPending = true;
            return;
        }
        logger().error(std::string("registering the helper failed: ") + error.what());
        throw ServiceManagerError(describe(error));
    }
}

void SystemdServiceManager::unregisterService()
{
    // Cleared first, so even a failed unregister no longer reports requiresApproval.
    m_shared->approvalPending = false;
    try {
        // The socket first, so that nothing activates the service again while it stops.
        m_shared->units->stopUnit(m_shared->socketUnit, false);
        m_shared->units->stopUnit(m_shared->serviceUnit, false);
        // Only the socket is disabled, matching enableAndStart, which enables only the socket.
        m_shared->units->disableUnitFiles({m_shared->socketUnit}, false);
    } catch (const SystemdError& error) {
        logger().error(std::string("unregistering the helper failed: ") + error.what());
        throw ServiceManagerError(describe(error));
    }
}

void SystemdServiceManager::openApprovalPrompt()
{
    // One prompt at a time: a second click must not stack authorisation dialogs.
    if (m_shared->promptRunning.exchange(true))
        return;
    // The copied pointer keeps Shared alive for a worker that may outlive this manager.
    std::shared_ptr<Shared> shared = m_shared;
    m_runner([shared] {
        try {
            shared->enableAndStart(true);
        } catch (const SystemdError& error) {
            logger().info(std::string("the helper was not approved: ") + error.what());
        }
        // Reset after either outcome, so a later request can prompt again.
        shared->promptRunning = false;
    });
}

}
