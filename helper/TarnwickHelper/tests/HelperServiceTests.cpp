#include "TarnwickHelperTestSupport/HelperProcess.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <HelperProtocol/DiskEnumeration.hpp>
#include <HelperProtocol/DiskInfo.hpp>
#include <HelperProtocol/HelperError.hpp>
#include <Ipc/UnixSocket.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

std::uint8_t patternByte(std::int64_t offset)
{
    return static_cast<std::uint8_t>((offset * 131 + (offset >> 9)) & 0xff);
}

void writeImage(const fs::path& path, std::int64_t size)
{
    std::ofstream file(path, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    for (std::int64_t at = 0; at < size; at += static_cast<std::int64_t>(chunk.size())) {
        auto count = std::min<std::int64_t>(size - at, static_cast<std::int64_t>(chunk.size()));
        for (std::int64_t i = 0; i < count; ++i)
            chunk[static_cast<std::size_t>(i)] = static_cast<char>(patternByte(at + i));
        file.write(chunk.data(), count);
    }
}

Ipc::Reply expectReply(const CallResult& result)
{
    if (!std::holds_alternative<Ipc::Reply>(result)) {
        ADD_FAILURE() << "connection error: " << std::get<Ipc::ErrorInfo>(result).message;
        return {};
    }
    return std::get<Ipc::Reply>(result);
}

Ipc::ErrorInfo expectHelperError(const CallResult& result)
{
    auto reply = expectReply(result);
    if (!reply.error) {
        ADD_FAILURE() << "reply carries no error";
        return {};
    }
    EXPECT_EQ(reply.error->domain, HelperErrors::domain);
    return *reply.error;
}

constexpr std::int64_t kStickSectors = 2048;           // 1 MiB
constexpr std::int64_t kBigSectors = 131072 + 2;       // 64 MiB and one more kibibyte

// A fixture machine with image files for device nodes: a USB stick, a big USB disk, an internal NVMe, a
// loop device, a USB disk holding "/", and a USB disk whose node is missing.
class HelperServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = scratchFolder("service");
        m_sysfs = std::make_unique<FakeSysfs>(m_folder / "fixture");
        m_sysfs->addDisk(FakeSysfs::usbStick("sdb", {240, 16}, kStickSectors));
        m_sysfs->addDisk(FakeSysfs::usbStick("sdc", {240, 32}, kBigSectors));
        m_sysfs->addDisk(FakeSysfs::internalNvme("nvme0n1", {241, 0}, 2048));
        m_sysfs->addDisk(FakeSysfs::loopDevice("loop0", {242, 0}, 2048));
        m_sysfs->addDisk(FakeSysfs::usbStick("sdr", {240, 48}, 2048));
        m_sysfs->addPartition("sdr", "sdr1", {240, 49}, 2000);
        m_sysfs->addDisk(FakeSysfs::usbStick("sde", {240, 64}, 2048));
        m_sysfs->addPartition("sdb", "sdb1", {240, 17}, 2000);
        m_sysfs->setMounts({{{240, 49}, "/dev/sdr1", "/", "ext4"}});

        fs::create_directories(m_folder / "dev");
        writeImage(m_folder / "dev" / "sdb", kStickSectors * 512);
        writeImage(m_folder / "dev" / "sdc", kBigSectors * 512);
        for (const char* name : {"nvme0n1", "loop0", "sdr"})
            writeImage(m_folder / "dev" / name, 2048 * 512);

        auto config = HelperProcess::defaultConfig();
        config.deviceRoot = m_folder / "dev";
        config.sysfsRoot = m_folder / "fixture" / "sys";
        m_helper = std::make_unique<HelperProcess>(m_folder / "run", config);
        ASSERT_TRUE(m_helper->started()) << m_helper->log();
        m_connection = m_helper->connect();
    }

    void TearDown() override
    {
        m_connection.reset();
        m_helper.reset();
        m_sysfs.reset();
        std::error_code error;
        fs::remove_all(m_folder, error);
    }

    OpenResult open(const std::string& name, Ipc::ClientConnection& connection)
    {
        auto reply = expectReply(call(connection, "openDisk(bsdName:reply:)", {{"bsdName", name}}));
        EXPECT_FALSE(reply.error) << reply.error->message;
        EXPECT_TRUE(reply.data);
        if (!reply.data)
            return {};
        auto result = decodeOpenResult(std::string(reply.data->begin(), reply.data->end()));
        EXPECT_TRUE(result);
        return result.value_or(OpenResult{});
    }

    CallResult read(std::int64_t handle, std::int64_t offset, std::int64_t length)
    {
        return call(*m_connection, "readDisk(handle:offset:length:reply:)",
            {{"handle", handle}, {"offset", offset}, {"length", length}});
    }

    fs::path m_folder;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<HelperProcess> m_helper;
    std::shared_ptr<Ipc::ClientConnection> m_connection;
};

