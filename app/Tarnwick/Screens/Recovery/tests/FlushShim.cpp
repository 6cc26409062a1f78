#include "FlushShim.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

// These definitions take the place of the C library's in this program: calls from our own code (linked in
// statically) and from the shared libraries alike land here, so a drive that fails at write-back can be shown
// without a device-mapper target. Anything the rules do not name goes straight to the kernel.

namespace tarnwick::test::FlushShim {
namespace {

struct Rule {
    Call call;
    std::string pathPart;
    int error;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Rule> rules;
    std::optional<std::string> hold;
    bool holding = false;
    bool released = false;
    std::vector<std::string> flushed;
    std::vector<std::string> closed;
    bool armed = false;
};

State& state()
{
    static State* shared = new State; // Never destroyed: threads may flush during exit.
    return *shared;
}

std::string pathOf(int descriptor)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[PATH_MAX];
    ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The error a rule gives this call on this descriptor, 0 for none; waits first when the flush is held.
// `path` receives the descriptor's path while armed.
int intercept(Call call, int descriptor, std::string& path)
{
    State& shared = state();
    std::unique_lock lock(shared.mutex);
    if (!shared.armed)
        return 0;
    path = pathOf(descriptor);
    if (call != Call::close && shared.hold && !shared.released && path.find(*shared.hold) != std::string::npos) {
        shared.holding = true;
        shared.changed.notify_all();
        shared.changed.wait(lock, [&] { return shared.released; });
        shared.holding = false;
    }
    for (const Rule& rule : shared.rules) {
        if (rule.call == call && path.find(rule.pathPart) != std::string::npos)
            return rule.error;
    }
    if (call != Call::close)
        shared.flushed.push_back(path);
    return 0;
}

void noteClosed(std::string path)
{
    if (path.empty())
        return;
    std::lock_guard lock(state().mutex);
    state().closed.push_back(std::move(path));
}

int fail(int error)
{
    errno = error;
    return -1;
}

}

void failWhen(Call call, const std::string& pathPart, int error)
{
    std::lock_guard lock(state().mutex);
    state().rules.push_back({call, pathPart, error});
    state().armed = true;
}

void holdWhen(const std::string& pathPart)
{
    std::lock_guard lock(state().mutex);
    state().hold = pathPart;
    state().released = false;
    state().armed = true;
}

void release()
{
    std::lock_guard lock(state().mutex);
    state().released = true;
    state().changed.notify_all();
}

bool isHolding()
{
    std::lock_guard lock(state().mutex);
    return state().holding;
}

std::vector<std::string> flushedPaths()
{
    std::lock_guard lock(state().mutex);
    return state().flushed;
}

std::vector<std::string> closedPaths()
{
    std::lock_guard lock(state().mutex);
    return state().closed;
}

void reset()
{
    release();
    std::lock_guard lock(state().mutex);
    state().rules.clear();
    state().hold.reset();
    state().flushed.clear();
    state().closed.clear();
    state().armed = true; // Records flushes from now on.
}

}

using tarnwick::test::FlushShim::Call;

extern "C" int fdatasync(int descriptor)
{
    std::string path;
    if (int error = tarnwick::test::FlushShim::intercept(Call::fdatasync, descriptor, path))
        return tarnwick::test::FlushShim::fail(error);
    return static_cast<int>(::syscall(SYS_fdatasync, descriptor));
}

extern "C" int fsync(int descriptor)
{
    std::string path;
    if (int error = tarnwick::test::FlushShim::intercept(Call::fsync, descriptor, path))
        return tarnwick::test::FlushShim::fail(error);
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

extern "C" int close(int descriptor)
{
    std::string path;
    const int error = tarnwick::test::FlushShim::intercept(Call::close, descriptor, path);
    const int result = static_cast<int>(::syscall(SYS_close, descriptor));
    tarnwick::test::FlushShim::noteClosed(std::move(path));
    return error ? tarnwick::test::FlushShim::fail(error) : result;
}
