#include "Shell/QuitSignals.hpp"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr std::array kQuitSignals {SIGTERM, SIGINT, SIGHUP};

// The handler may only write; the GUI thread reads the other end. -1 while no QuitSignals lives.
volatile std::sig_atomic_t g_signalWriteEnd = -1;
int g_signalReadEnd = -1;
std::array<struct sigaction, kQuitSignals.size()> g_formerActions {};

void forwardSignal(int signal)
{
    const int savedErrno = errno;
    const int fd = g_signalWriteEnd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full socket already holds a quit request; losing this one changes nothing.
        [[maybe_unused]] ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

}

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject* parent)
    : QObject(parent)
    , m_quit(std::move(quit))
{
    int ends[2];
    if (g_signalReadEnd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return;
    g_signalReadEnd = ends[0];
    g_signalWriteEnd = ends[1];
    m_notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // Blocking calls elsewhere (a helper's socket, the database) carry on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &action, &g_formerActions[i]);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &g_formerActions[i], nullptr);
    const int writeEnd = g_signalWriteEnd;
    g_signalWriteEnd = -1;
    ::close(writeEnd);
    ::close(g_signalReadEnd);
    g_signalReadEnd = -1;
}

void QuitSignals::drain()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = ::read(g_signalReadEnd, numbers, sizeof numbers);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            if (m_quit)
                m_quit(numbers[i]);
        }
    }
}

}
