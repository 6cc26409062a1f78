/*
 * Runs the built program as a child with a home folder of its own and checks three things. Without
 * a display it fails with a message. Under Xvfb it shows its window and quits from the menu when
 * TARNWICK_TEST_QUIT_AFTER_MS asks. SIGTERM, SIGINT and SIGHUP each end it with status 0 after the
 * menu's clean-up, judged by a scan database that exists and a Quick Look cache that is gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace program_tests {

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    // Stays -1 when popen fails or the child does not exit normally, for example when a signal
    // ends it.
    int exitCode = -1;
    std::string output;
};

ProgramRun run(const std::string& command)
{
    ProgramRun result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    // Reads in 512-byte pieces; a longer line arrives over several calls and is appended whole.
    while (std::fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class ProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_home = fs::temp_directory_path() / ("tarnwick-program-" + std::to_string(::getpid()));
        fs::create_directories(m_home);
    }
    void TearDown() override { fs::remove_all(m_home); }

    /// The program's environment: a home of its own, nothing from the desktop it was started on.
    std::string environment() const
    {
        const std::string home = m_home.string();
        // Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM the program's display check fails,
        // so a test that needs a display must supply one after this prefix.
        return "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME='" + home + "' XDG_CONFIG_HOME='" + home
            + "/config' XDG_DATA_HOME='" + home + "/data' XDG_CACHE_HOME='" + home + "/cache' ";
    }

    std::string program() const { return std::string(TARNWICK_BIN_DIR) + "/tarnwick"; }

    fs::path m_home;
};

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndFails)
{
    ProgramRun result = run(environment() + program());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("no graphical display"), std::string::npos) << result.output;
}

TEST_F(ProgramTest, OpensTheMainWindowOnXvfbAndQuitsFromTheMenu)
{
    if (::access("/usr/bin/xvfb-run", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run is not installed";
    // xvfb-run -a picks a free server number; after 500 ms the program prints its state and
    // triggers the menu's Quit.
    ProgramRun result = run(environment() + "TARNWICK_TEST_QUIT_AFTER_MS=500 xvfb-run -a " + program());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("main window shown, quitting from the menu"), std::string::npos) << result.output;
    // Quitting waits for the scan database, which it makes if nothing did before.
    EXPECT_TRUE(fs::exists(m_home / "data/Tarnwick/Scans.sqlite"));
}

/// True once `pid` handles `signal` itself; false if it never does or ends first.
bool catchesSignal(pid_t pid, int signal)
{
    // 1200 attempts 50 ms apart give the program up to a minute to install its handler.
    for (int attempt = 0; attempt < 1200; ++attempt) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0)
                continue;
            // SigCgt is a hex mask with bit signal - 1 set for each caught signal: SIGTERM is 15,
            // so it is bit 14, 0x4000.
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            if (caught & (1ULL << (signal - 1)))
                return true;
        }
        int exitStatus = 0;
        if (::waitpid(pid, &exitStatus, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(ProgramTest, EndSignalsQuitTheWayTheMenuDoes)
{
    // Each round plants a Quick Look copy and removes the database, so every signal must redo the
    // clean-up on its own.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const fs::path quickLook = m_home / "cache/Tarnwick/QuickLook";
        fs::create_directories(quickLook);
        std::ofstream(quickLook / "copy.jpg") << "bytes";
        fs::remove(m_home / "data/Tarnwick/Scans.sqlite");

        const std::string home = m_home.string();
        // posix_spawn does not search PATH, hence env's full path; the offscreen platform passes
        // the display check through QT_QPA_PLATFORM.
        std::vector<std::string> arguments {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
            "QT_QPA_PLATFORM=offscreen", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
            "XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache", program()};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), ::environ), 0);

        // A signal sent before the handler exists would take its default action; a program that
        // never catches it is killed instead.
        const bool caught = catchesSignal(pid, signal);
        ::kill(pid, caught ? signal : SIGKILL);
        int status = 0;
        // The child is reaped before the asserts, so a failed assert does not leave it behind.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(caught) << "the program never took the signal over";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        // The quit road ran: the scan database was made and waited for, the Quick Look copies went.
        EXPECT_TRUE(fs::exists(m_home / "data/Tarnwick/Scans.sqlite"));
        EXPECT_FALSE(fs::exists(quickLook));
    }
}

}

}  // namespace program_tests
