/*
 * Runs the built tarnwick-helper as a child process for tests and talks to it. The constructor
 * turns a Config into command-line flags, spawns the program with stderr going to a log in the
 * given folder, and counts it as started once that log says "listening on". waitForLog and
 * waitForExit poll every 5 ms for up to 60 seconds and set m_exited once they reap the child,
 * which tells the destructor not to kill it. call turns the connection's callbacks into one
 * blocking result.
 */
#include "TarnwickHelperTestSupport/HelperProcess.hpp"

#include <PeerIdentity/PeerIdentity.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;

namespace {
// Bounds that only keep a broken run from hanging; nothing waits this long when things work.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(5);
}

fs::path scratchFolder(const std::string& name)
{
    // Atomic so that threads asking at once still get different numbers, e.g. tarnwick-4711-0-run,
    // then tarnwick-4711-1-run.
    static std::atomic<int> counter{0};
    return fs::temp_directory_path()
        / ("tarnwick-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
}

ScratchFolder::ScratchFolder(const std::string& name) : m_path(scratchFolder(name))
{
    fs::create_directories(m_path);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    fs::remove_all(m_path, error);
}

std::string HelperProcess::selfExecutable()
{
    // The Linux /proc link to this running binary, which defaultConfig names as the trusted
    // client.
    return fs::read_symlink("/proc/self/exe").string();
}

HelperProcess::Config HelperProcess::defaultConfig()
{
    // In Config order: the built helper, this binary as trusted client, no device or sysfs root,
    // this effective uid as the allowed user, no idle timeout.
    return Config{fs::path(TARNWICK_BIN_DIR) / "tarnwick-helper", selfExecutable(), {}, {}, ::geteuid(), {}};
}

std::optional<std::string> untrustedBuildFolder()
{
    return PeerIdentity::untrustedReason(HelperProcess::selfExecutable(), ::geteuid());
}

HelperProcess::HelperProcess(const fs::path& folder, Config config) : m_folder(folder)
{
    fs::create_directories(m_folder);
    m_socketPath = (m_folder / "helper.sock").string();
    m_logPath = m_folder / "helper.log";

    std::vector<std::string> arguments{config.program.string(), "--listen", m_socketPath};
    if (!config.trustedClient.empty())
        arguments.insert(arguments.end(), {"--trusted-client", config.trustedClient});
    if (!config.deviceRoot.empty())
        arguments.insert(arguments.end(), {"--device-root", config.deviceRoot.string()});
    if (!config.sysfsRoot.empty())
        arguments.insert(arguments.end(), {"--sysfs-root", config.sysfsRoot.string()});
    if (config.allowUid)
        arguments.insert(arguments.end(), {"--allow-uid", std::to_string(*config.allowUid)});
    if (config.idleTimeoutSeconds)
        arguments.insert(arguments.end(), {"--idle-timeout", std::to_string(*config.idleTimeoutSeconds)});
    // argv points into the strings of arguments, which must not change or go away before
    // posix_spawn has used them.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC clears a log left by an earlier run in the same folder, so waitForLog cannot match
    // old text.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // argv[0] is taken as a path as given, without a PATH search.
    int result = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // On a failed spawn started() stays false.
    if (result != 0)
        return;
    m_started = waitForLog("listening on");
}

HelperProcess::~HelperProcess()
{
    // A child already reaped is not signalled, since its pid may belong to another process by now;
    // otherwise it is killed and reaped so no zombie stays.
    if (m_pid > 0 && !m_exited) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::optional<int> HelperProcess::waitForExit()
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exited = true;
            // A signal death maps to 128 plus the signal number, as shells report it: SIGKILL (9)
            // gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(kPoll);
    }
    return std::nullopt;
}

std::string HelperProcess::log() const
{
    // Rereads the whole file on each call; a missing file gives an empty string.
    std::ifstream file(m_logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool HelperProcess::waitForLog(const std::string& text, int occurrences)
{
    auto logHasIt = [&] {
        std::string current = log();
        int found = 0;
        // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
        for (auto at = current.find(text); at != std::string::npos; at = current.find(text, at + 1)) {
            if (++found >= occurrences)
                return true;
        }
        return false;
    };
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (logHasIt())
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            // The helper may have written the text just before it ended, so the log is checked
            // once more after reaping.
            return logHasIt();
        }
        std::this_thread::sleep_for(kPoll);
    }
    return false;
}

std::shared_ptr<Ipc::ClientConnection> HelperProcess::connect() const
{
    return Ipc::ClientConnection::open(m_socketPath);
}

CallResult call(Ipc::ClientConnection& connection, const std::string& method, nlohmann::json arguments)
{
    // Shared so that a callback firing after the wait timed out still finds a live promise.
    auto promise = std::make_shared<std::promise<CallResult>>();
    auto future = promise->get_future();
    connection.send(
        method, std::move(arguments), [promise](Ipc::Reply&& reply) { promise->set_value(std::move(reply)); },
        [promise](const Ipc::ErrorInfo& error) { promise->set_value(error); });
    if (future.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << method << " got no answer";
        // On timeout the test is marked failed but goes on, with an ErrorInfo from "test" saying
        // "no answer" as the result.
        return Ipc::ErrorInfo{"test", 0, "no answer", std::nullopt};
    }
    return future.get();
}

}
