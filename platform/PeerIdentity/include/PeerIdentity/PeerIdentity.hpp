#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnwick::PeerIdentity {

struct Credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// The kernel's record of who is on the other end of a connected AF_UNIX socket (SO_PEERCRED).
std::optional<Credentials> peerCredentials(int fd);

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const std::string& path);

/// When the process started, in clock ticks after boot (the kernel's own record); together with the pid it
/// names one process even after the pid is reused. Nothing when the process is gone.
std::optional<std::uint64_t> processStartTime(pid_t pid);

/// Why a file cannot be trusted: it and every folder above it must be owned by root (or by `owner`, the
/// helper's own user, which gains nothing by trusting its own files) and not writable by group or others;
/// a folder owned by root with the sticky bit (such as /tmp) passes, as nobody else can rename what it
/// holds. Nothing when it can be trusted.
std::optional<std::string> untrustedReason(const std::string& path, uid_t owner);

enum class Verdict {
    accepted,
    noTrustedClient,     // none configured, so nobody is served
    untrustedClientFile, // the configured file fails the ownership checks
    noPeerCredentials,
    otherExecutable,     // the peer runs some other program
    deletedExecutable,   // the peer runs a file that has since been deleted or replaced
};

std::string_view describe(Verdict verdict);

/// The helper's gate: a peer is served only when it runs the one trusted client executable.
class ClientGate {
public:
    /// `trustedClient` empty means none is configured. `owner` is the user besides root whose files count as
    /// trusted; the helper passes its own effective user.
    explicit ClientGate(std::string trustedClient, uid_t owner);

    bool hasTrustedClient() const { return !m_trustedClient.empty(); }
    const std::string& trustedClient() const { return m_trustedClient; }

    Verdict check(int connectedFd) const;

    /// The same check for a process id, for peers known by other means.
    Verdict checkProcess(pid_t pid) const;

private:
    std::string m_trustedClient;
    uid_t m_owner;
};

/// The application's side: when it is installed (its own executable is owned by root and not writable by
/// others), it talks only to a helper running as root. Without that, any peer is accepted, as in a build tree.
bool requireRootHelper();
bool helperPeerAcceptable(int connectedFd, bool requireRoot);

}
