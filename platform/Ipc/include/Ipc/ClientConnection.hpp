#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "Ipc/Message.hpp"

namespace tarnwick::Ipc {

/// The calling side of one socket connection: requests go out with ids, a reader thread matches replies
/// to them. Exactly one of a call's two handlers runs. When the stream ends, every pending call fails with
/// `interrupted`, a malformed reply fails them with `replyInvalid`, and the connection becomes invalid; later
/// calls fail at once with `invalid`. A connection is never reopened: callers make a new one.
class ClientConnection {
public:
    using PeerCheck = std::function<bool(int fd)>;
    using ReplyHandler = std::function<void(Reply&&)>;
    using ErrorHandler = std::function<void(const ErrorInfo&)>;

    /// A connection that failed to connect, or whose peer failed the check, starts out invalid.
    static std::shared_ptr<ClientConnection> open(const std::string& path, const PeerCheck& peerCheck = {});
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    /// Handlers run on the reader thread, or here when the connection is already invalid. A shared reply that
    /// fits `sharedInto` is copied there rather than into the reply's data; that memory must stay valid until
    /// a handler ran, the connection ended or forget() returned. The call's id, or 0 when it failed at once.
    std::int64_t send(const std::string& method, nlohmann::json arguments, ReplyHandler onReply,
        ErrorHandler onError, std::span<std::uint8_t> sharedInto = {});

    /// Gives up on a call: neither handler runs, nothing lands in its memory after this returns, and its late
    /// reply is ignored. False when it was no longer pending.
    bool forget(std::int64_t id);

    /// Runs once when the connection ends for any reason, on whichever thread ends it; at once when it
    /// already has.
    void setInvalidationHandler(std::function<void()> handler);

    /// Ends the connection; pending calls fail with `invalid`.
    void invalidate();
    bool isValid() const;

    struct State;

private:
    explicit ClientConnection(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

}
