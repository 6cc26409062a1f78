/*
 * Tests the peer identity checks: ClientGate verdicts for processes connected over a Unix socket,
 * untrustedReason's judgement of a program file and its folders, processStartTime, and peer
 * credentials on a socket pair. The fixture makes a per-process folder under the build output,
 * copies the test client into it and listens on a socket there. It then spawns copies with
 * posix_spawn. Each client connects and blocks until the test closes its end, which finish() does
 * before reaping it. Tests that change owners skip unless run as root.
 */
#include "PeerIdentity/PeerIdentity.hpp"

#include "Ipc/UnixSocket.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::PeerIdentity;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// Copies of this program are what the gate is asked to trust or refuse.
const fs::path kClient = fs::path(TARNWICK_BIN_DIR) / "peer-identity-test-client";

// Copies of the test client live beside the build output: a folder chain that tmp's world-writable
// folder would spoil.
class PeerGateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The pid in the name keeps concurrent runs apart, and remove_all clears a folder left
        // over from an earlier run with the same pid.
        m_folder = fs::path(TARNWICK_BIN_DIR) / ("peer-gate-" + std::to_string(::getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // Mode 0755 lets the folder itself pass the writability checks the gate makes on every
        // folder above the client.
        fs::permissions(m_folder, fs::perms(0755));
        // If the build output's own ancestors fail the check, every verdict would be
        // untrustedClientFile, so the test is skipped instead of failed.
        if (auto reason = untrustedReason(kClient.string(), ::geteuid()))
            GTEST_SKIP() << "build folder cannot hold a trusted file: " << *reason;
        m_socketPath = (m_folder / "s.sock").string();
        m_listen = Ipc::listenUnix(m_socketPath);
        ASSERT_TRUE(m_listen.valid());
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path copyClient(const std::string& name)
    {
        auto path = m_folder / name;
        // Overwriting lets a test put a fresh file back at a path that already existed, as the
        // replacement case does.
        fs::copy_file(kClient, path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms(0755));
        return path;
    }

    struct Peer {
        pid_t pid = -1;
        Ipc::UniqueFd connection;
    };

    // Spawns the program with the socket path as its only argument, then accepts its connection.
    // The peer lives until finish() closes that connection.
    Peer startPeer(const fs::path& program)
    {
        Peer peer;
        std::string programText = program.string();
        char* argv[] = {programText.data(), m_socketPath.data(), nullptr};
        EXPECT_EQ(::posix_spawn(&peer.pid, programText.c_str(), nullptr, nullptr, argv, environ), 0);
        peer.connection = Ipc::acceptConnection(m_listen.get());
        EXPECT_TRUE(peer.connection.valid());
        return peer;
    }

    void finish(Peer& peer)
    {
        // Closing this end makes the client's read return 0 so it exits. Without it, waitpid would
        // wait on a client still blocked in read.
        peer.connection.reset();
        int status = 0;
        ::waitpid(peer.pid, &status, 0);
    }

    fs::path m_folder;
    std::string m_socketPath;
    Ipc::UniqueFd m_listen;
};

TEST_F(PeerGateTest, AcceptsTrustedClientAndRefusesOthers)
{
    auto trusted = copyClient("trusted");
    auto other = copyClient("other");
    ClientGate gate(trusted.string(), ::geteuid());

    auto good = startPeer(trusted);
    EXPECT_EQ(gate.check(good.connection.get()), Verdict::accepted);
    finish(good);

    auto stranger = startPeer(other);
    // The refused copy is byte-identical to the trusted one, so the gate does not go by file
    // contents.
    EXPECT_EQ(gate.check(stranger.connection.get()), Verdict::otherExecutable);
    finish(stranger);

    // This process, the test binary, is no client either.
    EXPECT_EQ(gate.checkProcess(::getpid()), Verdict::otherExecutable);
}

TEST_F(PeerGateTest, WithoutTrustedClientRefusesEveryone)
{
    auto trusted = copyClient("trusted");
    // An empty trusted path refuses even a client that would otherwise be accepted, with its own
    // verdict.
    ClientGate gate("", ::geteuid());
    auto peer = startPeer(trusted);
    EXPECT_EQ(gate.check(peer.connection.get()), Verdict::noTrustedClient);
    finish(peer);
}

TEST_F(PeerGateTest, RefusesWritableFileOrFolder)
{
    auto trusted = copyClient("trusted");
    ClientGate gate(trusted.string(), ::geteuid());
    auto peer = startPeer(trusted);

    // Group-writable and world-writable file modes, then a group-writable folder, each give
    // untrustedClientFile. Restoring 0755 brings back accepted on the same connection, so the file
    // is judged again on every check.
    fs::permissions(trusted, fs::perms(0775));
    EXPECT_EQ(gate.check(peer.connection.get()), Verdict::untrustedClientFile);
    fs::permissions(trusted, fs::perms(0757));
    EXPECT_EQ(gate.check(peer.connection.get()), Verdict::untrustedClientFile);
    fs::permissions(trusted, fs::perms(0755));
    fs::permissions(m_folder, fs::perms(0775));
    EXPECT_EQ(gate.check(peer.connection.get()), Verdict::untrustedClientFile);
    fs::permissions(m_folder, fs::perms(0755));
    EXPECT_EQ(gate.check(peer.connection.get()), Verdict::accepted);
    finish(peer);
}

TEST_F(PeerGateTest, RefusesCopyNotOwnedByRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    auto trusted = copyClient("trusted");
    // Gives the copy an owner other than root, which alone is enough for a refusal.
    ASSERT_EQ(::chown(trusted.c_str(), 65534, 65534), 0);
    ClientGate gate(trusted.string(), ::geteuid());
    auto peer = startPeer(trusted);
    EXPECT_EQ(gate.check(peer.connection.get()), Verdict::untrustedClientFile);
    finish(peer);
}

TEST_F(PeerGateTest, RefusesDeletedOrReplacedExecutable)
{
    auto trusted = copyClient("trusted");
    auto alias = m_folder / "alias";
    // A second name for the same inode: the process runs from a name that is then removed while
    // its inode still matches the trusted file.
    fs::create_hard_link(trusted, alias);
    ClientGate gate(trusted.string(), ::geteuid());

    // Same inode as the trusted file, but the name it runs under is gone.
    auto deleted = startPeer(alias);
    fs::remove(alias);
    EXPECT_EQ(gate.check(deleted.connection.get()), Verdict::deletedExecutable);
    finish(deleted);

    // The trusted path now holds a new file; the old image still runs.
    auto replaced = startPeer(trusted);
    fs::remove(trusted);
    copyClient("trusted");
    // The old image runs while the path names a different file. Only "not accepted" is required,
    // not which refusal.
    EXPECT_NE(gate.check(replaced.connection.get()), Verdict::accepted);
    finish(replaced);
}

TEST(UntrustedReasonTest, NamesTheFailingPart)
{
    // A missing path and a directory are both reasons; a root-owned system shell passes.
    EXPECT_TRUE(untrustedReason("/nonexistent/program", 0));
    EXPECT_TRUE(untrustedReason("/tmp", 0)); // not a regular file
    EXPECT_FALSE(untrustedReason("/bin/sh", 0));
}

TEST(UntrustedReasonTest, StickyRootFolderAboveIsSafeButOpenFolderIsNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another owner needs root";
    // A program in a folder of its own inside the folder under test, which is opened up in three ways.
    auto sticky = fs::temp_directory_path() / ("peer-sticky-" + std::to_string(::getpid()));
    // The inner folder stays 0755 and root-owned, so only the outer folder's mode and owner differ
    // between cases.
    fs::create_directories(sticky / "inner");
    fs::permissions(sticky, fs::perms(0755));
    fs::permissions(sticky / "inner", fs::perms(0755));
    auto program = sticky / "inner" / "program";
    fs::copy_file(kClient, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms(0755));
    struct Case {
        const char* name;
        fs::perms mode;
        bool rootOwned;
        bool trusted;
    };
    // A root-owned, world-writable folder is accepted only with the sticky bit. The same sticky
    // folder under another owner is refused.
    const Case cases[] = {
        {"closed", fs::perms(0755), true, true},
        {"stickyRootOwned", fs::perms(01777), true, true},
        {"openWithoutSticky", fs::perms(0777), true, false},
        {"stickyNotRootOwned", fs::perms(01777), false, false},
    };
    for (const auto& c : cases) {
        fs::permissions(sticky, c.mode);
        // A gid of -1 leaves the group unchanged, so only the owner varies.
        ASSERT_EQ(::chown(sticky.c_str(), c.rootOwned ? 0 : 65534, static_cast<gid_t>(-1)), 0);
        auto reason = untrustedReason(program.string(), 0);
        EXPECT_EQ(!reason, c.trusted) << c.name << ": " << reason.value_or("trusted");
    }
    fs::remove_all(sticky);
}

TEST(ProcessStartTimeTest, NamesOneProcess)
{
    // The same pid read twice yields the same start time, while pid 0 and -1 yield none.
    auto own = processStartTime(::getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(processStartTime(::getpid()), own);
    EXPECT_FALSE(processStartTime(0));
    EXPECT_FALSE(processStartTime(-1));
    // A child started later started later.
    pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    auto childStart = processStartTime(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(childStart);
    EXPECT_GE(*childStart, *own);
    // After waitpid the child no longer exists, so no start time is returned.
    EXPECT_FALSE(processStartTime(child)); // reaped: gone
}

TEST(HelperPeerTest, RootRequirementChecksPeerUid)
{
    int fds[2];
    // Both ends belong to this process, so the peer's pid is this process's own pid.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Ipc::UniqueFd a(fds[0]);
    Ipc::UniqueFd b(fds[1]);
    auto credentials = peerCredentials(a.get());
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->pid, ::getpid());
    EXPECT_TRUE(helperPeerAcceptable(a.get(), false));
    // With root required, the peer is acceptable only when this process runs as root.
    EXPECT_EQ(helperPeerAcceptable(a.get(), true), ::geteuid() == 0);
}

}
