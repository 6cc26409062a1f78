// tarnwick-helper: the privileged daemon that reads whole external disks for the application.
#include "TarnwickHelper/Admission.hpp"
#include "TarnwickHelper/ExecutableWatch.hpp"
#include "TarnwickHelper/HelperService.hpp"
#include "TarnwickHelper/RawDiskStore.hpp"

#include <HelperProtocol/TarnwickIDs.hpp>
#include <Ipc/Frame.hpp>
#include <Ipc/Message.hpp>
#include <Ipc/UnixSocket.hpp>
#include <PeerIdentity/PeerIdentity.hpp>
#include <PeerIdentity/UserAuthority.hpp>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;

namespace {

// Connections served at once; more are closed as they arrive.
constexpr int kMaxConnections = 32;
// How long polkit may take, including a password prompt.
constexpr std::chrono::seconds kAuthorizationLimit{60};

// Without --listen the socket comes from systemd; an empty trustedClient makes main refuse every
// connection.
struct Options {
    std::string listenPath;
    std::string trustedClient;
    std::optional<uid_t> allowUid;
    std::chrono::seconds idleTimeout{300};
    std::filesystem::path deviceRoot = "/dev";
    std::filesystem::path sysfsRoot = "/sys";
};

// Writes straight to the stderr descriptor in a single call per line, with no stdio buffering, and
// ignores any failure.
void say(const std::string& line)
{
    std::string text = "[tarnwick-helper] " + line + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

void usage()
{
    std::fputs("usage: tarnwick-helper [--listen PATH] [--trusted-client PATH] [--allow-uid UID] "
               "[--idle-timeout SECONDS] [--device-root DIR] [--sysfs-root DIR]\n"
               "  Without --listen the socket comes from systemd socket activation.\n"
               "  Without --trusted-client every connection is refused.\n"
               "  Users are authorised by polkit; --allow-uid serves only that user instead, for machines\n"
               "  without polkit. With neither reachable every connection is refused.\n"
               "  A connection without a request for --idle-timeout seconds (default 300) is closed.\n"
               "  A sysfs root other than /sys may hold a 'mountinfo' file and a 'udev' folder beside it,\n"
               "  which then stand in for the mount table and the udev database.\n",
        stderr);
}

// Every flag takes a value, so a trailing flag, an unknown flag or a number with extra characters
// such as "12x" fails and main prints the usage and returns 2. The idle timeout must lie between 1
// and 86400 seconds.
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
        else if (flag == "--allow-uid" || flag == "--idle-timeout") {
            unsigned long number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc() || end != value.data() + value.size())
                return std::nullopt;
            if (flag == "--allow-uid")
                options.allowUid = static_cast<uid_t>(number);
            else if (number == 0 || number > 86'400)
                return std::nullopt;
            else
                options.idleTimeout = std::chrono::seconds(number);
        }
        else if (flag == "--device-root")
            options.deviceRoot = value;
        else if (flag == "--sysfs-root")
            options.sysfsRoot = value;
        else
            return std::nullopt;
    }
    return options;
}

// For a sysfs root of /srv/t/sys, the mount table becomes /srv/t/mountinfo only if that file
// exists, while the udev folder is always /srv/t/udev. An error from exists() counts as absent.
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
    // The caller keeps running for 100 ms before the whole process ends from this detached thread.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::_exit(0);
    }).detach();
}

// At most a few refusal lines per interval, so that a flood of connections cannot flood the journal.
class RefusalLog {
public:
    // The window restarts once 10 seconds have passed since it began, and each window allows 20
    // lines. The suppressed count is reported only when a later refusal opens a new window, and
    // the output happens outside the lock.
    void say(const std::string& line)
    {
        std::string summary;
        {
            std::lock_guard lock(m_mutex);
            auto now = std::chrono::steady_clock::now();
            if (now - m_windowStart >= kWindow) {
                if (m_suppressed > 0)
                    summary = std::to_string(m_suppressed) + " more refusals not logged";
                m_windowStart = now;
                m_lines = 0;
                m_suppressed = 0;
            }
            if (m_lines >= kLinesPerWindow) {
                ++m_suppressed;
                return;
            }
            ++m_lines;
        }
        if (!summary.empty())
            ::say(summary);
        ::say(line);
    }

private:
    static constexpr auto kWindow = std::chrono::seconds(10);
    static constexpr int kLinesPerWindow = 20;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_windowStart{};
    int m_lines = 0;
    long m_suppressed = 0;
};

RefusalLog& refusals()
{
    static RefusalLog log;
    return log;
}

