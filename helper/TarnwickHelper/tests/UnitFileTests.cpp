/*
 * Checks the helper's systemd service and socket units and its polkit policy, first as text and
 * then, when systemd-analyze or xmllint is installed, through those tools. The unit folder, binary
 * folder and policy path come from the TARNWICK_HELPER_UNIT_DIR, TARNWICK_BIN_DIR and
 * TARNWICK_HELPER_POLKIT_POLICY macros. The systemd-analyze tests work on UnitCopies, a
 * per-process copy of the units whose ExecStart names the built program, and skip when the tool is
 * absent.
 */
#include <HelperProtocol/TarnwickIDs.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace unit_file_tests {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string, so every EXPECT_NE search on it fails
// instead of the test stopping.
std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(UnitFileTest, UnitsNameTheReaderAndKeepHostMounts)
{
    auto service = readText(fs::path(TARNWICK_HELPER_UNIT_DIR) / "app.tarnwick.helper.service");
    auto socket = readText(fs::path(TARNWICK_HELPER_UNIT_DIR) / "app.tarnwick.helper.socket");
    // Each check is a plain substring search, so a match anywhere in the file counts, even inside
    // a comment; the newline here means a longer description does not pass.
    EXPECT_NE(service.find("Description=Tarnwick Reader\n"), std::string::npos);
    EXPECT_NE(service.find("User=root"), std::string::npos);
    EXPECT_NE(service.find("--trusted-client /"), std::string::npos);
    // Unmounts must reach the host's mount table, and disks must stay openable: nothing that gives the
    // service a mount namespace of its own or a device allow-list.
    for (const char* option : {"PrivateMounts", "ProtectSystem", "ProtectHome", "PrivateDevices", "MountFlags",
             "PrivateTmp", "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs",
             "ProtectControlGroups", "ProtectClock", "ReadOnlyPaths", "InaccessiblePaths", "TemporaryFileSystem",
             "BindPaths", "DeviceAllow"})
        EXPECT_EQ(service.find(option), std::string::npos) << option;
    // Bounded, and without the rights it has no use for; unmounting keeps CAP_SYS_ADMIN.
    for (const char* line : {"NoNewPrivileges=yes", "TasksMax=", "LimitNOFILE=", "CapabilityBoundingSet=CAP_SYS_ADMIN "})
        EXPECT_NE(service.find(line), std::string::npos) << line;
    EXPECT_NE(socket.find("ListenStream=/run/tarnwick/helper.sock"), std::string::npos);
    // The helper refuses requests whose sender it cannot see.
    EXPECT_NE(socket.find("PassCredentials=yes"), std::string::npos);
}

bool hasSystemdAnalyze()
{
    // Only these two fixed locations count, while UnitCopies::run finds the tool through the
    // shell's PATH.
    return ::access("/usr/bin/systemd-analyze", X_OK) == 0 || ::access("/bin/systemd-analyze", X_OK) == 0;
}

// The units in a folder of their own, the command pointing at the program as built, since the installed path
// may not exist yet.
struct UnitCopies {
    // Named by process id so that test processes running at once do not share a folder; two
    // UnitCopies in one process would share it.
    fs::path folder = fs::temp_directory_path() / ("helper-units-" + std::to_string(::getpid()));
    UnitCopies()
    {
        fs::create_directories(folder);
        auto service = readText(fs::path(TARNWICK_HELPER_UNIT_DIR) / "app.tarnwick.helper.service");
        // \S+ stops at the first blank, so only the program path is replaced and any arguments
        // stay: "ExecStart=/a/b --flag" becomes "ExecStart=<bin dir>/tarnwick-helper --flag".
        service = std::regex_replace(service, std::regex("ExecStart=\\S+"),
            "ExecStart=" + (fs::path(TARNWICK_BIN_DIR) / "tarnwick-helper").string());
        std::ofstream(folder / "app.tarnwick.helper.service") << service;
        fs::copy_file(fs::path(TARNWICK_HELPER_UNIT_DIR) / "app.tarnwick.helper.socket",
            folder / "app.tarnwick.helper.socket", fs::copy_options::overwrite_existing);
    }
    ~UnitCopies()
    {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing when removal fails.
        fs::remove_all(folder, error);
    }

    // The command's exit status and its output.
    std::pair<int, std::string> run(const std::string& arguments) const
    {
        // Runs inside the folder so the unit names passed as arguments resolve to the copies;
        // stderr is merged into the captured output.
        std::string command = "cd '" + folder.string() + "' && systemd-analyze " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return {-1, "cannot run systemd-analyze"};
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        // pclose gives the wait status, which is 0 only for a normal exit with status 0, the one
        // value callers accept.
        return {::pclose(pipe), output};
    }
};

TEST(UnitFileTest, SystemdAnalyzeVerifyPasses)
{
    if (!hasSystemdAnalyze())
        GTEST_SKIP() << "systemd-analyze is not installed";
    UnitCopies units;
    auto [status, output] = units.run("verify --man=no app.tarnwick.helper.socket app.tarnwick.helper.service");
    EXPECT_EQ(status, 0) << output;
    // A warning that names either unit fails the test even when the tool exits 0.
    EXPECT_EQ(output.find("app.tarnwick.helper"), std::string::npos) << output;
}

TEST(UnitFileTest, SystemdAnalyzeSecurityRatesTheServiceBetterThanUnhardened)
{
    if (!hasSystemdAnalyze())
        GTEST_SKIP() << "systemd-analyze is not installed";
    UnitCopies units;
    // Exposure 0 (safest) to 100; a service without any hardening rates 96, this one 57 when written.
    auto [status, output] = units.run("security --offline=true --threshold=60 app.tarnwick.helper.service");
    // With --threshold the tool exits non-zero when the exposure is above 60, so status 0 means
    // the service rates 60 or less.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Overall exposure level"), std::string::npos) << output;
}

TEST(UnitFileTest, PolicyLetsTheActiveUserReadAndAsksAnAdminOtherwise)
{
    auto policy = readText(TARNWICK_HELPER_POLKIT_POLICY);
    std::smatch action;
    // Only the first action is taken; the lazy [\s\S]*? ends its body at the first </action>, so
    // the checks below see that action's defaults alone.
    ASSERT_TRUE(std::regex_search(policy, action, std::regex("<action id=\"([^\"]+)\">([\\s\\S]*?)</action>")));
    EXPECT_EQ(action[1].str(), tarnwick::TarnwickIDs::readDisksAction);
    auto body = action[2].str();
    EXPECT_NE(body.find("<allow_active>yes</allow_active>"), std::string::npos);
    EXPECT_NE(body.find("<allow_inactive>auth_admin</allow_inactive>"), std::string::npos);
    EXPECT_NE(body.find("<allow_any>auth_admin</allow_any>"), std::string::npos);
    // Well-formedness is checked only where xmllint sits at /usr/bin; elsewhere this part is
    // skipped silently.
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        std::string command = "xmllint --noout '" + std::string(TARNWICK_HELPER_POLKIT_POLICY) + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

}

} // namespace unit_file_tests
