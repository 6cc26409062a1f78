// Tries to get an answer from the helper the ways an intruder would. Exit status (or result byte): 0 the
// helper answered, 3 it hung up, 4 no connection, 2 bad use.
//   helper-probe SOCKET                                 asks once
//   helper-probe --exec-after-connect SOCKET PROGRAM FD connects, forks, execs PROGRAM SOCKET; the child waits
//                                                       for the exec, asks on the inherited connection and
//                                                       writes its result byte to FD
// Built as a preloadable library it asks from inside the program it is loaded into, on the socket named by
// TARNWICK_PROBE_SOCKET, and ends that program with the result.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kAnswered = 0;
constexpr int kHungUp = 3;
constexpr int kNoConnection = 4;

int connectTo(const char* path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || std::strlen(path) >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

int ask(int fd)
{
    const std::string json = R"j({"method":"handshake(reply:)","id":1,"arguments":{}})j";
    std::uint8_t header[8] = {0, 0, 0, static_cast<std::uint8_t>(json.size()), 0, 0, 0, 0};
    if (::send(fd, header, sizeof header, MSG_NOSIGNAL) != 8
        || ::send(fd, json.data(), json.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(json.size()))
        return kHungUp;
    std::size_t got = 0;
    std::uint8_t reply[8];
    while (got < sizeof reply) {
        ssize_t count = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (count <= 0)
            return kHungUp;
        got += static_cast<std::size_t>(count);
    }
    return kAnswered;
}

int askOnce(const char* path)
{
    int fd = connectTo(path);
    if (fd < 0)
        return kNoConnection;
    return ask(fd);
}

bool sameFile(const char* a, const char* b)
{
    struct stat first, second;
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

[[maybe_unused]] int execAfterConnect(const char* path, const char* program, int resultFd)
{
    int fd = connectTo(path);
    if (fd < 0)
        return kNoConnection;
    pid_t connector = ::getpid();
    pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child > 0) {
        ::execl(program, program, path, static_cast<char*>(nullptr));
        ::_exit(2);
    }
    // Asks only once the connecting process runs the trusted program, as an intruder would.
    std::string exe = "/proc/" + std::to_string(connector) + "/exe";
    for (int attempt = 0; attempt < 4000 && !sameFile(exe.c_str(), program); ++attempt) {
        timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
    char result = static_cast<char>(ask(fd));
    [[maybe_unused]] auto written = ::write(resultFd, &result, 1);
    ::_exit(0);
}

}

#ifdef HELPER_PROBE_PRELOAD
__attribute__((constructor)) static void probeFromInside()
{
    if (const char* path = std::getenv("TARNWICK_PROBE_SOCKET"))
        ::_exit(askOnce(path));
}
#else
int main(int argc, char** argv)
{
    if (argc == 2)
        return askOnce(argv[1]);
    if (argc == 5 && std::strcmp(argv[1], "--exec-after-connect") == 0)
        return execAfterConnect(argv[2], argv[3], std::atoi(argv[4]));
    return 2;
}
#endif