// Only the accept loop increments this, before the thread starts. Each serving thread decrements
// it through Slot on every way out of serveConnection.
std::atomic<int> openConnections{0};

// One admission decides the connection, and each frame is then checked again against the sender
// credentials the kernel attached. A read failure or timeout, a refusal, an undecodable request or
// serve() returning false ends the loop, and the connection closes with its descriptor.
void serveConnection(Ipc::UniqueFd connection, const Admission& admission, HelperService& service)
{
    struct Slot {
        ~Slot() { --openConnections; }
    } slot;

    auto admitted = admission.admit(connection.get());
    if (auto* reason = std::get_if<std::string>(&admitted)) {
        refusals().say("refusing connection: " + *reason);
        return;
    }
    const auto client = std::get<PeerIdentity::Subject>(admitted);
    HelperService::Session session(client);
    for (;;) {
        Ipc::Frame frame;
        Ipc::Sender sender;
        if (Ipc::readFrame(connection.get(), Ipc::kRequestLimits, frame, sender) != Ipc::ReadStatus::ok)
            return;
        if (auto reason = admission.recheck(client, sender)) {
            refusals().say("refusing request: " + *reason);
            return;
        }
        auto request = Ipc::decodeRequest(frame);
        // A peer that breaks the framing gets no more of our time.
        if (!request)
            return;
        if (!service.serve(connection.get(), *request, session))
            return;
    }
}

void setTimeouts(int fd, std::chrono::seconds limit)
{
    // Both directions get the idle limit, so a peer silent that long makes readFrame fail and its
    // thread end. The setsockopt results are not checked.
    timeval value{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

Ipc::UniqueFd listeningSocket(const Options& options)
{
    if (!options.listenPath.empty())
        return Ipc::listenUnix(options.listenPath);
    // Exactly one inherited descriptor is accepted, and it must be a listening Unix stream socket;
    // otherwise main gets an empty descriptor and returns 1.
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
    // A write to a peer that has hung up then fails with an error instead of killing the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<PeerIdentity::UserAuthority> authority;
    if (options->allowUid)
        authority = PeerIdentity::allowUidAuthority(*options->allowUid);
    else
        authority = PeerIdentity::polkitAuthority(std::string(TarnwickIDs::readDisksAction), kAuthorizationLimit);
    // Static, like the store, enumeration and service below, because detached connection threads
    // hold references to them for as long as the process lives.
    static const Admission admission(PeerIdentity::ClientGate(options->trustedClient, ::geteuid()), std::move(authority));
    auto listener = listeningSocket(*options);
    if (!listener) {
        say(options->listenPath.empty() ? "no socket from systemd and no --listen given"
                                        : "cannot listen on " + options->listenPath + ": " + std::strerror(errno));
        return 1;
    }
    // Every request is checked against the process that sent it, which the kernel tells only when asked.
    if (!Ipc::passCredentials(listener.get())) {
        say(std::string("cannot ask for peer credentials: ") + std::strerror(errno));
        return 1;
    }

    static RawDiskStore store(options->deviceRoot);
    static DiskEnumeration enumeration(rootsFor(*options));
    static HelperService service(store, enumeration, scheduleExit);

    say(std::string(HelperService::version) + " listening on " + std::string(TarnwickIDs::machServiceName));

    for (;;) {
        auto connection = Ipc::acceptConnection(listener.get());
        if (!connection) {
            // When descriptors or memory run out, a short pause keeps the loop from spinning;
            // other failures retry at once.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (watch.wasReplaced()) {
            say("executable replaced on disk; exiting so systemd starts the new one");
            // The refused connection closes, and any connection accepted during the 100 ms before
            // exit schedules a further exit.
            scheduleExit();
            continue;
        }
        if (!admission.hasTrustedClient()) {
            refusals().say("refusing connection: no trusted client configured (--trusted-client missing?)");
            continue;
        }
        // Only this thread increments the count, so the count can never exceed the limit between
        // this check and the increment.
        if (openConnections.load() >= kMaxConnections) {
            refusals().say("refusing connection: " + std::to_string(kMaxConnections) + " connections already open");
            continue;
        }
        setTimeouts(connection.get(), options->idleTimeout);
        ++openConnections;
        try {
            std::thread(serveConnection, std::move(connection), std::cref(admission), std::ref(service)).detach();
        } catch (const std::system_error& error) {
            // Out of threads: this connection closes, the helper keeps serving the others.
            --openConnections;
            refusals().say(std::string("refusing connection: cannot start a thread: ") + error.what());
        }
    }
}
