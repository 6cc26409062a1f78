/*
 * Identifies the process on the other end of a Unix socket and decides whether to serve it. On
 * each call, ClientGate takes the peer's pid from SO_PEERCRED and checks that the configured
 * client file and every folder above it pass the ownership and permission rules. It then compares
 * the device and inode of /proc/<pid>/exe with that file and rejects an image that has been
 * deleted or replaced. On the application side, a root peer is demanded only when the
 * application's own executable passes the same checks with root as the only owner.
 */
#include "PeerIdentity/PeerIdentity.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <climits>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::PeerIdentity {

std::optional<Credentials> peerCredentials(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A failed call and a reply of unexpected size both give nothing.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    // A pid of zero or less names no process, so it counts as missing credentials.
    if (credentials.pid <= 0)
        return std::nullopt;
    return Credentials{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<FileIdentity> identityOf(const std::string& path)
{
    struct stat status;
    // stat follows symlinks, so this is the identity of the final target.
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<std::uint64_t> processStartTime(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // The file is missing once the process has exited, which yields nothing.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!file || !std::getline(file, text))
        return std::nullopt;
    // The command name may hold spaces and parentheses; the fields after the last ')' are fixed.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // The first token after the last ')' is the state, field 3.
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // State is field 3, start time field 22.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field))
            return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole token must parse, so a value such as "123x" is refused.
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::optional<std::string> untrustedReason(const std::string& path, uid_t owner)
{
    std::error_code error;
    // Symlinks and ".." are resolved first, so the checks apply to the real file and its real
    // folders.
    auto canonical = std::filesystem::canonical(path, error);
    if (error)
        return path + ": " + error.message();
    struct stat status;
    if (::stat(canonical.c_str(), &status) != 0)
        return path + ": cannot stat";
    if (!S_ISREG(status.st_mode))
        return path + ": not a regular file";
    // The file and every folder above it: anyone who can write to one of them could swap the program.
    for (auto current = canonical;; current = current.parent_path()) {
        if (::stat(current.c_str(), &status) != 0)
            return current.string() + ": cannot stat";
        // The message says root even when the owner is neither root nor `owner`.
        if (status.st_uid != 0 && status.st_uid != owner)
            return current.string() + ": not owned by root";
        // The sticky exemption never applies to the file itself. A root-owned /tmp with mode 1777
        // passes, but a group-writable folder inside it fails.
        bool stickyRootFolder = current != canonical && S_ISDIR(status.st_mode) && status.st_uid == 0
            && (status.st_mode & S_ISVTX);
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) && !stickyRootFolder)
            return current.string() + ": writable by group or others";
        // "/" is its own parent, which ends the walk.
        if (current == current.root_path() || current.parent_path() == current)
            break;
    }
    return std::nullopt;
}

std::string_view describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::accepted:
        return "accepted";
    case Verdict::noTrustedClient:
        return "no trusted client configured";
    case Verdict::untrustedClientFile:
        return "trusted client file fails ownership checks";
    case Verdict::noPeerCredentials:
        return "peer credentials unavailable";
    case Verdict::otherExecutable:
        return "peer is not the trusted client";
    case Verdict::deletedExecutable:
        return "peer executable deleted or replaced";
    }
    return "unknown";
}

ClientGate::ClientGate(std::string trustedClient, uid_t owner)
    : m_trustedClient(std::move(trustedClient))
    , m_owner(owner)
{
}

Verdict ClientGate::check(int connectedFd) const
{
    if (!hasTrustedClient())
        return Verdict::noTrustedClient;
    auto credentials = peerCredentials(connectedFd);
    if (!credentials)
        return Verdict::noPeerCredentials;
    return checkProcess(credentials->pid);
}

Verdict ClientGate::checkProcess(pid_t pid) const
{
    if (!hasTrustedClient())
        return Verdict::noTrustedClient;
    // Checked on every connection: a file that became writable or changed owner stops being trusted.
    if (untrustedReason(m_trustedClient, m_owner))
        return Verdict::untrustedClientFile;
    // If the file vanished after the checks, it is treated as untrusted.
    auto trusted = identityOf(m_trustedClient);
    if (!trusted)
        return Verdict::untrustedClientFile;

    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    struct stat status;
    // This fails when the process has already exited or its exe link cannot be followed.
    if (::stat(exe.c_str(), &status) != 0)
        return Verdict::noPeerCredentials;
    // stat follows the link to the running image even after it was unlinked; a link count of 0 or the
    // kernel's " (deleted)" mark tells that the program on disk is no longer what runs.
    char target[PATH_MAX];
    // One byte is held back, and only the returned length is used, since readlink does not add a
    // NUL.
    ssize_t length = ::readlink(exe.c_str(), target, sizeof target - 1);
    bool deleted = status.st_nlink == 0;
    // When readlink fails, only the link count decides.
    if (length > 0) {
        std::string_view link(target, static_cast<std::size_t>(length));
        deleted = deleted || link.ends_with(" (deleted)");
    }
    if (deleted)
        return Verdict::deletedExecutable;
    // Matching device and inode accepts any path to the same file, but not a copy of it.
    if (FileIdentity{status.st_dev, status.st_ino} != *trusted)
        return Verdict::otherExecutable;
    return Verdict::accepted;
}

bool requireRootHelper()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return false;
    // Passing owner 0 means only a chain owned entirely by root counts as installed.
    return !untrustedReason(self.string(), 0);
}

bool helperPeerAcceptable(int connectedFd, bool requireRoot)
{
    if (!requireRoot)
        return true;
    auto credentials = peerCredentials(connectedFd);
    // Missing credentials and a non-root peer are both refused.
    return credentials && credentials->uid == 0;
}

}
