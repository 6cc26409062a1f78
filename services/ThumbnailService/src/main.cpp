// tarnwick-thumbnail-service: decodes images for the application's just-found strip in a process of its own,
// so that a decoder that crashes or runs away on a card's bytes cannot take the application with it.
// It serves the socket it inherits as fd 3 (or --fd N), dies with the process named by --parent PID, and
// never writes files.

#include "ThumbnailService/ThumbnailServer.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

struct Arguments {
    int fd = 3;
    pid_t parent = 0;
};

Arguments parse(int argc, char** argv)
{
    Arguments arguments;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--fd") == 0)
            arguments.fd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--parent") == 0)
            arguments.parent = static_cast<pid_t>(std::atol(argv[++i]));
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    const Arguments arguments = parse(argc, argv);
    // Die with the application. It names itself, because it may be gone (and we reparented) before we run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != (arguments.parent > 0 ? arguments.parent : getppid()))
        return 0;
    std::signal(SIGPIPE, SIG_IGN);
    // Any attempt to grow a file fails: this program has no business writing one.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit noFiles{0, 0};
    setrlimit(RLIMIT_FSIZE, &noFiles);

    if (arguments.fd < 0 || fcntl(arguments.fd, F_GETFD) < 0)
        return 2;
    return tarnwick::ThumbnailServer::serve(arguments.fd);
}
