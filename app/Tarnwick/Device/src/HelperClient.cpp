/*
 * Manages the disk helper's life through the service manager and the helper connection.
 * registerHelper and currentState translate service status into HelperState through mapped.
 * reconcileAfterUpdate handshakes once; it asks an outdated helper to quit and falls back to
 * restartHelper when the handshake fails. restartHelper tries a quit over the socket first and
 * only unregisters and registers when the helper does not answer. isConnectionFailure lets callers
 * decide whether an error means the helper was unreachable.
 */
#include "Device/HelperClient.hpp"

#include "Device/HelperClientError.hpp"

#include <HelperProtocol/TarnwickIDs.hpp>
#include <Ipc/Message.hpp>

namespace tarnwick {

HelperClient::HelperClient(std::shared_ptr<ServiceManager> service, std::shared_ptr<HelperConnection> connection,
    std::chrono::milliseconds handshakeLimit)
    : m_service(std::move(service))
    , m_connection(std::move(connection))
    , m_handshakeLimit(handshakeLimit)
{
}

HelperClient::HelperState HelperClient::mapped(const ServiceState& state) const
{
    switch (state.status) {
    case ServiceStatus::notRegistered:
        return {HelperState::Kind::notRegistered, {}};
    case ServiceStatus::enabled:
        return {HelperState::Kind::enabled, {}};
    case ServiceStatus::requiresApproval:
        return {HelperState::Kind::requiresApproval, {}};
    case ServiceStatus::notFound:
        return {HelperState::Kind::notFound, {}};
    case ServiceStatus::unavailable:
        return HelperState::unavailable(state.reason);
    }
    // Reached only for a status value outside the listed cases.
    return HelperState::unavailable("unknown status");
}

HelperClient::HelperState HelperClient::registerHelper()
{
    // An already enabled helper is not registered again; a failed registration becomes
    // `unavailable` with the error's message instead of propagating.
    if (m_service->status().status != ServiceStatus::enabled) {
        try {
            m_service->registerService();
        } catch (const std::exception& error) {
            return HelperState::unavailable(error.what());
        }
    }
    return currentState();
}

HelperClient::HelperState HelperClient::currentState()
{
    return mapped(m_service->status());
}

void HelperClient::reconcileAfterUpdate()
{
    if (m_service->status().status != ServiceStatus::enabled)
        return;
    std::string version;
    try {
        // Any failure, handshakeTimedOut after m_handshakeLimit included, leads to a restart.
        version = m_connection->handshake(m_handshakeLimit);
    } catch (const std::exception&) {
        restartHelper();
        return;
    }
    // A helper left running from before an update: it exits and the next connection starts the new program.
    if (version != TarnwickIDs::helperVersion)
        m_connection->quit();
}

HelperClient::HelperState HelperClient::restartHelper()
{
    // Dropping first makes quit connect anew rather than reuse a connection that may have failed.
    m_connection->dropConnection();
    // A helper that still answers quits, and socket activation starts the installed program for the next
    // connection: no call to the service manager, which polkit refuses a desktop user without a prompt.
    if (m_connection->quit(m_handshakeLimit))
        return registerHelper();
    // Reached when the helper said no or did not answer within m_handshakeLimit.
    try {
        m_service->unregisterService();
    } catch (const std::exception&) {
        // The registration that follows decides the state.
    }
    return registerHelper();
}

void HelperClient::unmount(const std::string& bsdName)
{
    m_connection->unmount(bsdName);
}

bool HelperClient::isConnectionFailure(const std::exception& error)
{
    // Only HelperError values can be connection failures; any other exception gives false.
    auto helperError = dynamic_cast<const HelperError*>(&error);
    if (!helperError)
        return false;
    // Of the connection's own codes only interrupted, invalid and replyInvalid count.
    if (helperError->domain() == Ipc::ConnectionErrors::domain) {
        auto code = helperError->code();
        return code == Ipc::ConnectionErrors::interrupted || code == Ipc::ConnectionErrors::invalid
            || code == Ipc::ConnectionErrors::replyInvalid;
    }
    // caseOf gives nullopt for other domains, so only noConnection and handshakeTimedOut count;
    // readTimedOut does not.
    auto clientCase = HelperClientErrors::caseOf(*helperError);
    return clientCase == HelperClientError::noConnection || clientCase == HelperClientError::handshakeTimedOut;
}

}