TEST_F(HelperServiceTest, HandshakeAnswersVersionAfterStartUpLine)
{
    EXPECT_NE(m_helper->log().find("[tarnwick-helper] 1.1.1 listening on app.tarnwick.helper"), std::string::npos);
    auto reply = expectReply(call(*m_connection, "handshake(reply:)"));
    EXPECT_EQ(reply.value, nlohmann::json("1.1.1"));
}

TEST_F(HelperServiceTest, ListsEligibleDisksAsJson)
{
    auto reply = expectReply(call(*m_connection, "listExternalDisks(reply:)"));
    ASSERT_TRUE(reply.data);
    auto disks = decodeDiskList(std::string(reply.data->begin(), reply.data->end()));
    ASSERT_TRUE(disks);
    std::vector<std::string> names;
    for (const auto& disk : *disks)
        names.push_back(disk.bsdName);
    EXPECT_EQ(names, (std::vector<std::string>{"sdb", "sdc", "sde"}));
}

struct OpenErrorCase {
    const char* name;
    nlohmann::json arguments;
    int code;
    const char* message;
};

const OpenErrorCase kOpenErrors[] = {
    {"Partition", {{"bsdName", "sdb1"}}, 8, "invalid bsd name"},
    {"EmptyName", {{"bsdName", ""}}, 8, "invalid bsd name"},
    {"PathEscape", {{"bsdName", "../../etc/passwd"}}, 8, "invalid bsd name"},
    {"ControlCharacter", {{"bsdName", "sdb\n"}}, 8, "invalid bsd name"},
    {"NameNotString", {{"bsdName", 5}}, 8, "invalid bsd name"},
    {"MissingName", nlohmann::json::object(), 8, "invalid bsd name"},
    {"UnknownDisk", {{"bsdName", "sdq"}}, 2, "sdq not found"},
    {"InternalDisk", {{"bsdName", "nvme0n1"}}, 3, "refusing non-external disk nvme0n1"},
    {"VirtualDisk", {{"bsdName", "loop0"}}, 3, "refusing non-external disk loop0"},
    {"DiskHoldingRoot", {{"bsdName", "sdr"}}, 3, "refusing non-external disk sdr"},
};

class OpenErrorTest : public HelperServiceTest, public ::testing::WithParamInterface<OpenErrorCase> { };

TEST_P(OpenErrorTest, RepliesWithCodeAndMessage)
{
    const auto& c = GetParam();
    auto open = expectHelperError(call(*m_connection, "openDisk(bsdName:reply:)", c.arguments));
    EXPECT_EQ(open.code, c.code);
    EXPECT_EQ(open.message, c.message);
    EXPECT_FALSE(open.errnoValue);

    auto unmount = expectReply(call(*m_connection, "unmountDisk(bsdName:reply:)", c.arguments));
    EXPECT_EQ(unmount.value, nlohmann::json(false));
    ASSERT_TRUE(unmount.error);
    EXPECT_EQ(unmount.error->code, c.code);
    EXPECT_EQ(unmount.error->message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenErrorTest, ::testing::ValuesIn(kOpenErrors),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperServiceTest, MissingNodeFailsToOpenWithErrno)
{
    auto error = expectHelperError(call(*m_connection, "openDisk(bsdName:reply:)", {{"bsdName", "sde"}}));
    auto node = (m_folder / "dev" / "sde").string();
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.errnoValue, ENOENT);
    EXPECT_EQ(error.message, "open(" + node + ", O_DIRECT) and open(" + node + ") both failed \u2014 "
            + std::strerror(ENOENT) + " (errno 2)");
    // No handle was used up by the failure.
    EXPECT_EQ(open("sdb", *m_connection).handle, 1);
}

