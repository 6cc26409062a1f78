// tarnwick-helper: the privileged daemon that reads whole external disks for the application.
#include "TarnwickHelper/ExecutableWatch.hpp"
#include "TarnwickHelper/HelperService.hpp"
#include "TarnwickHelper/RawDiskStore.hpp"

#include <HelperProtocol/TarnwickIDs.hpp>
#include <Ipc/Frame.hpp>
#include <Ipc/Message.hpp>
#include <Ipc/UnixSocket.hpp>
#include <PeerIdentity/PeerIdentity.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;

namespace {

struct Options {
    std::string listenPath;
    std::string trustedClient;
    std::filesystem::path deviceRoot = "/dev";
    std::filesystem::path sysfsRoot = "/sys";
};

void say(const std::string& line)
{
    std::string text = "[tarnwick-helper] " + line + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

void usage()
{
    std::fputs("usage: tarnwick-helper [--listen PATH] [--trusted-client PATH] [--device-root DIR] "
               "[--sysfs-root DIR]\n"
               "  Without --listen the socket comes from systemd socket activation.\n"
               "  Without --trusted-client every connection is refused.\n"
               "  A sysfs root other than /sys may hold a 'mountinfo' file and a 'udev' folder beside it,\n"
               "  which then stand in for the mount table and the udev database.\n",
        stderr);
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        std::string value = argv[++i];
        if (flag == "--listen")
            options.listenPath = value;
        else if (flag == "--trusted-client")
            options.trustedClient = value;
        else if (flag == "--device-root")
            options.deviceRoot = value;
        else if (flag == "--sysfs-root")
            options.sysfsRoot = value;
        else
            return std::nullopt;
    }
    return options;
}

BlockDeviceRoots rootsFor(const Options& options)
{
    BlockDeviceRoots roots;
    roots.sysfs = options.sysfsRoot;
    if (options.sysfsRoot == "/sys")
        return roots;
    auto beside = options.sysfsRoot.parent_path();
    std::error_code error;
    if (std::filesystem::exists(beside / "mountinfo", error))
        roots.mountInfo = beside / "mountinfo";
    roots.udevData = beside / "udev";
    return roots;
}

// _exit, not exit: no static destructor may run while another connection's thread is inside a read.
void scheduleExit()
{
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::_exit(0);
    }).detach();
}

void serveConnection(Ipc::UniqueFd connection, HelperService& service)
{
    for (;;) {
        Ipc::Frame frame;
        if (Ipc::readFrame(connection.get(), Ipc::kRequestLimits, frame) != Ipc::ReadStatus::ok)
            return;
        auto request = Ipc::decodeRequest(frame);
        // A peer that breaks the framing gets no more of our time.
        if (!request)
            return;
        if (!service.serve(connection.get(), *request))
            return;
    }
}

Ipc::UniqueFd listeningSocket(const Options& options)
{
    if (!options.listenPath.empty())
        return Ipc::listenUnix(options.listenPath);
    int count = sd_listen_fds(1);
    if (count != 1 || sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0)
        return {};
    return Ipc::UniqueFd(SD_LISTEN_FDS_START);
}

}

int main(int argc, char** argv)
{
    // Identity of the executable first, before anything could have replaced it.
    ExecutableWatch watch;

    auto options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    PeerIdentity::ClientGate gate(options->trustedClient, ::geteuid());
    auto listener = listeningSocket(*options);
    if (!listener) {
        say(options->listenPath.empty() ? "no socket from systemd and no --listen given"
                                        : "cannot listen on " + options->listenPath + ": " + std::strerror(errno));
        return 1;
    }

    static RawDiskStore store(options->deviceRoot);
    static DiskEnumeration enumeration(rootsFor(*options));
    static HelperService service(store, enumeration, scheduleExit);

    say(std::string(HelperService::version) + " listening on " + std::string(TarnwickIDs::machServiceName));

    for (;;) {
        auto connection = Ipc::acceptConnection(listener.get());
        if (!connection) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (watch.wasReplaced()) {
            say("executable replaced on disk; exiting so systemd starts the new one");
            scheduleExit();
            continue;
        }
        auto verdict = gate.check(connection.get());
        if (verdict == PeerIdentity::Verdict::noTrustedClient) {
            say("refusing connection: no trusted client configured (--trusted-client missing?)");
            continue;
        }
        if (verdict != PeerIdentity::Verdict::accepted) {
            say("refusing connection: " + std::string(PeerIdentity::describe(verdict)));
            continue;
        }
        std::thread(serveConnection, std::move(connection), std::ref(service)).detach();
    }
}
