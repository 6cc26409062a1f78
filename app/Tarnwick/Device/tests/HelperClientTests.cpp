/*
 * Tests HelperClient against a fake service manager and a scripted fake helper. The cases cover
 * reconciling a running helper after an update, registering and restarting the service, reporting
 * state without registering, and classifying errors as connection failures. ScriptedHelper records
 * every method the helper receives, and tests compare that list only after shutting the server
 * down.
 */
#include "Device/HelperClient.hpp"
#include "Device/HelperClientError.hpp"

#include "FakeHelper.hpp"

#include <ServiceManager/FakeServiceManager.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;
using Kind = HelperClient::HelperState::Kind;

namespace {

// answers111 replies "1.1.1" to handshake and answersOlder replies "1.1.0". silent never replies.
// absent has no listening socket.
enum class HelperMode { answers111, answersOlder, silent, absent };

// A fake helper in one of four moods, recording the methods it was asked.
struct ScriptedHelper {
    std::mutex mutex;
    std::vector<std::string> methods;
    std::unique_ptr<FakeHelper> server;
    std::string path;

    explicit ScriptedHelper(HelperMode mode)
    {
        auto folder = scratchFolder("client");
        // Only picks a path nobody listens on, so connecting fails.
        if (mode == HelperMode::absent) {
            path = (folder / "absent.sock").string();
            return;
        }
        server = std::make_unique<FakeHelper>(folder, [this, mode](int fd, int) {
            // Runs until the client disconnects. Each method is recorded before the decision to
            // answer, so a silent helper still shows what it was asked.
            while (auto request = FakeHelper::nextRequest(fd)) {
                {
                    std::lock_guard lock(mutex);
                    methods.push_back(request->method);
                }
                if (mode == HelperMode::silent)
                    continue;
                // quit gets true in both answering modes; every other method gets the version
                // string.
                nlohmann::json value = request->method == "quit(reply:)" ? nlohmann::json(true)
                    : mode == HelperMode::answers111                    ? nlohmann::json("1.1.1")
                                                                         : nlohmann::json("1.1.0");
                Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request->id, value, false, std::nullopt));
            }
        });
        path = server->path();
    }

    std::vector<std::string> asked()
    {
        std::lock_guard lock(mutex);
        return methods;
    }
};

struct ReconcileCase {
    const char* name;
    ServiceStatus status;
    HelperMode mode;
    std::vector<std::string> helperCalls;
    int unregisters;
    int registers;
};

// Only an enabled service is contacted. The same version needs just a handshake, and another
// version is told to quit. A silent helper gets handshake and quit, then one unregister and one
// register. An unreachable helper skips straight to that restart.
const ReconcileCase kReconcileCases[] = {
    {"SameVersionDoesNothing", ServiceStatus::enabled, HelperMode::answers111, {"handshake(reply:)"}, 0, 0},
    {"OtherVersionQuits", ServiceStatus::enabled, HelperMode::answersOlder, {"handshake(reply:)", "quit(reply:)"}, 0, 0},
    {"SilentHelperRestarts", ServiceStatus::enabled, HelperMode::silent, {"handshake(reply:)", "quit(reply:)"}, 1, 1},
    {"UnreachableHelperRestarts", ServiceStatus::enabled, HelperMode::absent, {}, 1, 1},
    {"NotRegisteredDoesNothing", ServiceStatus::notRegistered, HelperMode::answers111, {}, 0, 0},
    {"AwaitingApprovalDoesNothing", ServiceStatus::requiresApproval, HelperMode::answers111, {}, 0, 0},
};

class ReconcileTest : public ::testing::TestWithParam<ReconcileCase> { };

