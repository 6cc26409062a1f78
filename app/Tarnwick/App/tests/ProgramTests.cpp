#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace program_tests {

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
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
    ProgramRun result = run(environment() + "TARNWICK_TEST_QUIT_AFTER_MS=500 xvfb-run -a " + program());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("main window shown, quitting from the menu"), std::string::npos) << result.output;
    // Quitting waits for the scan database, which it makes if nothing did before.
    EXPECT_TRUE(fs::exists(m_home / "data/Tarnwick/Scans.sqlite"));
}

}

}  // namespace program_tests
