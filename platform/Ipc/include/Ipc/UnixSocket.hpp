#pragma once

#include <string>

namespace tarnwick::Ipc {

/// Owns one descriptor; closes it when destroyed.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

/// A listening AF_UNIX stream socket at `path`; a stale socket file there is replaced. Invalid on failure,
/// with errno kept.
UniqueFd listenUnix(const std::string& path, int backlog = 16);

/// A connected AF_UNIX stream socket; invalid on failure, with errno kept.
UniqueFd connectUnix(const std::string& path);

/// accept4 with close-on-exec, retried on EINTR.
UniqueFd acceptConnection(int listenFd);

}
