/*
 * Implements SleepInhibitor with logind's Inhibit call. Each inhibit opens its own system-bus
 * connection, asks for a blocking "sleep:idle" lock with the given reason, copies the descriptor
 * from the reply and closes the connection. The DescriptorHold it returns owns that copy and
 * closes it on destruction, which ends the lock. Any failure is logged at info level and gives
 * nullptr.
 */
#include "SleepInhibitor/SleepInhibitor.hpp"

#include "Log/Log.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

const Logger& logger()
{
    static const Logger log("app.tarnwick", "SleepInhibitor");
    return log;
}

// logind keeps the inhibition while any copy of this descriptor is open.
class DescriptorHold : public SleepInhibitor::Hold {
public:
    explicit DescriptorHold(int fd)
        : m_fd(fd)
    {
    }
    ~DescriptorHold() override { ::close(m_fd); }

private:
    int m_fd;
};

class LogindSleepInhibitor : public SleepInhibitor {
public:
    std::unique_ptr<Hold> inhibit(const std::string& reason) override
    {
        sd_bus* bus = nullptr;
        int result = sd_bus_open_system(&bus);
        // sd-bus returns negative errno values, hence the -result passed to strerror.
        if (result < 0) {
            logger().info(std::string("sleep is not inhibited, no system bus: ") + std::strerror(-result));
            return nullptr;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        result = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "sleep:idle",
                                    "Tarnwick", reason.c_str(), "block");
        int fd = -1;
        if (result >= 0) {
            int received = -1;
            result = sd_bus_message_read(reply, "h", &received);
            // The reply owns the descriptor it carries; keep a copy of our own.
            if (result >= 0)
                fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);
        }
        if (fd < 0) {
            logger().info(std::string("sleep is not inhibited: ")
                          + (sd_bus_error_is_set(&error) && error.message ? error.message : std::strerror(-result)));
        }
        // These frees run on success and on failure alike; only the duplicated descriptor outlives
        // this call.
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        if (fd < 0)
            return nullptr;
        return std::make_unique<DescriptorHold>(fd);
    }
};

}

std::shared_ptr<SleepInhibitor> makeLogindSleepInhibitor()
{
    return std::make_shared<LogindSleepInhibitor>();
}

}
