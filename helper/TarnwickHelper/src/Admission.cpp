#include "TarnwickHelper/Admission.hpp"

namespace tarnwick {

Admission::Admission(PeerIdentity::ClientGate gate, std::unique_ptr<PeerIdentity::UserAuthority> authority)
    : m_gate(std::move(gate))
    , m_authority(std::move(authority))
{
}

std::variant<PeerIdentity::Subject, std::string> Admission::admit(int connectedFd) const
{
    if (!m_gate.hasTrustedClient())
        return std::string(PeerIdentity::describe(PeerIdentity::Verdict::noTrustedClient));
    auto credentials = PeerIdentity::peerCredentials(connectedFd);
    if (!credentials)
        return std::string(PeerIdentity::describe(PeerIdentity::Verdict::noPeerCredentials));
    auto startTime = PeerIdentity::processStartTime(credentials->pid);
    if (!startTime)
        return std::string("peer process already gone");
    PeerIdentity::Subject subject{credentials->pid, credentials->uid, *startTime};

    // The cheap local check first, so that strangers never reach polkit.
    auto verdict = m_gate.checkProcess(subject.pid);
    if (verdict != PeerIdentity::Verdict::accepted)
        return std::string(PeerIdentity::describe(verdict));
    auto authorization = m_authority->authorize(subject);
    if (!authorization.allowed)
        return "user not authorised: " + authorization.reason;
    // The answer may have taken a while; it must still be about the same process.
    if (PeerIdentity::processStartTime(subject.pid) != subject.startTime)
        return std::string("peer process ended while being authorised");
    return subject;
}

std::optional<std::string> Admission::recheck(const PeerIdentity::Subject& client, const Ipc::Sender& sender) const
{
    // Another process holding a copy of the connection, such as a child forked before an exec.
    if (sender.pid != client.pid || sender.uid != client.uid)
        return "request sent by process " + std::to_string(sender.pid) + ", not by the client "
            + std::to_string(client.pid);
    if (PeerIdentity::processStartTime(client.pid) != client.startTime)
        return std::string("client process ended");
    auto verdict = m_gate.checkProcess(client.pid);
    if (verdict != PeerIdentity::Verdict::accepted)
        return std::string(PeerIdentity::describe(verdict));
    return std::nullopt;
}

}
