/*
 * Stages an install with DESTDIR for a prefix other than the configured one, then checks the
 * staged tree. The expected files must exist, the program's mode must be 0755, the service unit
 * and desktop entry must name the prefix, and no text file may name the staging folder.
 */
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
    // A file that cannot be opened gives an empty string, so the checks that look for a line in a
    // missing file fail.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A packager's install: staged under DESTDIR for a prefix other than the configured one. The files that
// name installed paths must name the prefix, never the staging folder or the configured prefix.
TEST(InstallTest, LaysOutAPackageThatTrustsTheInstalledProgram)
{
    // The process id keeps concurrent test processes out of each other's staging folders.
    const fs::path stage = fs::temp_directory_path() / ("tarnwick-install-" + std::to_string(::getpid()));
    // Its destructor removes the staging folder however the test ends, also when a failed ASSERT
    // returns early.
    struct Cleanup {
        fs::path folder;
        ~Cleanup() { fs::remove_all(folder); }
    } cleanup {stage};
    const std::string prefix = "/opt/tarnwick-test";
    const std::string command = "DESTDIR='" + stage.string() + "' '" TARNWICK_CMAKE_COMMAND "' --install '"
        TARNWICK_BUILD_DIR "' --prefix " + prefix + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The leading slash is dropped so that / appends the prefix. stage / "/opt/tarnwick-test"
    // would give the absolute prefix itself, while stage / "opt/tarnwick-test" lands inside the
    // stage.
    const fs::path root = stage / prefix.substr(1);
    // polkitd and systemd read their own folders only, whatever the prefix.
    const auto systemFolder = [&](const fs::path& folder) {
        // An absolute folder is staged under the stage as it stands, outside the prefix; a
        // relative one lies under the prefix.
        return folder.is_absolute() ? stage / folder.relative_path() : root / folder;
    };
    const fs::path units = systemFolder(TARNWICK_SYSTEMD_UNIT_DIR);

    for (const fs::path& file : {root / "bin/tarnwick", root / "libexec/tarnwick-helper",
             root / "libexec/tarnwick-thumbnail-service", root / "share/tarnwick/Tarnwick_Tarnwick.rcc",
             units / "app.tarnwick.helper.socket", units / "app.tarnwick.helper.service",
             root / "share/applications/app.tarnwick.Tarnwick.desktop",
             root / "share/icons/hicolor/scalable/apps/app.tarnwick.Tarnwick.svg",
             root / "share/icons/hicolor/512x512/apps/app.tarnwick.Tarnwick.png",
             systemFolder(TARNWICK_POLKIT_ACTION_DIR) / "app.tarnwick.helper.policy"})
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    struct stat program {};
    ASSERT_EQ(::stat((root / "bin/tarnwick").c_str(), &program), 0);
    // Only the permission bits are compared, so the file-type bits in st_mode do not count.
    EXPECT_EQ(program.st_mode & 0777, 0755u) << "the helper refuses a program others can write";

    const std::string service = readText(units / "app.tarnwick.helper.service");
    EXPECT_NE(service.find("ExecStart=" + prefix + "/libexec/tarnwick-helper --trusted-client " + prefix
                  + "/bin/tarnwick\n"),
        std::string::npos)
        << service;
    EXPECT_NE(readText(units / "app.tarnwick.helper.socket").find("ListenStream=/run/tarnwick/"),
        std::string::npos);
    const std::string desktop = readText(root / "share/applications/app.tarnwick.Tarnwick.desktop");
    EXPECT_NE(desktop.find("Exec=" + prefix + "/bin/tarnwick\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("Icon=app.tarnwick.Tarnwick\n"), std::string::npos);
    // Files of the binary kinds named below are skipped; every other regular file is searched as
    // text for the staging path.
    for (const auto& entry : fs::recursive_directory_iterator(stage)) {
        const auto extension = entry.path().extension();
        const bool binary = extension == ".rcc" || extension == ".png" || entry.path().filename() == "tarnwick"
            || entry.path().filename().string().starts_with("tarnwick-");
        if (entry.is_regular_file() && !binary)
            EXPECT_EQ(readText(entry.path()).find(stage.string()), std::string::npos) << entry.path();
    }
}

}

}  // namespace install_tests
