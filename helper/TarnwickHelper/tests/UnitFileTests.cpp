#include <HelperProtocol/TarnwickIDs.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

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
    EXPECT_NE(service.find("Description=Tarnwick Reader\n"), std::string::npos);
    EXPECT_NE(service.find("User=root"), std::string::npos);
    EXPECT_NE(service.find("--trusted-client /"), std::string::npos);
    // Unmounts must reach the host's mount table.
    for (const char* option : {"PrivateMounts", "ProtectSystem", "ProtectHome", "PrivateDevices", "MountFlags"})
        EXPECT_EQ(service.find(option), std::string::npos) << option;
    EXPECT_NE(socket.find("ListenStream=/run/tarnwick/helper.sock"), std::string::npos);
    // The helper refuses requests whose sender it cannot see.
    EXPECT_NE(socket.find("PassCredentials=yes"), std::string::npos);
}

TEST(UnitFileTest, PolicyLetsTheActiveUserReadAndAsksAnAdminOtherwise)
{
    auto policy = readText(TARNWICK_HELPER_POLKIT_POLICY);
    std::smatch action;
    ASSERT_TRUE(std::regex_search(policy, action, std::regex("<action id=\"([^\"]+)\">([\\s\\S]*?)</action>")));
    EXPECT_EQ(action[1].str(), tarnwick::TarnwickIDs::readDisksAction);
    auto body = action[2].str();
    EXPECT_NE(body.find("<allow_active>yes</allow_active>"), std::string::npos);
    EXPECT_NE(body.find("<allow_inactive>auth_admin</allow_inactive>"), std::string::npos);
    EXPECT_NE(body.find("<allow_any>auth_admin</allow_any>"), std::string::npos);
    if (::access("/usr/bin/xmllint", X_OK) == 0) {
        std::string command = "xmllint --noout '" + std::string(TARNWICK_HELPER_POLKIT_POLICY) + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST(UnitFileTest, SystemdAnalyzeVerifyPasses)
{
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0 && ::access("/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    // Verify a copy whose command points at the program as built, since the installed path may not exist yet.
    auto folder = fs::temp_directory_path() / ("helper-units-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto service = readText(fs::path(TARNWICK_HELPER_UNIT_DIR) / "app.tarnwick.helper.service");
    service = std::regex_replace(service, std::regex("ExecStart=\\S+"),
        "ExecStart=" + (fs::path(TARNWICK_BIN_DIR) / "tarnwick-helper").string());
    std::ofstream(folder / "app.tarnwick.helper.service") << service;
    fs::copy_file(fs::path(TARNWICK_HELPER_UNIT_DIR) / "app.tarnwick.helper.socket",
        folder / "app.tarnwick.helper.socket", fs::copy_options::overwrite_existing);

    std::string command = "cd '" + folder.string() + "' && systemd-analyze verify --man=no "
        + "app.tarnwick.helper.socket app.tarnwick.helper.service 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    int status = ::pclose(pipe);
    fs::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("app.tarnwick.helper"), std::string::npos) << output;
}

}
