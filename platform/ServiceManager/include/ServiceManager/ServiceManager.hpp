#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick {

/// The helper daemon's registration as the service manager reports it. The raw values are fixed, so that a
/// value this program does not know stays recognisable as such.
enum class ServiceStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
    unavailable = 4,
};

struct ServiceState {
    ServiceStatus status = ServiceStatus::notRegistered;
    /// Why the service manager is unavailable, for the user; empty in every other status.
    std::string reason;

    friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

/// A refusal of the service manager; what() is a description for the user.
class ServiceManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Registers the helper daemon with the system's service manager. Every member may be called from any thread.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    /// The present registration; never throws: an unreachable service manager is `unavailable` with the reason.
    virtual ServiceState status() = 0;

    /// Registers the helper without asking the user anything. When the user's approval is needed it returns
    /// normally and status() reports `requiresApproval`; throws ServiceManagerError when registration is refused.
    virtual void registerService() = 0;

    /// Stops the helper and removes its registration; throws ServiceManagerError.
    virtual void unregisterService() = 0;

    /// Asks the user to approve the helper and returns at once; the outcome shows in a later status().
    virtual void openApprovalPrompt() = 0;
};

}
