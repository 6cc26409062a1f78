/*
 * Runs SystemdServiceManager against FakeUnits, an in-memory table of unit states that answers the
 * way systemd would, and also checks it once against the real system bus and checks
 * FakeServiceManager. Each test builds a Harness: its manager shares the FakeUnits, and instead of
 * running an approval prompt it queues the prompt in pendingPrompts, so the test chooses when
 * runPrompts runs it. A test scripts a failure by putting a SystemdError in nextError under a call
 * kind, and the next call of that kind throws it once. The test then compares the recorded calls
 * with the enables, starts, stops and disables the manager should have asked for.
 */
#include "ServiceManager/FakeServiceManager.hpp"
#include "ServiceManager/SystemdServiceManager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

// Unit names the manager is expected to use for the prefix that Harness passes to it; every
// expected call below is built from these.
const char* const kSocket = "app.tarnwick.helper.socket";
const char* const kService = "app.tarnwick.helper.service";
// Standard D-Bus error names. The tests expect the first to make registration wait for the user's
// approval and the second to be a plain refusal that is thrown.
const char* const kAuthRequired = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
const char* const kAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";

// systemd as a table of unit states; a scripted error makes the next call of that kind fail once.
class FakeUnits : public SystemdUnits {
public:
    // Both units start loaded and inactive, which the manager maps to notRegistered. at() in
    // unitState throws std::out_of_range for a unit that is not in the map.
    std::map<std::string, UnitState> units {{kSocket, {"loaded", "inactive"}}, {kService, {"loaded", "inactive"}}};
    // Keyed by call kind: "state", "enable", "disable", "start" or "stop". Each entry fires once
    // and is then removed.
    std::map<std::string, SystemdError> nextError;
    // One entry per successful mutating call, as "kind unit", with " interactive" appended when
    // the manager asked for an interactive call. State reads are never recorded.
    std::vector<std::string> calls;

    UnitState unitState(const std::string& unit) override
    {
        // Checked before the lookup, so a scripted state error throws even for a known unit.
        failIfScripted("state");
        return units.at(unit);
    }

    void enableUnitFiles(const std::vector<std::string>& names, bool interactive) override
    {
        // Only the first name is recorded, so each expected call names a single unit. An empty
        // list makes at(0) throw.
        record("enable", names.at(0), interactive);
    }

    void disableUnitFiles(const std::vector<std::string>& names, bool interactive) override
    {
        record("disable", names.at(0), interactive);
    }

    void startUnit(const std::string& unit, bool interactive) override
    {
        record("start", unit, interactive);
        // Only activeState changes. A later status() therefore sees the socket active and maps it
        // to enabled, as the "Listening" row shows. A scripted start error throws in record first
        // and leaves the state untouched.
        units[unit].activeState = "active";
    }

    void stopUnit(const std::string& unit, bool interactive) override
    {
        record("stop", unit, interactive);
        units[unit].activeState = "inactive";
    }

private:
    void record(const std::string& kind, const std::string& unit, bool interactive)
    {
        // Fails before recording, so a refused call leaves both calls and units unchanged.
        failIfScripted(kind);
        calls.push_back(kind + " " + unit + (interactive ? " interactive" : ""));
    }

    void failIfScripted(const std::string& kind)
    {
        auto found = nextError.find(kind);
        if (found == nextError.end())
            return;
        // Copied out and erased before throwing, because erase invalidates found and because the
        // error must fire only once.
        SystemdError error = found->second;
        nextError.erase(found);
        throw error;
    }
};

struct Harness {
    // Shared, so the test can still edit unit states and read calls after handing the table to the
    // manager.
    std::shared_ptr<FakeUnits> units = std::make_shared<FakeUnits>();
    std::vector<std::function<void()>> pendingPrompts;
    // Declared after units and pendingPrompts because members initialise in declaration order and
    // this initialiser uses units.
    SystemdServiceManager manager {units, "app.tarnwick.helper",
                                   [this](std::function<void()> work) { pendingPrompts.push_back(std::move(work)); }};

    void runPrompts()
    {
        // Moved out first, so a prompt that queues another prompt adds it to the emptied list and
        // not to the vector being walked. clear() then leaves the moved-from vector known to be
        // empty.
        auto work = std::move(pendingPrompts);
        pendingPrompts.clear();
        for (auto& each : work)
            each();
    }
};

struct StatusCase {
    const char* name;
    SystemdUnits::UnitState socket;
    SystemdUnits::UnitState service;
    ServiceStatus expected;
};

