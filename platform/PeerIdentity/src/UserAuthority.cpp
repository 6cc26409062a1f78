/*
 * Decides whether a local user may go ahead, either by comparing the subject's uid with one fixed
 * uid or by asking polkit over the system bus. Both authorities sit in an anonymous namespace and
 * are reached only through allowUidAuthority and polkitAuthority, which return them as
 * UserAuthority. The polkit path builds a CheckAuthorization call that names the subject as a
 * unix-process by pid, start time and uid, and sends it with a time limit. It then reads only the
 * reply's first flag. Every failure on that path becomes a refusal that carries a reason.
 */
#include "PeerIdentity/UserAuthority.hpp"

#include <cstring>
#include <systemd/sd-bus.h>

namespace tarnwick::PeerIdentity {

namespace {

// Accepts exactly one uid; a refusal names the uid that was turned away.
class AllowUid final : public UserAuthority {
public:
    explicit AllowUid(uid_t uid) : m_uid(uid) { }
    Authorization authorize(const Subject& subject) const override
    {
        if (subject.uid == m_uid)
            return {true, {}};
        return {false, "user " + std::to_string(subject.uid) + " is not the allowed user"};
    }

private:
    uid_t m_uid;
};

// These deleters release the bus and message on every early return out of authorize.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// polkit's CheckAuthorization flag that lets an authentication agent ask the user.
constexpr std::uint32_t kAllowUserInteraction = 1;

class Polkit final : public UserAuthority {
public:
    Polkit(std::string actionId, std::chrono::seconds limit)
        : m_actionId(std::move(actionId))
        , m_limit(limit)
    {
    }

    // Grants only when polkit's reply says the subject is authorized. Any failure to open, build,
    // send or read becomes a refusal that carries the errno text.
    Authorization authorize(const Subject& subject) const override
    {
        // A bus connection per question: sd-bus objects are not shared across threads, and an answer that
        // waits for the user must not hold up other connections.
        sd_bus* rawBus = nullptr;
        int result = sd_bus_open_system(&rawBus);
        // The pointer is wrapped before the result is checked, so a bus that was partly opened is
        // still released.
        BusPtr bus(rawBus);
        if (result < 0)
            return refused("system bus unreachable", result);

        sd_bus_message* rawCall = nullptr;
        result = sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.PolicyKit1",
            "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
        MessagePtr call(rawCall);
        // The subject is the kind string and a three-entry dictionary. The pid goes as u32, the
        // start time as u64 and the uid as i32. Pid and start time together pin down one process
        // rather than whatever later reuses the pid.
        if (result >= 0)
            result = sd_bus_message_append(call.get(), "(sa{sv})", "unix-process", 3, "pid", "u",
                static_cast<std::uint32_t>(subject.pid), "start-time", "t", subject.startTime, "uid", "i",
                static_cast<std::int32_t>(subject.uid));
        // After the subject come the action id, an empty details dictionary, the flags and an
        // empty cancellation id.
        if (result >= 0)
            result = sd_bus_message_append(call.get(), "sa{ss}us", m_actionId.c_str(), 0, kAllowUserInteraction, "");
        if (result < 0)
            return refused("cannot build the question", result);
        sd_bus_message_set_allow_interactive_authorization(call.get(), 1);

        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* rawReply = nullptr;
        // A limit of 30 s becomes 30,000,000 microseconds for sd_bus_call.
        auto usec = static_cast<std::uint64_t>(std::chrono::microseconds(m_limit).count());
        result = sd_bus_call(bus.get(), call.get(), usec, &error, &rawReply);
        MessagePtr reply(rawReply);
        if (result < 0) {
            // The error name is copied before sd_bus_error_free releases it.
            std::string name = error.name ? error.name : "";
            sd_bus_error_free(&error);
            return refused("polkit did not answer" + (name.empty() ? std::string() : " (" + name + ")"), result);
        }
        int isAuthorized = 0;
        int isChallenge = 0;
        // The reply is a struct of two booleans and a details dictionary. Only the booleans are
        // read, and the challenge flag plays no part in the verdict.
        result = sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}");
        if (result >= 0)
            result = sd_bus_message_read(reply.get(), "bb", &isAuthorized, &isChallenge);
        if (result < 0)
            return refused("unreadable polkit answer", result);
        if (isAuthorized)
            return {true, {}};
        return {false, "polkit refused user " + std::to_string(subject.uid)};
    }

private:
    // Expects a negative sd-bus result; for example, -13 becomes "what: Permission denied".
    static Authorization refused(const std::string& what, int negativeErrno)
    {
        return {false, what + ": " + std::strerror(-negativeErrno)};
    }

    std::string m_actionId;
    std::chrono::seconds m_limit;
};

}

std::unique_ptr<UserAuthority> allowUidAuthority(uid_t uid)
{
    return std::make_unique<AllowUid>(uid);
}

std::unique_ptr<UserAuthority> polkitAuthority(std::string actionId, std::chrono::seconds limit)
{
    return std::make_unique<Polkit>(std::move(actionId), limit);
}

}
