/*
 * Sends requests to the reader helper over a Unix socket and blocks each caller until a reply, a
 * connection error or a timeout arrives. Every call goes through send, which reuses or opens one
 * shared connection after checking the peer, and then await, which waits on a per-call Outcome and
 * throws failures as HelperError. m_lock guards the shared connection slot. m_self lets
 * invalidation handlers outlive the object without reaching it after destruction. Reads are
 * serialised by a gate and may copy data straight into caller memory. DeviceByteReader sits on top
 * and bounds offsets by the device size before asking the connection.
 */
#include "Device/HelperConnection.hpp"

#include "Device/HelperClientError.hpp"

#include <PeerIdentity/PeerIdentity.hpp>

#include <algorithm>
#include <condition_variable>

namespace tarnwick {

/// Where a reply or a connection error lands; only the first of them counts.
struct HelperConnection::Outcome {
    // The call, so that a caller who stops waiting can take back the memory it named.
    std::shared_ptr<Ipc::ClientConnection> connection;
    // The request id the connection returned for this call. await uses it to forget the request on
    // timeout.
    std::int64_t id = 0;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Ipc::Reply> reply;
    std::optional<Ipc::ErrorInfo> error;

    // Whichever callback fires first fills the slots and later ones are ignored, so a reply
    // arriving after a connection error cannot replace it. Waiters are notified after the lock is
    // released.
    void deliver(std::optional<Ipc::Reply> newReply, std::optional<Ipc::ErrorInfo> newError)
    {
        {
            std::lock_guard lock(mutex);
            if (reply || error)
                return;
            reply = std::move(newReply);
            error = std::move(newError);
        }
        done.notify_all();
    }
};

namespace {

// Carries over the IPC error's domain, code, message and errno unchanged.
HelperError errorFrom(const Ipc::ErrorInfo& info)
{
    return HelperError(info.domain, info.code, info.message, info.errnoValue);
}

HelperError undecodableReply()
{
    return HelperError("app.tarnwick.client.decoding", 1, "The reader service's reply could not be read.");
}

}

// m_self points at this object. Invalidation handlers hold it only weakly, so resetting it ends
// their access.
HelperConnection::HelperConnection(std::string socketPath, bool requireRootHelper, Timeouts timeouts)
    : m_socketPath(std::move(socketPath))
    , m_requireRootHelper(requireRootHelper)
    , m_timeouts(timeouts)
    , m_self(std::make_shared<HelperConnection*>(this))
{
}

HelperConnection::~HelperConnection()
{
    // Reset before dropping the connection, so a handler run during invalidation finds no owner
    // and returns.
    m_self.reset();
    dropConnection();
}

// The lock is released while opening, so a slow connect does not hold other callers. Returns null
// when the new connection is not valid, for example when the peer check rejects it. process
// receives the helper's pid when its credentials could be read.
std::shared_ptr<Ipc::ClientConnection> HelperConnection::activeConnection(std::optional<pid_t>* process)
{
    {
        std::lock_guard lock(m_lock);
        if (liveConnection()) {
            if (process)
                *process = m_connectionProcess;
            return m_connection;
        }
    }
    bool requireRoot = m_requireRootHelper;
    std::optional<pid_t> peer;
    // The peer callback records the peer's pid when credentials are readable and accepts the peer
    // only if helperPeerAcceptable agrees. requireRoot is copied so the callback does not read the
    // member.
    auto connection = Ipc::ClientConnection::open(m_socketPath, [requireRoot, &peer](int fd) {
        if (auto credentials = PeerIdentity::peerCredentials(fd))
            peer = credentials->pid;
        return PeerIdentity::helperPeerAcceptable(fd, requireRoot);
    });
    if (!connection->isValid())
        return nullptr;
    std::weak_ptr<HelperConnection*> weakSelf = m_self;
    Ipc::ClientConnection* identity = connection.get();
    // Clears only its own connection: a late end of an old one must not clear its replacement.
    connection->setInvalidationHandler([weakSelf, identity] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        std::lock_guard lock((*self)->m_lock);
        if ((*self)->m_connection.get() == identity)
            (*self)->m_connection.reset();
    });
    std::lock_guard lock(m_lock);
    // Another caller may have connected while the lock was released. Its connection is returned
    // and the new one is not stored.
    if (liveConnection()) {
        if (process)
            *process = m_connectionProcess;
        return m_connection;
    }
    // The new connection can end before the lock is taken, and storing an ended one would hand it
    // to later callers.
    if (!connection->isValid())
        return nullptr;
    m_connection = connection;
    m_connectionProcess = peer;
    if (process)
        *process = peer;
    return connection;
}