TEST_P(ReconcileTest, ActsOnTheRunningHelper)
{
    const auto& c = GetParam();
    ScriptedHelper helper(c.mode);
    auto service = std::make_shared<FakeServiceManager>(ServiceState{c.status, {}});
    // Short limits keep the silent case, which waits out a timeout, quick.
    auto connection = std::make_shared<HelperConnection>(helper.path, false, HelperConnection::Timeouts{1s, 1s});
    HelperClient client(service, connection, 200ms);
    client.reconcileAfterUpdate();
    // Dropping the connection lets the script see the client leave, and resetting the server joins
    // its threads, so asked() is read only after every request has been recorded.
    connection->dropConnection();
    helper.server.reset();
    EXPECT_EQ(helper.asked(), c.helperCalls);
    EXPECT_EQ(service->count("unregister"), c.unregisters);
    EXPECT_EQ(service->count("register"), c.registers);
}

INSTANTIATE_TEST_SUITE_P(States, ReconcileTest, ::testing::ValuesIn(kReconcileCases),
    [](const auto& info) { return std::string(info.param.name); });

struct RegisterCase {
    const char* name;
    ServiceState before;
    ServiceState after;
    std::optional<std::string> registerError;
    HelperClient::HelperState expected;
    int registers;
};

// Register is called unless the service starts enabled; then the state read afterwards is mapped.
// An unavailable status keeps its reason. A register error overrides the later state, as in
// Refused. A status outside the enum gives unavailable("unknown status").
const RegisterCase kRegisterCases[] = {
    {"AlreadyEnabled", {ServiceStatus::enabled, {}}, {ServiceStatus::enabled, {}}, std::nullopt, {Kind::enabled, {}}, 0},
    {"NewlyEnabled", {ServiceStatus::notRegistered, {}}, {ServiceStatus::enabled, {}}, std::nullopt,
        {Kind::enabled, {}}, 1},
    {"NeedsApproval", {ServiceStatus::notRegistered, {}}, {ServiceStatus::requiresApproval, {}}, std::nullopt,
        {Kind::requiresApproval, {}}, 1},
    {"ApprovalAskedAgain", {ServiceStatus::requiresApproval, {}}, {ServiceStatus::requiresApproval, {}},
        std::nullopt, {Kind::requiresApproval, {}}, 1},
    {"UnitsMissing", {ServiceStatus::notFound, {}}, {ServiceStatus::notFound, {}}, std::nullopt, {Kind::notFound, {}}, 1},
    {"NoSystemBus", {ServiceStatus::unavailable, "no system bus"}, {ServiceStatus::unavailable, "no system bus"},
        std::nullopt, HelperClient::HelperState::unavailable("no system bus"), 1},
    {"Refused", {ServiceStatus::notRegistered, {}}, {ServiceStatus::enabled, {}}, "Authorisation was refused.",
        HelperClient::HelperState::unavailable("Authorisation was refused."), 1},
    {"UnknownStatus", {ServiceStatus::notRegistered, {}}, {static_cast<ServiceStatus>(9), {}}, std::nullopt,
        HelperClient::HelperState::unavailable("unknown status"), 1},
};

class RegisterTest : public ::testing::TestWithParam<RegisterCase> { };

TEST_P(RegisterTest, RegistersUnlessEnabledAndMapsTheState)
{
    const auto& c = GetParam();
    auto service = std::make_shared<FakeServiceManager>(c.before);
    service->setStateAfterRegister(c.after);
    service->setRegisterError(c.registerError);
    // The path does not exist, so these tests never reach a helper.
    auto connection = std::make_shared<HelperConnection>("/nonexistent.sock", false, HelperConnection::Timeouts{});
    HelperClient client(service, connection);
    EXPECT_EQ(client.registerHelper(), c.expected);
    EXPECT_EQ(service->count("register"), c.registers);
}

INSTANTIATE_TEST_SUITE_P(States, RegisterTest, ::testing::ValuesIn(kRegisterCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelperClientTest, CurrentStateNeverRegisters)
{
    auto service = std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::notRegistered, {}});
    HelperClient client(service, std::make_shared<HelperConnection>("/nonexistent.sock", false, HelperConnection::Timeouts{}));
    EXPECT_EQ(client.currentState(), (HelperClient::HelperState{Kind::notRegistered, {}}));
    EXPECT_EQ(service->count("register"), 0);
}

