/*
 * Starts the thumbnail service as a child process joined by a Unix socket pair, and owns that
 * child's pid and the parent's end of the socket. start spawns the program with the child's end on
 * fd 3 and every higher descriptor closed. It also passes a --parent argument carrying this
 * process's pid and an environment that turns on glibc malloc's huge-page tunable. programPath and
 * programBeside choose which executable to spawn. The move operations hand ownership over by
 * leaving -1 behind, so stop, called by the destructor and by move assignment, closes the socket
 * and kills and reaps the child at most once.
 */
#include "ThumbnailService/ServiceProcess.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX makes environ available only through this declaration; serviceEnvironment copies every
// entry from it.
extern char** environ;

namespace tarnwick {
namespace {

// The descriptor number on which the child finds its end of the pair, matching the service's
// default --fd of 3.
constexpr int kServiceSocket = 3;

/// Our environment, with the worker's allocator told to back its large blocks with transparent huge pages
/// where the system grants them on request. A decoder's picture is tens of megabytes, fresh for each job, and
/// faulting that in 4 KiB pages cost as much again as the decode itself.
std::vector<std::string> serviceEnvironment()
{
    constexpr std::string_view kTunables = "GLIBC_TUNABLES=";
    constexpr std::string_view kHugePages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> entries;
    bool tunablesSet = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        // An existing variable gets the setting appended, after a ':' when it already holds
        // tunables. For example, "GLIBC_TUNABLES=a=1" becomes
        // "GLIBC_TUNABLES=a=1:glibc.malloc.hugetlb=1", and a bare "GLIBC_TUNABLES=" gets the
        // setting alone.
        if (text.starts_with(kTunables)) {
            tunablesSet = true;
            // Somebody's own choice of the setting stands.
            if (text.find("glibc.malloc.hugetlb=") == std::string::npos)
                text += (text.size() > kTunables.size() ? ":" : "") + std::string(kHugePages);
        }
        entries.push_back(std::move(text));
    }
    if (!tunablesSet)
        entries.push_back(std::string(kTunables) + std::string(kHugePages));
    return entries;
}

} // namespace

std::optional<ServiceProcess> ServiceProcess::start(const std::filesystem::path& program)
{
    int ends[2] = {-1, -1};
    // Both ends start close-on-exec so that neither leaks into other programs; dup2 onto fd 3
    // gives the child a copy without the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::nullopt;
    int childEnd = ends[1];
    // dup2 onto itself would leave close-on-exec set; move it out of the way first.
    if (childEnd == kServiceSocket) {
        // The lowest free descriptor from 4 up, still close-on-exec; -1 on failure, which the
        // check after spawning catches.
        childEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kServiceSocket + 1);
        ::close(ends[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kServiceSocket);
    // Closes fd 4 and above in the child, so it inherits stdio and the socket on fd 3.
    posix_spawn_file_actions_addclosefrom_np(&actions, kServiceSocket + 1);
    const std::string path = program.string();
    std::string parentFlag = "--parent";
    std::string parent = std::to_string(::getpid());
    // These strings and the environment below must stay alive until posix_spawn returns;
    // posix_spawn takes non-const char pointers, hence the cast.
    char* arguments[] = {const_cast<char*>(path.c_str()), parentFlag.data(), parent.data(), nullptr};
    std::vector<std::string> environment = serviceEnvironment();
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno.
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, environmentPointers.data());
    // The parent drops its copy of the child's end, so the child's exit is seen as end of file on
    // ends[0].
    posix_spawn_file_actions_destroy(&actions);
    ::close(childEnd);
    // A child that was spawned is reaped before giving up, so no zombie is left behind.
    if (spawned != 0 || childEnd < 0) {
        if (spawned == 0)
            ::waitpid(pid, nullptr, 0);
        ::close(ends[0]);
        return std::nullopt;
    }
    return ServiceProcess(pid, ends[0]);
}

std::filesystem::path ServiceProcess::programPath(const char* overrideVariable, const char* name)
{
    // A non-empty override variable wins over any search.
    if (const char* path = std::getenv(overrideVariable); path && *path)
        return path;
    std::error_code error;
    // On Linux this link names the running executable; failure yields an empty path.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty())
        return {};
    return programBeside(executable, name);
}

std::filesystem::path ServiceProcess::programBeside(const std::filesystem::path& executable, const char* name)
{
    const std::filesystem::path beside = executable.parent_path() / name;
    // An installed tree keeps helper programs out of PATH, in libexec next to the program's bin folder.
    const std::filesystem::path installed = executable.parent_path().parent_path() / "libexec" / name;
    for (const auto& candidate : {beside, installed}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate;
    }
    // With neither present, the path beside the executable is returned and the spawn fails on it.
    return beside;
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_socket(std::exchange(other.m_socket, -1))
{
}

ServiceProcess& ServiceProcess::operator=(ServiceProcess&& other) noexcept
{
    if (this != &other) {
        // The child this object already owns is ended before the other's is taken over.
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_socket = std::exchange(other.m_socket, -1);
    }
    return *this;
}

ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::hasEnded()
{
    if (m_pid <= 0)
        return true;
    const pid_t reaped = ::waitpid(m_pid, nullptr, WNOHANG);
    // WNOHANG gives 0 while the child still runs, and EINTR also counts as still running; a reaped
    // pid or any other error counts as ended.
    if (reaped == 0 || (reaped < 0 && errno == EINTR))
        return false;
    m_pid = -1;
    return true;
}

void ServiceProcess::stop()
{
    // The socket is closed even when there is no child left to stop.
    if (m_socket >= 0)
        ::close(std::exchange(m_socket, -1));
    if (m_pid <= 0)
        return;
    // SIGKILL cannot be caught, so the blocking wait returns promptly; it is retried only when a
    // signal interrupts it.
    const pid_t pid = std::exchange(m_pid, -1);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace tarnwick
