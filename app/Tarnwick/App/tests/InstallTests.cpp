#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace install_tests {

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A packager's install: staged under DESTDIR for a prefix other than the configured one. The files that
// name installed paths must name the prefix, never the staging folder or the configured prefix.
TEST(InstallTest, LaysOutAPackageThatTrustsTheInstalledProgram)
{
    const fs::path stage = fs::temp_directory_path() / ("tarnwick-install-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup {stage};
    const std::string prefix = "/opt/tarnwick-test";
    const std::string command = "DESTDIR='" + stage.string() + "' '" TARNWICK_CMAKE_COMMAND "' --install '"
        TARNWICK_BUILD_DIR "' --prefix " + prefix + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path root = stage / prefix.substr(1);

    for (const char* file : {"bin/tarnwick", "libexec/tarnwick-helper", "share/tarnwick/Tarnwick_Tarnwick.rcc",
             "lib/systemd/system/app.tarnwick.helper.socket", "lib/systemd/system/app.tarnwick.helper.service",
             "share/applications/app.tarnwick.Tarnwick.desktop",
             "share/icons/hicolor/scalable/apps/app.tarnwick.Tarnwick.svg",
             "share/icons/hicolor/512x512/apps/app.tarnwick.Tarnwick.png",
             "share/polkit-1/actions/app.tarnwick.helper.policy"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    struct stat program {};
    ASSERT_EQ(::stat((root / "bin/tarnwick").c_str(), &program), 0);
    EXPECT_EQ(program.st_mode & 0777, 0755u) << "the helper refuses a program others can write";

    const std::string service = readText(root / "lib/systemd/system/app.tarnwick.helper.service");
    EXPECT_NE(service.find("ExecStart=" + prefix + "/libexec/tarnwick-helper --trusted-client " + prefix
                  + "/bin/tarnwick\n"),
        std::string::npos)
        << service;
    EXPECT_NE(readText(root / "lib/systemd/system/app.tarnwick.helper.socket").find("ListenStream=/run/tarnwick/"),
        std::string::npos);
    const std::string desktop = readText(root / "share/applications/app.tarnwick.Tarnwick.desktop");
    EXPECT_NE(desktop.find("Exec=" + prefix + "/bin/tarnwick\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Icon=app.tarnwick.Tarnwick\n"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        const bool binary = extension == ".rcc" || extension == ".png" || entry.path().filename() == "tarnwick"
            || entry.path().filename() == "tarnwick-helper";
        if (entry.is_regular_file() && !binary)
            EXPECT_EQ(readText(entry.path()).find(stage.string()), std::string::npos) << entry.path();
    }
}

}

}  // namespace install_tests