// An answering helper is restarted by asking it to quit, without the service manager.
TEST(HelperClientTest, RestartOfAnAnsweringHelperQuitsItWithoutTheServiceManager)
{
    ScriptedHelper helper(HelperMode::answers111);
    auto service = std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::enabled, {}});
    auto connection = std::make_shared<HelperConnection>(helper.path, false, HelperConnection::Timeouts{1s, 1s});
    HelperClient client(service, connection, 200ms);
    EXPECT_EQ(client.restartHelper(), (HelperClient::HelperState{Kind::enabled, {}}));
    helper.server.reset();
    EXPECT_EQ(helper.asked(), std::vector<std::string>{"quit(reply:)"});
    EXPECT_EQ(service->count("unregister"), 0);
    EXPECT_EQ(service->count("register"), 0);
}

// With no reachable helper, the restart goes through the service manager. The register count is
// cumulative, so 1 after the second restart shows only that one registered, ending in the
// requiresApproval state set for it.
TEST(HelperClientTest, RestartIgnoresUnregisterFailureAndRegistersAgain)
{
    auto service = std::make_shared<FakeServiceManager>(ServiceState{ServiceStatus::enabled, {}});
    service->setUnregisterError("not permitted");
    HelperClient client(service, std::make_shared<HelperConnection>("/nonexistent.sock", false, HelperConnection::Timeouts{}));
    EXPECT_EQ(client.restartHelper(), (HelperClient::HelperState{Kind::enabled, {}}));
    EXPECT_EQ(service->count("unregister"), 1);

    service->setUnregisterError(std::nullopt);
    service->setStateAfterRegister({ServiceStatus::requiresApproval, {}});
    EXPECT_EQ(client.restartHelper(), (HelperClient::HelperState{Kind::requiresApproval, {}}));
    EXPECT_EQ(service->count("register"), 1);
}

struct FailureCase {
    const char* name;
    HelperError error;
    bool connectionFailure;
};

// Only three codes in the IPC connection domain, plus noConnection and handshakeTimedOut, count as
// connection failures. Read timeouts, empty replies, helper-side errors and the same code under
// another domain do not.
const FailureCase kFailureCases[] = {
    {"Interrupted", HelperError(Ipc::ConnectionErrors::domain, 4097, "x"), true},
    {"Invalid", HelperError(Ipc::ConnectionErrors::domain, 4099, "x"), true},
    {"ReplyInvalid", HelperError(Ipc::ConnectionErrors::domain, 4101, "x"), true},
    {"OtherConnectionCode", HelperError(Ipc::ConnectionErrors::domain, 4098, "x"), false},
    {"NoConnection", HelperClientErrors::make(HelperClientError::noConnection), true},
    {"HandshakeTimedOut", HelperClientErrors::make(HelperClientError::handshakeTimedOut), true},
    {"ReadTimedOut", HelperClientErrors::make(HelperClientError::readTimedOut), false},
    {"EmptyReply", HelperClientErrors::make(HelperClientError::emptyReply), false},
    {"HelperOwnError", HelperErrors::error(HelperErrorCode::readFailed, "pread failed", 5), false},
    {"SameCodeOtherDomain", HelperError("app.tarnwick.helper.error", 4099, "x"), false},
};

class ConnectionFailureTest : public ::testing::TestWithParam<FailureCase> { };

TEST_P(ConnectionFailureTest, Classifies)
{
    EXPECT_EQ(HelperClient::isConnectionFailure(GetParam().error), GetParam().connectionFailure);
}

INSTANTIATE_TEST_SUITE_P(Errors, ConnectionFailureTest, ::testing::ValuesIn(kFailureCases),
    [](const auto& info) { return std::string(info.param.name); });

// Exceptions other than HelperError are never connection failures.
TEST(HelperClientTest, OtherExceptionsAreNoConnectionFailure)
{
    EXPECT_FALSE(HelperClient::isConnectionFailure(std::runtime_error("x")));
    EXPECT_FALSE(HelperClient::isConnectionFailure(ByteReaderError::negativeOffset(-1)));
}

}
