#pragma once

#include <CarveKit/ByteReader.hpp>
#include <HelperProtocol/DiskInfo.hpp>
#include <HelperProtocol/HelperError.hpp>
#include <Ipc/ClientConnection.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

namespace tarnwick {

/// The application's one connection to the disk helper, made on first need and again after it was dropped.
/// Every call blocks its caller (run them off the GUI thread) and throws HelperError: the helper's own
/// errors, connection errors, or HelperClientError cases.
class HelperConnection {
public:
    struct Timeouts {
        /// A read with no answer this long drops the connection and throws readTimedOut.
        std::chrono::milliseconds read{30'000};
        /// The same limit for open, unmount and quit, which the connection has no limit of its own for.
        std::chrono::milliseconds call{30'000};
    };

    /// `requireRootHelper`: talk only to a helper running as root (the installed application does).
    HelperConnection(std::string socketPath, bool requireRootHelper, Timeouts timeouts);
    ~HelperConnection();
    HelperConnection(const HelperConnection&) = delete;
    HelperConnection& operator=(const HelperConnection&) = delete;

    /// One read at a time across the whole process; callers wait their turn without a limit.
    Bytes readSync(std::int64_t handle, std::int64_t offset, std::int64_t length);
    /// The same for `out.size()` bytes into `out`, where a reply in the memory the helper shares lands without
    /// a copy of its own; the count that arrived.
    std::int64_t readSyncInto(std::int64_t handle, std::int64_t offset, std::span<std::uint8_t> out);

    /// The helper's version; handshakeTimedOut after `timeout`. A time-out keeps the connection.
    std::string handshake(std::chrono::milliseconds timeout);
    /// Asks the helper to quit, then drops the connection. Never throws; true when the helper said yes within
    /// `limit` (the call time-out when none is given).
    bool quit(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    OpenResult open(const std::string& bsdName);
    /// A handle and the helper process that issued it: each process numbers its handles from 1, so a
    /// handle means nothing to the helper that replaced its issuer.
    struct IssuedHandle {
        OpenResult opened;
        std::optional<pid_t> helperProcess;
    };
    IssuedHandle openIssued(const std::string& bsdName);
    /// Throws unmountRefused when the helper says no without an error.
    void unmount(const std::string& bsdName);
    /// Sends the close and returns at once; its outcome is ignored.
    void close(std::int64_t handle);
    /// The same, sent only when the connection reaches `issuer` (any helper when it is unknown): after a
    /// restart the same number may name a handle of the new helper.
    void close(std::int64_t handle, std::optional<pid_t> issuer);

    /// Takes the connection out of its slot and ends it; the next call connects anew.
    void dropConnection();

    const std::string& socketPath() const { return m_socketPath; }

    struct Outcome;

private:
    /// `process` receives the helper's process id, when the kernel tells it.
    std::shared_ptr<Ipc::ClientConnection> activeConnection(std::optional<pid_t>* process = nullptr);
    /// True when the slot holds a connection that has not ended; clears an ended one. Call under m_lock.
    bool liveConnection();
    std::shared_ptr<Outcome> send(const std::string& method, nlohmann::json arguments,
        std::optional<pid_t>* process = nullptr, std::span<std::uint8_t> sharedInto = {});
    Ipc::Reply readReply(std::int64_t handle, std::int64_t offset, std::int64_t length, std::span<std::uint8_t> into);
    Ipc::Reply await(const std::shared_ptr<Outcome>& outcome, std::chrono::milliseconds limit,
        bool dropOnTimeout, HelperError timeoutError);

    std::string m_socketPath;
    bool m_requireRootHelper;
    Timeouts m_timeouts;
    std::mutex m_lock;
    std::shared_ptr<Ipc::ClientConnection> m_connection;
    std::optional<pid_t> m_connectionProcess;
    std::mutex m_readGate;
    // Invalidation handlers outlive this object through a weak reference to it.
    std::shared_ptr<HelperConnection*> m_self;
};

/// A byte reader over an open device handle. It never closes the handle: the app model does.
class DeviceByteReader final : public ByteReader {
public:
    DeviceByteReader(const OpenResult& opened, HelperConnection& connection)
        : m_size(opened.sizeBytes)
        , m_connection(connection)
        , m_handle(opened.handle)
    {
    }

    std::int64_t size() const override { return m_size; }
    std::int64_t handle() const { return m_handle; }
    /// The whole length goes to the helper, which answers the bytes that exist and refuses more than 64 MiB.
    Bytes read(std::int64_t at, std::int64_t length) override;
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override;

private:
    std::int64_t m_size;
    HelperConnection& m_connection;
    std::int64_t m_handle;
};

}
