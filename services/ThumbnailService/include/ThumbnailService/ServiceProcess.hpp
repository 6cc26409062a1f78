#pragma once

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace tarnwick {

/// A started thumbnail service: the child process and our end of its socket. Stopping, or destroying, closes
/// the socket, kills the child and reaps it, so no zombie is left whatever the child did.
class ServiceProcess {
public:
    /// Starts the program with the other end of a fresh socket pair as its fd 3, no other descriptor of ours,
    /// and "--parent PID" naming us; nothing when the socket or the process cannot be made (a missing program
    /// included).
    static std::optional<ServiceProcess> start(const std::filesystem::path& program);
    /// The override variable's path when that is set, else programBeside our own executable; never searched
    /// for on PATH. Empty when our own executable cannot be found.
    static std::filesystem::path programPath(const char* overrideVariable, const char* name);
    /// The program beside `executable` (a build folder), else in the libexec folder beside its bin folder (an
    /// installed tree); the one beside it when neither exists.
    static std::filesystem::path programBeside(const std::filesystem::path& executable, const char* name);

    ServiceProcess(ServiceProcess&& other) noexcept;
    ServiceProcess& operator=(ServiceProcess&& other) noexcept;
    ~ServiceProcess();

    int socket() const { return m_socket; }
    pid_t pid() const { return m_pid; }
    /// True once the program has ended; reaps it, so that stop() never signals a recycled process id.
    bool hasEnded();
    void stop();

private:
    ServiceProcess(pid_t pid, int socket) : m_pid(pid), m_socket(socket) {}
    pid_t m_pid = -1;
    int m_socket = -1;
};

} // namespace tarnwick
