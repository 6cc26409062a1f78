// tarnwick-thumbnail-service: decodes images for the application's just-found strip, and runs every other
// decode of a card's bytes by a library we do not own, in a process of its own, so that a decoder that
// crashes, spins or runs away with memory on those bytes cannot take the application with it.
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Room for the largest job (256 MiB of bytes), the decoders' biggest picture (about 400 MB) and their own
// working memory; a decoder that asks for more fails here instead of pushing the desktop into swap.
constexpr rlim_t kAddressSpaceLimit = 4ull * 1024 * 1024 * 1024;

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
    setrlimit(RLIMIT_CORE, &noFiles);
    // The sanitizer reserves terabytes of shadow address space up front; it cannot run under this limit.
    if (!kAddressSanitizer) {
        rlimit addressSpace{kAddressSpaceLimit, kAddressSpaceLimit};
        setrlimit(RLIMIT_AS, &addressSpace);
    }

    if (arguments.fd < 0 || fcntl(arguments.fd, F_GETFD) < 0)
        return 2;
    return tarnwick::ThumbnailServer::serve(arguments.fd);
}