// Each row gives the socket, then the service, as (loadState, activeState). A socket that is
// active or activating gives enabled whatever the service does. "not-found" on either unit gives
// notFound, and "masked" or "bad-setting" gives unavailable. Loaded units whose socket is inactive
// or failed give notRegistered.
const StatusCase kStatusCases[] = {
    {"Listening", {"loaded", "active"}, {"loaded", "inactive"}, ServiceStatus::enabled},
    {"ListeningWhileServing", {"loaded", "active"}, {"loaded", "active"}, ServiceStatus::enabled},
    {"JustStarted", {"loaded", "activating"}, {"loaded", "inactive"}, ServiceStatus::enabled},
    {"Stopped", {"loaded", "inactive"}, {"loaded", "inactive"}, ServiceStatus::notRegistered},
    {"SocketFailed", {"loaded", "failed"}, {"loaded", "failed"}, ServiceStatus::notRegistered},
    {"SocketMissing", {"not-found", "inactive"}, {"loaded", "inactive"}, ServiceStatus::notFound},
    {"ServiceMissing", {"loaded", "inactive"}, {"not-found", "inactive"}, ServiceStatus::notFound},
    {"Masked", {"masked", "inactive"}, {"loaded", "inactive"}, ServiceStatus::unavailable},
    {"BrokenUnitFile", {"loaded", "inactive"}, {"bad-setting", "inactive"}, ServiceStatus::unavailable},
};

class StatusTest : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, MapsUnitStates)
{
    Harness h;
    h.units->units[kSocket] = GetParam().socket;
    h.units->units[kService] = GetParam().service;
    ServiceState state = h.manager.status();
    EXPECT_EQ(state.status, GetParam().expected);
    // A reason is expected exactly when the status is unavailable.
    EXPECT_EQ(state.reason.empty(), GetParam().expected != ServiceStatus::unavailable);
}

// The name generator turns each row's name into the test name, for example
// Systemd/StatusTest.MapsUnitStates/Masked.
INSTANTIATE_TEST_SUITE_P(Systemd, StatusTest, testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemdServiceManager, UnreachableBusIsUnavailableWithTheReason)
{
    Harness h;
    // A failing state read is reported by status() as unavailable, carrying the error's text, and
    // is not thrown.
    h.units->nextError.emplace("state", SystemdError({}, "no bus here"));
    EXPECT_EQ(h.manager.status(), (ServiceState {ServiceStatus::unavailable, "no bus here"}));

    // Scripted again because status() used up the first one. registerService must read state first
    // and throw before it asks systemd for anything.
    h.units->nextError.emplace("state", SystemdError({}, "no bus here"));
    EXPECT_THROW(h.manager.registerService(), ServiceManagerError);
    EXPECT_TRUE(h.units->calls.empty());
}

TEST(SystemdServiceManager, RegisteringEnablesAndStartsTheSocketWithoutPrompting)
{
    Harness h;
    h.manager.registerService();
    // Registration enables and starts only the socket, and does so non-interactively.
    EXPECT_EQ(h.units->calls,
              (std::vector<std::string> {std::string("enable ") + kSocket, std::string("start ") + kSocket}));
    EXPECT_EQ(h.manager.status().status, ServiceStatus::enabled);

    // Already enabled: nothing is asked of systemd again.
    h.manager.registerService();
    // The second call sees the socket active (enabled), so both call counts stay at 2.
    EXPECT_EQ(h.units->calls.size(), 2u);
}

TEST(SystemdServiceManager, MissingUnitsAreNotRegistered)
{
    Harness h;
    // With the service unit missing, registration asks nothing of systemd and status stays
    // notFound.
    h.units->units[kService].loadState = "not-found";
    h.manager.registerService();
    EXPECT_TRUE(h.units->calls.empty());
    EXPECT_EQ(h.manager.status().status, ServiceStatus::notFound);
}

TEST(SystemdServiceManager, RefusalIsThrownWithADescription)
{
    Harness h;
    // The enable is refused, so registerService throws with the refusal's message. Start is never
    // reached, so the socket stays inactive.
    h.units->nextError.emplace("enable", SystemdError(kAccessDenied, "Access denied"));
    try {
        h.manager.registerService();
        FAIL() << "no error";
    } catch (const ServiceManagerError& error) {
        EXPECT_NE(std::string(error.what()).find("Access denied"), std::string::npos);
    }
    EXPECT_EQ(h.manager.status().status, ServiceStatus::notRegistered);
}

