#pragma once

#include <Ipc/Frame.hpp>
#include <PeerIdentity/PeerIdentity.hpp>
#include <PeerIdentity/UserAuthority.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarnwick {

/// Who the helper serves: a process running the trusted client executable, of a user the authority allows.
/// Both are checked when a connection arrives; every request is then checked to come from that same process,
/// still running the trusted executable.
class Admission {
public:
    Admission(PeerIdentity::ClientGate gate, std::unique_ptr<PeerIdentity::UserAuthority> authority);

    /// The client behind a new connection, or why it is refused.
    std::variant<PeerIdentity::Subject, std::string> admit(int connectedFd) const;
    /// Nothing when a request from `sender` may be served for `client`; otherwise why not.
    std::optional<std::string> recheck(const PeerIdentity::Subject& client, const Ipc::Sender& sender) const;

    bool hasTrustedClient() const { return m_gate.hasTrustedClient(); }

private:
    PeerIdentity::ClientGate m_gate;
    std::unique_ptr<PeerIdentity::UserAuthority> m_authority;
};

}
