/*
 * Implements SystemdUnits with sd-bus on the system bus. Each call opens its own Bus, builds a
 * call on systemd's manager object and sends it. Small RAII holders free errors, messages and the
 * connection on every path, including throws. Failures become SystemdError: an unreachable bus
 * with an empty name, a D-Bus error with its name and message, and a failure to build or read a
 * message as org.freedesktop.DBus.Error.Failed with errno text.
 */
#include "ServiceManager/SystemdServiceManager.hpp"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tarnwick {

namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";

// An authorisation dialog waits for the user; plain calls keep sd-bus's default limit.
constexpr uint64_t kInteractiveTimeoutUsec = 10ULL * 60 * 1000 * 1000;

// Frees the error on scope exit, whether or not it was set.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

// Drops the reference on scope exit.
struct BusMessage {
    sd_bus_message* message = nullptr;
    ~BusMessage() { sd_bus_message_unref(message); }
};

class Bus {
public:
    // An open failure throws with an empty name, which isBusUnreachable reports. The interactive
    // flag is set on the connection, so every call on it may prompt.
    explicit Bus(bool interactive)
    {
        int result = sd_bus_open_system(&m_bus);
        if (result < 0)
            throw SystemdError({}, std::string("The system bus can’t be reached (") + std::strerror(-result) + ").");
        sd_bus_set_allow_interactive_authorization(m_bus, interactive ? 1 : 0);
    }
    ~Bus() { sd_bus_flush_close_unref(m_bus); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    sd_bus* get() const { return m_bus; }

private:
    sd_bus* m_bus = nullptr;
};

// Prefers the D-Bus error's name and message, using the name when there is no message. With no
// error set, it reports the errno text under the generic Failed name.
[[noreturn]] void fail(const BusError& error, int result)
{
    if (sd_bus_error_is_set(&error.error))
        throw SystemdError(error.error.name, error.error.message ? error.error.message : error.error.name);
    throw SystemdError("org.freedesktop.DBus.Error.Failed", std::strerror(-result));
}

void check(int result, const BusError& error)
{
    if (result < 0)
        fail(error, result);
}

// For building or reading messages, where no D-Bus error exists, only a negative errno.
void checkBuild(int result)
{
    if (result < 0)
        throw SystemdError("org.freedesktop.DBus.Error.Failed", std::strerror(-result));
}

BusMessage newManagerCall(const Bus& bus, const char* member)
{
    BusMessage call;
    checkBuild(sd_bus_message_new_method_call(bus.get(), &call.message, kDestination, kManagerPath, kManager, member));
    return call;
}

// Appends an array of strings: {"x.socket"} becomes one element in an "as" container.
void appendUnits(BusMessage& call, const std::vector<std::string>& units)
{
    checkBuild(sd_bus_message_open_container(call.message, 'a', "s"));
    for (const std::string& unit : units)
        checkBuild(sd_bus_message_append(call.message, "s", unit.c_str()));
    checkBuild(sd_bus_message_close_container(call.message));
}

void send(const Bus& bus, BusMessage& call, bool interactive)
{
    BusError error;
    BusMessage reply;
    // A timeout of 0 means sd-bus's default. The reply is released unread, since these methods are
    // called only for success or failure.
    int result = sd_bus_call(bus.get(), call.message, interactive ? kInteractiveTimeoutUsec : 0, &error.error,
                             &reply.message);
    check(result, error);
}

std::string unitProperty(const Bus& bus, const char* path, const char* property)
{
    BusError error;
    char* value = nullptr;
    // sd-bus allocates the string; it is copied and then freed.
    int result = sd_bus_get_property_string(bus.get(), kDestination, path, kUnit, property, &error.error, &value);
    check(result, error);
    std::string text(value ? value : "");
    std::free(value);
    return text;
}

class SystemBusUnits : public SystemdUnits {
public:
    UnitState unitState(const std::string& unit) override
    {
        Bus bus(false);
        BusError error;
        BusMessage reply;
        // LoadUnit answers for units that are not loaded yet, and for missing ones with LoadState "not-found".
        int result = sd_bus_call_method(bus.get(), kDestination, kManagerPath, kManager, "LoadUnit", &error.error,
                                        &reply.message, "s", unit.c_str());
        check(result, error);
        const char* path = nullptr;
        // The path points into the reply's memory and is copied while the reply is still alive.
        checkBuild(sd_bus_message_read(reply.message, "o", &path));
        std::string unitPath(path);
        // Two separate property reads on the same connection: the load state, then the active
        // state.
        return {unitProperty(bus, unitPath.c_str(), "LoadState"), unitProperty(bus, unitPath.c_str(), "ActiveState")};
    }

    void enableUnitFiles(const std::vector<std::string>& units, bool interactive) override
    {
        Bus bus(interactive);
        BusMessage call = newManagerCall(bus, "EnableUnitFiles");
        appendUnits(call, units);
        checkBuild(sd_bus_message_append(call.message, "bb", 0, 0)); // Persistent, without replacing others' links.
        send(bus, call, interactive);
    }

    void disableUnitFiles(const std::vector<std::string>& units, bool interactive) override
    {
        Bus bus(interactive);
        BusMessage call = newManagerCall(bus, "DisableUnitFiles");
        appendUnits(call, units);
        // The false flag is the runtime argument, so the persistent links are removed.
        checkBuild(sd_bus_message_append(call.message, "b", 0));
        send(bus, call, interactive);
    }

    void startUnit(const std::string& unit, bool interactive) override { unitJob("StartUnit", unit, interactive); }

    void stopUnit(const std::string& unit, bool interactive) override { unitJob("StopUnit", unit, interactive); }

private:
    static void unitJob(const char* member, const std::string& unit, bool interactive)
    {
        Bus bus(interactive);
        BusMessage call = newManagerCall(bus, member);
        // Mode "replace" lets the new start or stop job replace a conflicting job already queued
        // for the unit.
        checkBuild(sd_bus_message_append(call.message, "ss", unit.c_str(), "replace"));
        send(bus, call, interactive);
    }
};

}

std::shared_ptr<SystemdUnits> makeSystemBusUnits()
{
    return std::make_shared<SystemBusUnits>();
}

}
