// The installed tree against the real services it meets on a desktop: `cmake --install` into a fresh prefix,
// polkitd on a private system bus, and the installed helper started by socket activation with the command line of
// its installed unit. All of it happens in a mount namespace of this process's own, with scratch folders bound
// over the system folders the install writes to, so that nothing on the machine changes.
#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <Ipc/UnixSocket.hpp>
#include <PeerIdentity/PeerIdentity.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>
#include <TarnwickHelperTestSupport/LoopDevice.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pwd.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace installed_tree_tests {

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAction = "app.tarnwick.helper.read-disks";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr std::int64_t kStickSize = 8 << 20;
constexpr std::int64_t kReadLength = 1 << 20;
// Exit statuses of the preloaded reader.
constexpr int kReaderRead = 0;
constexpr int kReaderHungUp = 3;
// Only keeps a broken service from holding the run; nothing waits this long when things work.
constexpr auto kPatience = std::chrono::seconds(60);

struct CommandRun {
    int status = -1;
    std::string output;
};

// The command's exit status and its stdout; stderr goes to `errors` when given, else into the output.
CommandRun run(const std::string& command, const fs::path& errors = {})
{
    CommandRun result;
    const std::string redirect = errors.empty() ? " 2>&1" : " 2>'" + errors.string() + "'";
    FILE* pipe = ::popen((command + redirect + " </dev/null").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[65536];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool executable(const fs::path& program)
{
    return ::access(program.c_str(), X_OK) == 0;
}

template <typename Predicate>
bool waitUntil(Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A service that goes with this process, also when the test dies halfway; its output goes to `log`.
pid_t startService(const std::vector<std::string>& arguments, const fs::path& log)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int input = ::open("/dev/null", O_RDONLY);
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (input < 0 || output < 0)
        ::_exit(127);
    ::dup2(input, STDIN_FILENO);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

void stopService(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!waitUntil([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream stream(line);
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// The command line of the installed service unit, as systemd would start it.
std::vector<std::string> execStart(const fs::path& unit)
{
    std::istringstream text(readText(unit));
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("ExecStart="))
            return words(line.substr(std::strlen("ExecStart=")));
    }
    return {};
}

std::string quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// Everything the tests share, made once per process: the namespace, the installed tree and the services.
struct InstalledTree {
    ScratchFolder scratch {"installed-tree"};
    fs::path prefix = scratch.path() / "prefix";
    fs::path units = fs::path(TARNWICK_SYSTEMD_UNIT_DIR).is_absolute() ? fs::path(TARNWICK_SYSTEMD_UNIT_DIR)
                                                                         : prefix / TARNWICK_SYSTEMD_UNIT_DIR;
    fs::path busSocket = scratch.path() / "bus" / "system_bus_socket";
    fs::path helperSocket = scratch.path() / "helper" / "helper.sock";
    fs::path helperLog = scratch.path() / "helper.log";
    fs::path reader = scratch.path() / "reader" / "installed-reader.so";
    std::vector<fs::path> bound;
    std::vector<pid_t> services;
    std::optional<FakeSysfs> sysfs;
    std::unique_ptr<LoopDevice> loop;
    std::string content;

    // Why nothing can be tested here; empty when the tree is installed.
    std::string unusable;
    // Why the services cannot run; empty when polkitd and the helper were started.
    std::string noServices;
    // Why no stick can be read; empty when the helper serves one.
    std::string noStick;

    InstalledTree()
    {
        unusable = install();
        if (!unusable.empty())
            return;
        noServices = startBusAndPolkit();
        if (noServices.empty())
            noStick = startHelper();
        else
            noStick = noServices;
    }

    ~InstalledTree()
    {
        for (auto service = services.rbegin(); service != services.rend(); ++service)
            stopService(*service);
        for (const fs::path& target : bound)
            ::umount2(target.c_str(), MNT_DETACH);
    }

    // A scratch folder in place of a system folder, seen only inside this namespace.
    std::string bindScratch(const fs::path& target, const std::string& name)
    {
        const fs::path folder = scratch.path() / "bound" / name;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms(0755));
        if (::mount(folder.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "cannot bind a folder over " + target.string() + ": " + std::strerror(errno);
        bound.push_back(target);
        return {};
    }

    std::string install()
    {
        if (::geteuid() != 0)
            return "the installed tree is tested as root only (it needs a mount namespace and loop devices)";
        // Folders the install makes must not be writable by others, or the helper trusts nothing in them.
        ::umask(022);
        if (!fs::is_directory(TARNWICK_POLKIT_ACTION_DIR))
            return std::string("polkit's action folder ") + TARNWICK_POLKIT_ACTION_DIR
                + " is absent: polkitd is not installed (scripts/setup installs it)";
        struct statvfs volume {};
        if (::statvfs(scratch.path().c_str(), &volume) == 0 && (volume.f_flag & ST_NOEXEC))
            return "the temporary folder does not allow programs to run";
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        // Nothing mounted here may reach the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        if (auto failed = bindScratch(TARNWICK_POLKIT_ACTION_DIR, "actions"); !failed.empty())
            return failed;
        if (fs::path(TARNWICK_SYSTEMD_UNIT_DIR).is_absolute()) {
            if (!fs::is_directory(units))
                return "systemd's unit folder " + units.string() + " is absent: systemd is not installed";
            if (auto failed = bindScratch(units, "units"); !failed.empty())
                return failed;
        }

        // The helper trusts a program only in folders that no one but root can change.
        fs::permissions(scratch.path(), fs::perms(0755));
        const CommandRun installed = run("'" TARNWICK_CMAKE_COMMAND "' --install '" TARNWICK_BUILD_DIR "' --prefix "
            + quoted(prefix));
        if (installed.status != 0)
            return "cmake --install failed: " + installed.output;
        return {};
    }

    std::string startBusAndPolkit()
    {
        for (const char* program : {"/usr/bin/dbus-daemon", kPolkitd, "/usr/bin/pkaction",
                 "/usr/bin/systemd-socket-activate"}) {
            if (!executable(program))
                return std::string(program) + " is not installed (scripts/setup installs it)";
        }
        fs::create_directories(busSocket.parent_path());
        const fs::path config = scratch.path() / "bus" / "system.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" << busSocket.string()
                             << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        services.push_back(startService({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                            "--nopidfile"},
            scratch.path() / "bus.log"));
        if (!waitUntil([&] { return fs::exists(busSocket); }))
            return "the private system bus did not start: " + readText(scratch.path() / "bus.log");
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + busSocket.string()).c_str(), 1);
        services.push_back(startService({kPolkitd, "--no-debug"}, scratch.path() / "polkitd.log"));
        return {};
    }

    std::string startHelper()
    {
        if (auto reason = PeerIdentity::untrustedReason((prefix / "bin/tarnwick").string(), 0))
            return "the installed program cannot be trusted in this temporary folder: " + *reason;
        std::vector<std::string> command = execStart(units / "app.tarnwick.helper.service");
        if (command.empty())
            return "the installed service unit has no command line";

        std::mt19937 random(36);
        content.resize(static_cast<std::size_t>(kStickSize));
        for (char& byte : content)
            byte = static_cast<char>(random());
        std::ofstream(scratch.path() / "stick.img", std::ios::binary) << content;
        loop = std::make_unique<LoopDevice>(scratch.path() / "stick.img", 512);
        if (!loop->valid())
            return "no loop device can be made here";
        // The one addition to the unit's command line: a sysfs that shows the loop device as a USB stick.
        sysfs.emplace(scratch.path() / "fixture");
        sysfs->addDisk(FakeSysfs::usbStick(loop->name(), loop->number(), kStickSize / 512));
        command.insert(command.end(), {"--sysfs-root", (scratch.path() / "fixture" / "sys").string()});

        fs::create_directories(helperSocket.parent_path());
        fs::permissions(helperSocket.parent_path(), fs::perms(0755));
        std::vector<std::string> activation {"/usr/bin/systemd-socket-activate", "--listen=" + helperSocket.string(),
            "--setenv=DBUS_SYSTEM_BUS_ADDRESS", "--"};
        activation.insert(activation.end(), command.begin(), command.end());
        services.push_back(startService(activation, helperLog));
        if (!waitUntil([&] { return fs::exists(helperSocket); }))
            return "socket activation did not listen: " + readText(helperLog);
        // As the socket unit's SocketMode: any local user may connect, the helper decides whom it serves.
        fs::permissions(helperSocket, fs::perms(0666));
        // Socket activation here cannot ask for credentials as the unit's PassCredentials does; the helper asks
        // when it starts, too late for the connection that started it. So a first connection starts it, unread.
        if (!Ipc::connectUnix(helperSocket.string()))
            return "cannot connect to the socket: " + std::string(std::strerror(errno));
        if (!waitUntil([&] { return readText(helperLog).find(" listening on ") != std::string::npos; }))
            return "the installed helper did not start: " + readText(helperLog);

        // The reader is loaded by users other than root too.
        fs::create_directories(reader.parent_path());
        fs::copy_file(fs::path(TARNWICK_BIN_DIR) / "installed-reader.so", reader);
        return {};
    }

    // The installed program, preloaded with the reader, asking the helper for the start of the stick.
    std::string readerCommand() const
    {
        return "env LD_PRELOAD=" + quoted(reader) + " TARNWICK_READER_SOCKET=" + quoted(helperSocket)
            + " TARNWICK_READER_DISK=" + loop->name() + " TARNWICK_READER_LENGTH=" + std::to_string(kReadLength)
            + " " + quoted(prefix / "bin/tarnwick");
    }
};

class InstalledTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_tree = new InstalledTree; }
    static void TearDownTestSuite()
    {
        delete s_tree;
        s_tree = nullptr;
    }

    static InstalledTree* s_tree;
};

InstalledTree* InstalledTreeTest::s_tree = nullptr;

#define SKIP_WITH(reason)                                                                                           \
    do {                                                                                                            \
        if (!(reason).empty())                                                                                      \
            GTEST_SKIP() << (reason);                                                                               \
    } while (false)

TEST_F(InstalledTreeTest, PolkitKnowsTheHelpersAction)
{
    SKIP_WITH(s_tree->unusable);
    SKIP_WITH(s_tree->noServices);
    CommandRun listed;
    // polkitd reads the actions a moment after it starts.
    waitUntil([&] {
        listed = run(std::string("/usr/bin/pkaction --verbose --action-id ") + kAction);
        return listed.status == 0;
    });
    EXPECT_EQ(listed.status, 0) << listed.output << readText(s_tree->scratch.path() / "polkitd.log");
    EXPECT_NE(listed.output.find(std::string(kAction) + ":"), std::string::npos) << listed.output;
    // An active local user reads without a prompt; anyone else is asked for an administrator's password.
    EXPECT_NE(listed.output.find("implicit active:   yes"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("implicit any:      auth_admin"), std::string::npos) << listed.output;
}

TEST_F(InstalledTreeTest, TheTrustedProgramReadsAUsbStickThroughTheInstalledHelper)
{
    SKIP_WITH(s_tree->unusable);
    SKIP_WITH(s_tree->noStick);
    const fs::path errors = s_tree->scratch.path() / "reader-root.log";
    const CommandRun read = run(s_tree->readerCommand(), errors);
    ASSERT_EQ(read.status, kReaderRead) << readText(errors) << readText(s_tree->helperLog);
    ASSERT_EQ(read.output.size(), static_cast<std::size_t>(kReadLength));
    EXPECT_TRUE(read.output == s_tree->content.substr(0, kReadLength)) << "the bytes differ from the stick's";
}

TEST_F(InstalledTreeTest, PolkitRefusesAnotherUser)
{
    SKIP_WITH(s_tree->unusable);
    SKIP_WITH(s_tree->noStick);
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "there is no user nobody here";
    const std::string asNobody = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid="
        + std::to_string(nobody->pw_gid) + " --clear-groups -- ";
    if (run(asNobody + "test -x " + quoted(s_tree->prefix / "bin/tarnwick") + " -a -r " + quoted(s_tree->reader))
            .status
        != 0)
        GTEST_SKIP() << "nobody cannot reach the temporary folder " << s_tree->scratch.path();

    const fs::path errors = s_tree->scratch.path() / "reader-nobody.log";
    const CommandRun read = run(asNobody + s_tree->readerCommand(), errors);
    EXPECT_EQ(read.status, kReaderHungUp) << readText(errors) << readText(s_tree->helperLog);
    EXPECT_TRUE(read.output.empty());
    // Refused by polkit, not by the check of the program: the gate let the trusted program through.
    EXPECT_TRUE(waitUntil([&] { return readText(s_tree->helperLog).find("user not authorised") != std::string::npos; }))
        << readText(s_tree->helperLog);
}

TEST_F(InstalledTreeTest, TheInstalledProgramFindsItsThumbnailServiceAndResources)
{
    SKIP_WITH(s_tree->unusable);
    const fs::path home = s_tree->scratch.path() / "home";
    const CommandRun started = run("env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SYSTEM_BUS_ADDRESS QT_QPA_PLATFORM=offscreen HOME="
        + quoted(home) + " XDG_CONFIG_HOME=" + quoted(home / "config") + " XDG_DATA_HOME=" + quoted(home / "data")
        + " XDG_CACHE_HOME=" + quoted(home / "cache") + " TARNWICK_TEST_QUIT_AFTER_MS=300 "
        + quoted(s_tree->prefix / "bin/tarnwick"));
    EXPECT_EQ(started.status, 0) << started.output;
    // The program names its folders as the kernel does, without links.
    const fs::path prefix = fs::canonical(s_tree->prefix);
    const fs::path service = prefix / "libexec/tarnwick-thumbnail-service";
    EXPECT_NE(started.output.find("resources in " + (prefix / "share/tarnwick").string() + ","),
        std::string::npos)
        << started.output;
    EXPECT_NE(started.output.find("thumbnail service " + service.string() + "\n"), std::string::npos)
        << started.output;
    EXPECT_TRUE(executable(service));
    EXPECT_NE(started.output.find("main window shown"), std::string::npos) << started.output;
}

}

}  // namespace installed_tree_tests
