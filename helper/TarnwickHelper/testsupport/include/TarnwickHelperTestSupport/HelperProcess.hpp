#pragma once

#include <Ipc/ClientConnection.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>

namespace tarnwick::testing {

/// The real tarnwick-helper as a child process on a socket in a temp folder.
class HelperProcess {
public:
    struct Config {
        std::filesystem::path program;
        /// Empty: start without a trusted client.
        std::string trustedClient;
        std::filesystem::path deviceRoot;
        std::filesystem::path sysfsRoot;
        /// The one user served, in place of polkit; nothing leaves the decision to polkit.
        std::optional<uid_t> allowUid;
        std::optional<int> idleTimeoutSeconds;
    };

    /// The program as built, this test binary as its one trusted client, and this test's user allowed.
    static Config defaultConfig();
    static std::string selfExecutable();

    HelperProcess(const std::filesystem::path& folder, Config config);
    ~HelperProcess();

    const std::string& socketPath() const { return m_socketPath; }
    pid_t pid() const { return m_pid; }
    bool started() const { return m_started; }

    /// The exit status once the process ended by itself; nothing when it still runs after a generous wait.
    std::optional<int> waitForExit();
    /// Everything the helper wrote to stderr so far.
    std::string log() const;
    /// Waits until the log holds `text` `occurrences` times or the helper ended.
    bool waitForLog(const std::string& text, int occurrences = 1);

    std::shared_ptr<Ipc::ClientConnection> connect() const;

private:
    std::filesystem::path m_folder;
    std::string m_socketPath;
    std::filesystem::path m_logPath;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_exited = false;
};

/// Why programs of the build folder cannot be trusted clients (its folders are writable by others); nothing
/// when they can. Tests that need a trusted client skip with this reason.
std::optional<std::string> untrustedBuildFolder();

/// A fresh folder name in the temp folder, unique within this process run.
std::filesystem::path scratchFolder(const std::string& name);

/// A scratch folder that is made at once and removed with everything in it when the owner goes, also when a
/// test fails halfway.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// One call and its outcome: the reply or the connection's error.
using CallResult = std::variant<Ipc::Reply, Ipc::ErrorInfo>;
CallResult call(Ipc::ClientConnection& connection, const std::string& method,
    nlohmann::json arguments = nlohmann::json::object());

}
