/*
 * Routes each log record to a test sink when one is set, otherwise to the systemd journal, and to
 * stderr when the journal is absent or refuses the entry. The sink sits in a function-local static
 * guarded by a mutex that write and setSink share. write calls the sink while still holding that
 * lock, so a sink must not log through write itself.
 */
#include "Log/Log.hpp"

#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

namespace tarnwick::Log {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const Record&)>& sinkSlot()
{
    static std::function<void(const Record&)> sink;
    return sink;
}

bool journalAvailable()
{
    // The socket is probed once and the answer is kept for the life of the process, so a journal
    // that appears later is not used.
    static const bool available = [] {
        struct stat info {};
        return ::stat("/run/systemd/journal/socket", &info) == 0;
    }();
    return available;
}

int priority(Level level)
{
    switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the enum, which is logged as info.
    return LOG_INFO;
}

}

void write(std::string_view subsystem, std::string_view category, Level level, std::string_view message)
{
    {
        std::lock_guard lock(sinkMutex());
        if (sinkSlot()) {
            sinkSlot()(Record{std::string(subsystem), std::string(category), level, std::string(message)});
            return;
        }
    }
    if (journalAvailable()) {
        // Each %.*s takes the view's size, since a string_view need not end in a NUL; the trailing
        // nullptr ends the field list.
        int rc = sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(),
                                 "PRIORITY=%d", priority(level),
                                 "SYSLOG_IDENTIFIER=%.*s", static_cast<int>(subsystem.size()), subsystem.data(),
                                 "CATEGORY=%.*s", static_cast<int>(category.size()), category.data(), nullptr);
        // A negative rc means the journal did not take the entry, so it falls through to stderr
        // rather than being lost.
        if (rc >= 0)
            return;
    }
    // Prints, for example, "app.tarnwick [ScanStore] disk I/O error".
    std::fprintf(stderr, "%.*s [%.*s] %.*s\n", static_cast<int>(subsystem.size()), subsystem.data(),
                 static_cast<int>(category.size()), category.data(), static_cast<int>(message.size()),
                 message.data());
}

void setSink(std::function<void(const Record&)> sink)
{
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

}