TEST(SystemdServiceManager, AuthorisationNeededMeansApprovalUntilThePromptSucceeds)
{
    Harness h;
    // Needing authorisation is not thrown. The unit table still looks unregistered, so the manager
    // itself must remember that approval is pending.
    h.units->nextError.emplace("enable", SystemdError(kAuthRequired, "Interactive authentication required."));
    h.manager.registerService();
    EXPECT_EQ(h.manager.status().status, ServiceStatus::requiresApproval);

    // The user dismisses the dialog: still waiting for approval.
    h.manager.openApprovalPrompt();
    // Scripted after the prompt is queued but before it runs, so the interactive enable inside the
    // prompt fails. runPrompts must not let that error out.
    h.units->nextError.emplace("enable", SystemdError(kAccessDenied, "Dismissed"));
    h.runPrompts();
    EXPECT_EQ(h.manager.status().status, ServiceStatus::requiresApproval);

    // A second click while a prompt is open does not stack another one.
    h.manager.openApprovalPrompt();
    h.manager.openApprovalPrompt();
    // Two clicks while a prompt is queued leave a single prompt.
    ASSERT_EQ(h.pendingPrompts.size(), 1u);
    h.runPrompts();
    // Only the successful prompt appears. The first enable and the dismissed one both failed
    // before record, and the prompt retries with interactive calls.
    EXPECT_EQ(h.units->calls, (std::vector<std::string> {std::string("enable ") + kSocket + " interactive",
                                                        std::string("start ") + kSocket + " interactive"}));
    EXPECT_EQ(h.manager.status().status, ServiceStatus::enabled);
}

TEST(SystemdServiceManager, UnregisteringStopsBothUnitsAndDisablesTheSocket)
{
    Harness h;
    h.manager.registerService();
    h.units->calls.clear();
    h.manager.unregisterService();
    // The socket is stopped before the service, and both are stopped before the socket is
    // disabled.
    EXPECT_EQ(h.units->calls,
              (std::vector<std::string> {std::string("stop ") + kSocket, std::string("stop ") + kService,
                                         std::string("disable ") + kSocket}));
    EXPECT_EQ(h.manager.status().status, ServiceStatus::notRegistered);

    // A refused stop makes unregisterService throw.
    h.units->nextError.emplace("stop", SystemdError(kAccessDenied, "Access denied"));
    EXPECT_THROW(h.manager.unregisterService(), ServiceManagerError);
}

TEST(SystemBusUnits, WithoutASystemBusEverythingReportsUnavailable)
{
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tarnwick-test-bus", 1);
    std::optional<std::function<void()>> prompt;
    // Real system-bus units with DBUS_SYSTEM_BUS_ADDRESS pointing at a socket path that does not
    // exist, so every bus call fails.
    SystemdServiceManager manager(makeSystemBusUnits(), "app.tarnwick.helper",
                                  [&](std::function<void()> work) { prompt = std::move(work); });
    ServiceState state = manager.status();
    EXPECT_EQ(state.status, ServiceStatus::unavailable);
    EXPECT_FALSE(state.reason.empty());
    EXPECT_THROW(manager.registerService(), ServiceManagerError);
    EXPECT_THROW(manager.unregisterService(), ServiceManagerError);
    manager.openApprovalPrompt();
    ASSERT_TRUE(prompt.has_value());
    (*prompt)(); // Logs and returns; never throws out of the prompt.
    EXPECT_EQ(manager.status().status, ServiceStatus::unavailable);
}

TEST(FakeServiceManager, FollowsItsScript)
{
    // Starts at requiresApproval. A scripted register error throws and leaves the status alone.
    // The failed attempt still counts, so count("register") is 2.
    FakeServiceManager fake({ServiceStatus::requiresApproval, {}});
    fake.setRegisterError("refused");
    EXPECT_THROW(fake.registerService(), ServiceManagerError);
    EXPECT_EQ(fake.status().status, ServiceStatus::requiresApproval);
    fake.setRegisterError(std::nullopt);
    fake.registerService();
    EXPECT_EQ(fake.status().status, ServiceStatus::enabled);
    fake.unregisterService();
    EXPECT_EQ(fake.status().status, ServiceStatus::notRegistered);
    EXPECT_EQ(fake.count("register"), 2);
    EXPECT_EQ(fake.calls().front(), "register");
}

}