bool HelperConnection::liveConnection()
{
    // A connection that has ended fails its callers before its invalidation handler clears the slot; a call
    // made in between must not pick it up again.
    if (m_connection && !m_connection->isValid())
        m_connection.reset();
    return m_connection != nullptr;
}

// Invalidates outside the lock, so a handler run by invalidate can take m_lock itself without
// deadlocking.
void HelperConnection::dropConnection()
{
    std::shared_ptr<Ipc::ClientConnection> taken;
    {
        std::lock_guard lock(m_lock);
        taken = std::move(m_connection);
        m_connection.reset();
    }
    if (taken)
        taken->invalidate();
}

// Throws noConnection when no connection can be had. Both callbacks capture the Outcome, and the
// Outcome holds the connection, so it outlives a caller who gives up. sharedInto names caller
// memory the reply may be copied into.
std::shared_ptr<HelperConnection::Outcome> HelperConnection::send(const std::string& method, nlohmann::json arguments,
    std::optional<pid_t>* process, std::span<std::uint8_t> sharedInto)
{
    auto connection = activeConnection(process);
    if (!connection)
        throw HelperClientErrors::make(HelperClientError::noConnection);
    auto outcome = std::make_shared<Outcome>();
    outcome->connection = connection;
    outcome->id = connection->send(
        method, std::move(arguments), [outcome](Ipc::Reply&& reply) { outcome->deliver(std::move(reply), {}); },
        [outcome](const Ipc::ErrorInfo& error) { outcome->deliver({}, error); }, sharedInto);
    return outcome;
}

// Transport errors and errors carried inside the reply are both thrown as HelperError. A timeout
// forgets the request, and with dropOnTimeout also drops the connection, so the next call opens a
// fresh one.
Ipc::Reply HelperConnection::await(const std::shared_ptr<Outcome>& outcome, std::chrono::milliseconds limit,
    bool dropOnTimeout, HelperError timeoutError)
{
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, limit, [&] { return outcome->reply || outcome->error; })) {
        lock.unlock();
        // Nothing may land in the caller's memory once it has stopped waiting.
        outcome->connection->forget(outcome->id);
        if (dropOnTimeout)
            dropConnection();
        throw timeoutError;
    }
    if (outcome->error)
        throw errorFrom(*outcome->error);
    if (outcome->reply->error)
        throw errorFrom(*outcome->reply->error);
    return std::move(*outcome->reply);
}

Ipc::Reply HelperConnection::readReply(std::int64_t handle, std::int64_t offset, std::int64_t length,
    std::span<std::uint8_t> into)
{
    // Only one read per object is in flight at a time.
    std::lock_guard gate(m_readGate);
    auto outcome = send("readDisk(handle:offset:length:reply:)",
        {{"handle", handle}, {"offset", offset}, {"length", length}}, nullptr, into);
    auto reply = await(outcome, m_timeouts.read, true, HelperClientErrors::make(HelperClientError::readTimedOut));
    // Neither data nor error is a broken reply, never a read of zero bytes.
    if (!reply.data && !reply.copied)
        throw HelperClientErrors::make(HelperClientError::emptyReply);
    return reply;
}

Bytes HelperConnection::readSync(std::int64_t handle, std::int64_t offset, std::int64_t length)
{
    // Passes no buffer, so the bytes come back in data.
    return std::move(*readReply(handle, offset, length, {}).data);
}

std::int64_t HelperConnection::readSyncInto(std::int64_t handle, std::int64_t offset, std::span<std::uint8_t> out)
{
    // out is both the requested length and the shared buffer. For example, a 4096-byte span asks
    // for 4096 bytes, and copied tells how many landed there.
    auto reply = readReply(handle, offset, static_cast<std::int64_t>(out.size()), out);
    if (reply.copied)
        return static_cast<std::int64_t>(*reply.copied);
    // Through the socket: larger than the shared memory, or a helper that shares none.
    auto count = std::min(reply.data->size(), out.size());
    std::copy_n(reply.data->begin(), count, out.begin());
    return static_cast<std::int64_t>(count);
}

