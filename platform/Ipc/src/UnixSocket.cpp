/*
 * Creates, listens on, connects and accepts AF_UNIX stream sockets, each descriptor close-on-exec
 * and held by a UniqueFd that is invalid on any failure, with errno left as the failing call set
 * it.
 */
#include "Ipc/UnixSocket.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::Ipc {

// Closes the descriptor held before taking the new one; reset() with no argument only closes.
void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace {

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path must keep room for its terminating zero, which the memset leaves; an empty path is
    // refused as well, both with ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

UniqueFd streamSocketFor(const std::string& path, sockaddr_un& address)
{
    if (!makeAddress(path, address))
        return {};
    // The socket is made only after the address checks out, so a bad path costs no descriptor.
    return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

}

UniqueFd listenUnix(const std::string& path, int backlog)
{
    sockaddr_un address;
    UniqueFd fd = streamSocketFor(path, address);
    if (!fd)
        return {};
    // Only a leftover socket is replaced, never a regular file someone put there.
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    if (::listen(fd.get(), backlog) != 0)
        return {};
    return fd;
}

UniqueFd connectUnix(const std::string& path)
{
    sockaddr_un address;
    UniqueFd fd = streamSocketFor(path, address);
    if (!fd)
        return {};
    while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINTR)
            return {};
    }
    return fd;
}

UniqueFd acceptConnection(int listenFd)
{
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return UniqueFd(fd);
        if (errno != EINTR)
            return {};
    }
}

}
