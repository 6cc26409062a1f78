#pragma once

#include "Device/HelperConnection.hpp"

#include <ServiceManager/ServiceManager.hpp>

#include <exception>
#include <memory>
#include <string>

namespace tarnwick {

/// Owns the disk helper: its registration with the service manager, the version check after launch, the
/// restart after a connection failure, and the one connection. Calls block; the app model runs the slow ones
/// (reconcileAfterUpdate, restartHelper, unmount) off the GUI thread.
class HelperClient {
public:
    struct HelperState {
        enum class Kind { unavailable, notRegistered, requiresApproval, enabled, notFound };
        Kind kind = Kind::notRegistered;
        /// The reason shown to the user; only for `unavailable`.
        std::string reason;

        static HelperState unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
        bool operator==(const HelperState&) const = default;
    };

    /// `handshakeLimit` is how long reconcileAfterUpdate waits for the helper's version.
    HelperClient(std::shared_ptr<ServiceManager> service, std::shared_ptr<HelperConnection> connection,
        std::chrono::milliseconds handshakeLimit = std::chrono::seconds(5));

    /// Registers the helper unless it is already enabled, then reports the state.
    HelperState registerHelper();
    /// The present state, without registering.
    HelperState currentState();
    /// Once per launch: a registered helper of another version is told to quit; one that does not answer
    /// within 5 s is restarted. Nothing is registered here.
    void reconcileAfterUpdate();
    /// Drops the connection and asks the helper to quit, so that the next connection starts it anew; when it
    /// does not answer, unregisters (errors ignored) and registers again.
    HelperState restartHelper();
    void unmount(const std::string& bsdName);

    /// True when an error means the helper could not be reached.
    static bool isConnectionFailure(const std::exception& error);

    HelperConnection& connection() { return *m_connection; }
    ServiceManager& serviceManager() { return *m_service; }

private:
    HelperState mapped(const ServiceState& state) const;

    std::shared_ptr<ServiceManager> m_service;
    std::shared_ptr<HelperConnection> m_connection;
    std::chrono::milliseconds m_handshakeLimit;
};

}