std::string HelperConnection::handshake(std::chrono::milliseconds timeout)
{
    // Only a string reply counts; anything else throws emptyReply. A timeout here keeps the
    // connection.
    auto outcome = send("handshake(reply:)", nlohmann::json::object());
    auto reply = await(outcome, timeout, false, HelperClientErrors::make(HelperClientError::handshakeTimedOut));
    if (!reply.value || !reply.value->is_string())
        throw HelperClientErrors::make(HelperClientError::emptyReply);
    return reply.value->get<std::string>();
}

// Returns true only when the helper answers with JSON true. Errors and timeouts give false. The
// connection is dropped in every case, so later calls reconnect.
bool HelperConnection::quit(std::optional<std::chrono::milliseconds> limit)
{
    bool answered = false;
    try {
        auto outcome = send("quit(reply:)", nlohmann::json::object());
        // Without a limit, the general call timeout applies.
        auto reply = await(outcome, limit.value_or(m_timeouts.call), false,
            HelperClientErrors::make(HelperClientError::handshakeTimedOut));
        answered = reply.value == nlohmann::json(true);
    } catch (const HelperError&) {
        // Quitting a helper that is gone or silent leaves nothing to do.
    }
    dropConnection();
    return answered;
}

OpenResult HelperConnection::open(const std::string& bsdName)
{
    return openIssued(bsdName).opened;
}

// Also reports which helper process issued the handle, so close can skip a handle from a different
// helper. A missing body throws emptyReply, and an undecodable one throws a decoding error.
HelperConnection::IssuedHandle HelperConnection::openIssued(const std::string& bsdName)
{
    std::optional<pid_t> process;
    auto outcome = send("openDisk(bsdName:reply:)", {{"bsdName", bsdName}}, &process);
    auto reply = await(outcome, m_timeouts.call, true, HelperClientErrors::make(HelperClientError::handshakeTimedOut));
    if (!reply.data)
        throw HelperClientErrors::make(HelperClientError::emptyReply);
    auto result = decodeOpenResult(std::string(reply.data->begin(), reply.data->end()));
    if (!result)
        throw undecodableReply();
    return {*result, process};
}

void HelperConnection::unmount(const std::string& bsdName)
{
    auto outcome = send("unmountDisk(bsdName:reply:)", {{"bsdName", bsdName}});
    auto reply = await(outcome, m_timeouts.call, true, HelperClientErrors::make(HelperClientError::handshakeTimedOut));
    // Only a boolean true is success; false, a missing value or any other type throws
    // unmountRefused.
    if (reply.value && reply.value->is_boolean() && reply.value->get<bool>())
        return;
    throw HelperClientErrors::make(HelperClientError::unmountRefused);
}

void HelperConnection::close(std::int64_t handle)
{
    close(handle, std::nullopt);
}

// Fire-and-forget: the reply and any error are ignored. Nothing is sent without a connection, or
// when an issuer is given and the current helper's pid differs from it or is unknown.
void HelperConnection::close(std::int64_t handle, std::optional<pid_t> issuer)
{
    std::optional<pid_t> process;
    auto connection = activeConnection(&process);
    if (!connection || (issuer && process != issuer))
        return;
    connection->send("closeDisk(handle:reply:)", {{"handle", handle}}, [](Ipc::Reply&&) { },
        [](const Ipc::ErrorInfo&) { });
}

// A negative offset throws. An offset at or past the end, or a non-positive length, returns empty
// bytes without a call. The length is not clipped to the device size here.
Bytes DeviceByteReader::read(std::int64_t at, std::int64_t length)
{
    if (at < 0)
        throw ByteReaderError::negativeOffset(at);
    if (at >= m_size || length <= 0)
        return {};
    return m_connection.readSync(m_handle, at, length);
}

// Same bounds as read, but an empty result is 0 and the bytes go into out.
std::int64_t DeviceByteReader::readInto(std::int64_t at, std::span<std::uint8_t> out)
{
    if (at < 0)
        throw ByteReaderError::negativeOffset(at);
    if (at >= m_size || out.empty())
        return 0;
    return m_connection.readSyncInto(m_handle, at, out);
}

}