TEST_F(HelperServiceTest, HandlesCountFromOneAndAreSharedAcrossConnections)
{
    auto first = open("sdb", *m_connection);
    EXPECT_EQ(first, (OpenResult{1, kStickSectors * 512, 512}));
    auto other = m_helper->connect();
    EXPECT_EQ(open("sdb", *other).handle, 2);

    // Opened here, read and closed on the other connection.
    auto reply = expectReply(call(*other, "readDisk(handle:offset:length:reply:)",
        {{"handle", 1}, {"offset", 10}, {"length", 3}}));
    ASSERT_TRUE(reply.data);
    EXPECT_EQ(*reply.data, (std::vector<std::uint8_t>{patternByte(10), patternByte(11), patternByte(12)}));
    EXPECT_EQ(expectReply(call(*other, "closeDisk(handle:reply:)", {{"handle", 1}})).value, nlohmann::json(true));
    EXPECT_EQ(expectReply(call(*m_connection, "closeDisk(handle:reply:)", {{"handle", 1}})).value,
        nlohmann::json(false));
    auto gone = expectHelperError(read(1, 0, 10));
    EXPECT_EQ(gone.code, 6);
    EXPECT_EQ(gone.message, "unknown handle 1");

    // A dropped connection closes nothing, and numbers are never reused.
    other.reset();
    EXPECT_TRUE(expectReply(read(2, 0, 1)).data);
    EXPECT_EQ(open("sdb", *m_connection).handle, 3);
}

TEST_F(HelperServiceTest, ReadsEqualTheSourceBytes)
{
    auto handle = open("sdb", *m_connection).handle;
    const std::int64_t size = kStickSectors * 512;
    std::mt19937_64 random(42);
    for (int i = 0; i < 40; ++i) {
        std::int64_t offset = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(size + 100));
        std::int64_t length = static_cast<std::int64_t>(random() % 20000);
        auto reply = expectReply(read(handle, offset, length));
        ASSERT_FALSE(reply.error) << reply.error->message;
        ASSERT_TRUE(reply.data);
        auto expected = std::max<std::int64_t>(0, std::min(length, size - offset));
        ASSERT_EQ(static_cast<std::int64_t>(reply.data->size()), expected) << offset << "+" << length;
        for (std::int64_t k = 0; k < expected; ++k)
            ASSERT_EQ((*reply.data)[static_cast<std::size_t>(k)], patternByte(offset + k)) << offset + k;
    }
    auto tail = expectReply(read(handle, size - 10, 100));
    ASSERT_TRUE(tail.data);
    EXPECT_EQ(tail.data->size(), 10u);
}

TEST_F(HelperServiceTest, EmptyReadsCarryEmptyData)
{
    auto handle = open("sdb", *m_connection).handle;
    for (auto [offset, length] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {kStickSectors * 512, 10},
             {kStickSectors * 512 * 4, 10}}) {
        auto reply = expectReply(read(handle, offset, length));
        EXPECT_FALSE(reply.error);
        ASSERT_TRUE(reply.data);
        EXPECT_TRUE(reply.data->empty());
    }
}

struct ReadErrorCase {
    const char* name;
    std::int64_t handle; // 0: the open handle
    std::int64_t offset;
    std::int64_t length;
    int code;
    const char* message;
};

const ReadErrorCase kReadErrors[] = {
    {"LengthOverCap", 0, 0, 67'108'865, 8, "bad read arguments"},
    {"NegativeLength", 0, 0, -1, 8, "bad read arguments"},
    {"MostNegativeLength", 0, 0, INT64_MIN, 8, "bad read arguments"},
    {"NegativeOffset", 0, -1, 10, 8, "bad read arguments"},
    {"UnknownHandle", 99, 0, 10, 6, "unknown handle 99"},
};

class ReadErrorTest : public HelperServiceTest, public ::testing::WithParamInterface<ReadErrorCase> { };

TEST_P(ReadErrorTest, RepliesWithCodeAndMessage)
{
    const auto& c = GetParam();
    auto handle = open("sdc", *m_connection).handle;
    auto error = expectHelperError(read(c.handle == 0 ? handle : c.handle, c.offset, c.length));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadErrorTest, ::testing::ValuesIn(kReadErrors),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperServiceTest, ReadsUpToTheCapInOneReply)
{
    auto handle = open("sdc", *m_connection).handle;
    auto reply = expectReply(read(handle, 1000, 67'108'864));
    ASSERT_FALSE(reply.error);
    ASSERT_TRUE(reply.data);
    ASSERT_EQ(reply.data->size(), 67'108'864u);
    for (std::int64_t k : {std::int64_t{0}, std::int64_t{4095}, std::int64_t{67'108'863}})
        EXPECT_EQ((*reply.data)[static_cast<std::size_t>(k)], patternByte(1000 + k));
}

TEST_F(HelperServiceTest, UnmountOfDiskWithoutMountsSucceeds)
{
    auto reply = expectReply(call(*m_connection, "unmountDisk(bsdName:reply:)", {{"bsdName", "sdb"}}));
    EXPECT_EQ(reply.value, nlohmann::json(true));
    EXPECT_FALSE(reply.error);
}

TEST_F(HelperServiceTest, QuitAnswersTrueThenExitsZero)
{
    auto reply = expectReply(call(*m_connection, "quit(reply:)"));
    EXPECT_EQ(reply.value, nlohmann::json(true));
    EXPECT_EQ(m_helper->waitForExit(), 0);
}

TEST_F(HelperServiceTest, BrokenFrameDropsOnlyThatConnection)
{
    auto raw = Ipc::connectUnix(m_helper->socketPath());
    ASSERT_TRUE(raw.valid());
    std::uint8_t header[8] = {0, 0, 0, 2, 0, 0, 0, 1}; // requests carry no binary part
    ASSERT_EQ(::write(raw.get(), header, sizeof header), 8);
    char byte;
    EXPECT_EQ(::read(raw.get(), &byte, 1), 0);
    EXPECT_EQ(expectReply(call(*m_connection, "handshake(reply:)")).value, nlohmann::json("1.1.1"));
}

class HelperGateTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        std::error_code error;
        for (const auto& folder : m_folders)
            fs::remove_all(folder, error);
    }
    fs::path folder(const std::string& name)
    {
        m_folders.push_back(scratchFolder(name));
        return m_folders.back();
    }
    std::vector<fs::path> m_folders;
};

TEST_F(HelperGateTest, RefusesEveryConnectionWithoutTrustedClient)
{
    auto config = HelperProcess::defaultConfig();
    config.trustedClient.clear();
    HelperProcess helper(folder("untrusted"), config);
    ASSERT_TRUE(helper.started()) << helper.log();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto connection = helper.connect();
        auto result = call(*connection, "handshake(reply:)");
        ASSERT_TRUE(std::holds_alternative<Ipc::ErrorInfo>(result));
        // Interrupted when the request went out before the helper hung up, invalid when the drop came first.
        EXPECT_THAT(std::get<Ipc::ErrorInfo>(result).code,
            ::testing::AnyOf(Ipc::ConnectionErrors::interrupted, Ipc::ConnectionErrors::invalid));
    }
    // The helper may write its line after the client already saw the connection drop.
    EXPECT_TRUE(helper.waitForLog("[tarnwick-helper] refusing connection: no trusted client configured", 2))
        << helper.log();
}

TEST_F(HelperGateTest, RefusesAnotherExecutable)
{
    auto config = HelperProcess::defaultConfig();
    config.trustedClient = (fs::path(TARNWICK_BIN_DIR) / "peer-identity-test-client").string();
    HelperProcess helper(folder("other"), config);
    ASSERT_TRUE(helper.started()) << helper.log();
    auto result = call(*helper.connect(), "handshake(reply:)");
    ASSERT_TRUE(std::holds_alternative<Ipc::ErrorInfo>(result));
    EXPECT_TRUE(helper.waitForLog("refusing connection: peer is not the trusted client")) << helper.log();
}

TEST_F(HelperGateTest, ReplacedExecutableRefusesAndExitsZero)
{
    auto bin = folder("replaced");
    fs::create_directories(bin);
    auto program = bin / "tarnwick-helper";
    fs::copy_file(fs::path(TARNWICK_BIN_DIR) / "tarnwick-helper", program);
    auto config = HelperProcess::defaultConfig();
    config.program = program;
    HelperProcess helper(bin / "run", config);
    ASSERT_TRUE(helper.started()) << helper.log();
    EXPECT_EQ(expectReply(call(*helper.connect(), "handshake(reply:)")).value, nlohmann::json("1.1.1"));

    // An update writes a new file and renames it over the old one.
    fs::copy_file(program, bin / "tarnwick-helper.new");
    fs::rename(bin / "tarnwick-helper.new", program);
    auto result = call(*helper.connect(), "handshake(reply:)");
    ASSERT_TRUE(std::holds_alternative<Ipc::ErrorInfo>(result));
    EXPECT_EQ(helper.waitForExit(), 0);
    EXPECT_NE(helper.log().find("[tarnwick-helper] executable replaced on disk; exiting so systemd starts the new one"),
        std::string::npos);
}

}
