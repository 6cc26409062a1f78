/*
 * Tests the framing, the JSON codec and the client connection against real sockets. Frame and
 * codec cases run from tables over a socketpair or in memory. The client tests run a FakeServer
 * whose script thread answers on an accepted connection, while the test thread sends calls and
 * waits on an Outcome promise set by whichever of the reply or error handlers runs first.
 * Shared-memory replies use memfd descriptors passed with writeFrame.
 */
#include "Ipc/ClientConnection.hpp"
#include "Ipc/Frame.hpp"
#include "Ipc/Message.hpp"
#include "Ipc/UnixSocket.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick::Ipc;

namespace {

// Two connected stream ends: whatever is written to `a` is read from `b`, and resetting `a` makes
// `b` see the end of the stream.
struct SocketPair {
    UniqueFd a;
    UniqueFd b;
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

void writeRaw(int fd, const std::vector<std::uint8_t>& bytes)
{
    // One write must take all the bytes; the cases are small enough for the socket buffer.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(FrameTest, RoundTripsJsonAndBinary)
{
    SocketPair pair;
    // One MiB, more than a socket buffer holds, so the writer runs on its own thread while the
    // reads drain it; the pattern i * 7 wraps modulo 256.
    std::vector<std::uint8_t> big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread writer([&] {
        EXPECT_TRUE(writeFrame(pair.a.get(), R"J({"a":1})J"));
        EXPECT_TRUE(writeFrame(pair.a.get(), R"J({"b":2})J", big));
    });
    Frame first;
    Frame second;
    EXPECT_EQ(readFrame(pair.b.get(), kReplyLimits, first), ReadStatus::ok);
    EXPECT_EQ(readFrame(pair.b.get(), kReplyLimits, second), ReadStatus::ok);
    writer.join();
    EXPECT_EQ(first.json, R"J({"a":1})J");
    EXPECT_TRUE(first.binary.empty());
    EXPECT_EQ(second.json, R"J({"b":2})J");
    EXPECT_EQ(second.binary, big);
    // Closing the writing end between frames reads as closed, not malformed.
    pair.a.reset();
    EXPECT_EQ(readFrame(pair.b.get(), kReplyLimits, first), ReadStatus::closed);
}

struct BadStreamCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    FrameLimits limits;
    ReadStatus expected;
};

// Each stream is written whole and the writer closed, so a frame that wants more bytes sees the
// end instead of waiting. ShortHeader stops after 3 header bytes and TruncatedJson after 2 of 4
// JSON bytes, both malformed, while Empty closes before any byte and reads as closed.
// JsonOneOverLimit declares 65537 bytes of JSON and BinaryOverReplyLimit 0x04000001 binary bytes;
// BinaryInRequest shows that a one-byte binary part is refused under the request limits.
const BadStreamCase kBadStreams[] = {
    {"ShortHeader", {0, 0, 0}, kReplyLimits, ReadStatus::malformed},
    {"EmptyJson", {0, 0, 0, 0, 0, 0, 0, 0}, kReplyLimits, ReadStatus::malformed},
    // The header alone must be refused: no payload follows, and none may be waited for or allocated.
    {"HugeJson", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, kReplyLimits, ReadStatus::malformed},
    {"JsonOneOverLimit", {0, 1, 0, 1, 0, 0, 0, 0}, kReplyLimits, ReadStatus::malformed},
    {"BinaryOverReplyLimit", {0, 0, 0, 2, 0x04, 0, 0, 1}, kReplyLimits, ReadStatus::malformed},
    {"BinaryInRequest", {0, 0, 0, 2, 0, 0, 0, 1}, kRequestLimits, ReadStatus::malformed},
    {"TruncatedJson", {0, 0, 0, 4, 0, 0, 0, 0, '{', '}'}, kReplyLimits, ReadStatus::malformed},
    {"TruncatedBinary", {0, 0, 0, 2, 0, 0, 0, 4, '{', '}', 1}, kReplyLimits, ReadStatus::malformed},
    {"Empty", {}, kReplyLimits, ReadStatus::closed},
};

class BadStreamTest : public testing::TestWithParam<BadStreamCase> { };

TEST_P(BadStreamTest, IsRefused)
{
    const auto& c = GetParam();
    SocketPair pair;
    writeRaw(pair.a.get(), c.bytes);
    pair.a.reset();
    Frame frame;
    EXPECT_EQ(readFrame(pair.b.get(), c.limits, frame), c.expected);
    // Refusal must come before the declared lengths are allocated: both buffers together stay
    // within 64 bytes of capacity.
    EXPECT_LE(frame.json.capacity() + frame.binary.capacity(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Streams, BadStreamTest, testing::ValuesIn(kBadStreams),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameTest, AcceptsBinaryAtTheReplyLimit)
{
    SocketPair pair;
    // Exactly kMaxReplyBinaryLength bytes pass, so the limit is inclusive.
    std::vector<std::uint8_t> data(kMaxReplyBinaryLength, 0x5a);
    std::thread writer([&] { EXPECT_TRUE(writeFrame(pair.a.get(), "{}", data)); });
    Frame frame;
    EXPECT_EQ(readFrame(pair.b.get(), kReplyLimits, frame), ReadStatus::ok);
    writer.join();
    EXPECT_EQ(frame.binary.size(), kMaxReplyBinaryLength);
}

struct DecodeCase {
    const char* name;
    const char* json;
    std::size_t binaryLength;
    bool valid;
};

// Requests need a string method and an integer id; arguments are optional but must be an object,
// and any binary part is refused.
const DecodeCase kRequests[] = {
    {"Minimal", R"J({"method":"handshake(reply:)","id":1})J", 0, true},
    {"WithArguments", R"J({"method":"openDisk(bsdName:reply:)","id":2,"arguments":{"bsdName":"sdb"}})J", 0, true},
    {"NotJson", R"J({"method":)", 0, false},
    {"NotObject", R"J(["handshake(reply:)",1])J", 0, false},
    {"MissingId", R"J({"method":"handshake(reply:)"})J", 0, false},
    {"IdNotInteger", R"J({"method":"handshake(reply:)","id":1.5})J", 0, false},
    {"MethodNotString", R"J({"method":3,"id":1})J", 0, false},
    {"ArgumentsNotObject", R"J({"method":"x","id":1,"arguments":[1]})J", 0, false},
    {"BinaryPart", R"J({"method":"x","id":1})J", 3, false},
};

class RequestDecodeTest : public testing::TestWithParam<DecodeCase> { };

TEST_P(RequestDecodeTest, DecodesOrRefuses)
{
    const auto& c = GetParam();
    // The frame gets binaryLength zero bytes beside the JSON.
    Frame frame{c.json, std::vector<std::uint8_t>(c.binaryLength)};
    EXPECT_EQ(decodeRequest(frame).has_value(), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestDecodeTest, testing::ValuesIn(kRequests),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps `depth` copies of `open` around 1 inside a request's arguments: depth 2 with "[" gives
// {"method":"x","id":1,"arguments":{"a":[[1]]}}, four levels deep in all.
std::string nestedRequest(int depth, const std::string& open, const std::string& close)
{
    std::string value;
    for (int level = 0; level < depth; ++level)
        value += open;
    value += "1";
    for (int level = 0; level < depth; ++level)
        value += close;
    return R"J({"method":"x","id":1,"arguments":{"a":)J" + value + "}}";
}

TEST(MessageTest, NestingBeyondTheLimitIsRefusedBeforeParsing)
{
    // The request object and its arguments take two levels of the limit.
    const int room = kMaxJsonNesting - 2;
    // 30 arrays bring the total to kMaxJsonNesting and pass; one more is refused, whether arrays
    // or objects.
    EXPECT_TRUE(decodeRequest(Frame{nestedRequest(room, "[", "]"), {}}));
    EXPECT_FALSE(decodeRequest(Frame{nestedRequest(room + 1, "[", "]"), {}}));
    EXPECT_FALSE(decodeRequest(Frame{nestedRequest(room + 1, R"J({"k":)J", "}"), {}}));
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    std::string text = R"J({"method":"x","id":1,"arguments":{"a":"\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}})J";
    EXPECT_TRUE(decodeRequest(Frame{text, {}}));
    // What a hostile peer fits into one frame: refused without exhausting the stack.
    EXPECT_FALSE(decodeRequest(Frame{nestedRequest(30'000, "[", "]"), {}}));
    // A reply of 30 000 opening brackets followed by as many closing ones is refused the same way.
    Frame reply{R"J({"id":1,"value":)J" + std::string(30'000, '[') + std::string(30'000, ']') + "}", {}};
    EXPECT_FALSE(decodeReply(std::move(reply)));
}

// Replies need an integer id; hasData must be a boolean and is needed for any binary part, and an
// error needs a domain, a string message, an integer code and, if present, an integer errno.
const DecodeCase kReplies[] = {
    {"Value", R"J({"id":1,"value":"1.1.1"})J", 0, true},
    {"Data", R"J({"id":1,"hasData":true})J", 5, true},
    {"EmptyData", R"J({"id":1,"hasData":true})J", 0, true},
    {"Error", R"J({"id":1,"error":{"domain":"d","code":8,"message":"m","errno":5}})J", 0, true},
    {"BinaryWithoutFlag", R"J({"id":1})J", 2, false},
    {"ErrorMissingCode", R"J({"id":1,"error":{"domain":"d","message":"m"}})J", 0, false},
    {"ErrnoNotInteger", R"J({"id":1,"error":{"domain":"d","code":8,"message":"m","errno":"5"}})J", 0, false},
    {"HasDataNotBool", R"J({"id":1,"hasData":1})J", 0, false},
    {"NoId", R"J({"value":true})J", 0, false},
};

class ReplyDecodeTest : public testing::TestWithParam<DecodeCase> { };

TEST_P(ReplyDecodeTest, DecodesOrRefuses)
{
    const auto& c = GetParam();
    Frame frame{c.json, std::vector<std::uint8_t>(c.binaryLength, 1)};
    EXPECT_EQ(decodeReply(std::move(frame)).has_value(), c.valid);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyDecodeTest, testing::ValuesIn(kReplies),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageTest, ReplyHeaderRoundTrip)
{
    // The em dash checks that non-ASCII text in the message survives the round trip unchanged, as
    // the errno does.
    ErrorInfo error{"app.tarnwick.helper.error", 5, "pread failed \u2014 x", 5};
    std::vector<std::uint8_t> bytes{1, 2, 3};
    auto reply = decodeReply(Frame{encodeReplyHeader(9, nlohmann::json(false), true, error), bytes});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 9);
    EXPECT_EQ(reply->value, nlohmann::json(false));
    EXPECT_EQ(reply->data, bytes);
    EXPECT_EQ(reply->error, error);
}

// A scripted server on a socket in a temp folder: each accepted connection is handed to `script`.
class FakeServer {
public:
    explicit FakeServer(std::function<void(int fd)> script)
    {
        // The process id plus a counter keeps each server's folder, and so its socket path, apart
        // from those of other tests and processes.
        m_folder = std::filesystem::temp_directory_path() / ("ipc-test-" + std::to_string(::getpid()) + "-"
            + std::to_string(s_counter++));
        std::filesystem::create_directories(m_folder);
        m_path = (m_folder / "s.sock").string();
        m_listen = listenUnix(m_path);
        EXPECT_TRUE(m_listen.valid());
        // Only one connection is accepted; the script runs on the server thread with the accepted
        // descriptor, which closes when the script returns.
        m_thread = std::thread([this, script] {
            auto connection = acceptConnection(m_listen.get());
            if (connection)
                script(connection.get());
        });
    }
    ~FakeServer()
    {
        ::shutdown(m_listen.get(), SHUT_RDWR);
        m_thread.join();
        std::filesystem::remove_all(m_folder);
    }
    const std::string& path() const { return m_path; }

private:
    static inline std::atomic<int> s_counter{0};
    std::filesystem::path m_folder;
    std::string m_path;
    UniqueFd m_listen;
    std::thread m_thread;
};

struct Outcome {
    std::promise<std::variant<Reply, ErrorInfo>> promise;
    // Counts handler calls, so the promise is set only by the first and tests can check that a
    // call was answered exactly once.
    std::atomic<int> calls{0};
};

// Sends `method` with empty arguments; `into` is the memory a shared reply may be copied into,
// empty by default.
std::int64_t call(ClientConnection& connection, const std::string& method, const std::shared_ptr<Outcome>& outcome,
    std::span<std::uint8_t> into = {})
{
    return connection.send(
        method, nlohmann::json::object(),
        [outcome](Reply&& reply) {
            if (outcome->calls++ == 0)
                outcome->promise.set_value(std::move(reply));
        },
        [outcome](const ErrorInfo& error) {
            if (outcome->calls++ == 0)
                outcome->promise.set_value(error);
        },
        into);
}

TEST(ClientConnectionTest, MatchesRepliesByIdOutOfOrder)
{
    // Reads both requests before answering, then answers the second first: data bytes 7 and 8 for
    // it, and the first request's method echoed back as its value.
    FakeServer server([](int fd) {
        Frame first;
        Frame second;
        ASSERT_EQ(readFrame(fd, kRequestLimits, first), ReadStatus::ok);
        ASSERT_EQ(readFrame(fd, kRequestLimits, second), ReadStatus::ok);
        auto a = decodeRequest(first);
        auto b = decodeRequest(second);
        ASSERT_TRUE(a && b);
        std::vector<std::uint8_t> bytes{7, 8};
        writeFrame(fd, encodeReplyHeader(b->id, std::nullopt, true, std::nullopt), bytes);
        writeFrame(fd, encodeReplyHeader(a->id, nlohmann::json(a->method), false, std::nullopt));
        Frame end;
        // Waits for the client to close, so the connection stays open while the replies are read.
        readFrame(fd, kRequestLimits, end);
    });
    auto connection = ClientConnection::open(server.path());
    ASSERT_TRUE(connection->isValid());
    auto first = std::make_shared<Outcome>();
    auto second = std::make_shared<Outcome>();
    call(*connection, "handshake(reply:)", first);
    call(*connection, "readDisk(handle:offset:length:reply:)", second);
    // Each outcome gets its own reply although the replies came in reverse order, which shows they
    // are matched by id.
    auto firstResult = first->promise.get_future().get();
    auto secondResult = second->promise.get_future().get();
    ASSERT_TRUE(std::holds_alternative<Reply>(firstResult));
    EXPECT_EQ(std::get<Reply>(firstResult).value, nlohmann::json("handshake(reply:)"));
    ASSERT_TRUE(std::holds_alternative<Reply>(secondResult));
    EXPECT_EQ(std::get<Reply>(secondResult).data, (std::vector<std::uint8_t>{7, 8}));
}

// Shared memory of the given bytes, as a helper passes it for large replies.
UniqueFd sharedMemory(const std::vector<std::uint8_t>& bytes)
{
    // A memfd whose size is set by the bytes written; the client maps the whole size it reads with
    // fstat.
    UniqueFd memory(::memfd_create("ipc-test", MFD_CLOEXEC));
    EXPECT_EQ(::write(memory.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return memory;
}

TEST(ClientConnectionTest, CopiesSharedRepliesOutOfThePassedMemory)
{
    FakeServer server([](int fd) {
        // Byte 100 is 42 and every other byte is 1, so the slice {100, 3} reads as 42, 1, 1.
        std::vector<std::uint8_t> first(4096, 1);
        first[100] = 42;
        auto memory = sharedMemory(first);
        Frame request;
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        writeFrame(fd, encodeSharedReplyHeader(decodeRequest(request)->id, {100, 3}), {}, memory.get());
        // Later replies point into the memory passed before; a new descriptor replaces it.
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        // No descriptor here: offset 4094 and length 2 are the last two bytes of the 4096 passed
        // before.
        writeFrame(fd, encodeSharedReplyHeader(decodeRequest(request)->id, {4094, 2}));
        auto second = sharedMemory(std::vector<std::uint8_t>(10, 9));
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        // The new 10-byte memory replaces the old; its slice {0, 10} gives ten nines.
        writeFrame(fd, encodeSharedReplyHeader(decodeRequest(request)->id, {0, 10}), {}, second.get());
        Frame end;
        readFrame(fd, kRequestLimits, end);
    });
    auto connection = ClientConnection::open(server.path());
    // Without memory of its own, each call gets the bytes copied into data, with no shared slice
    // left.
    const std::vector<std::vector<std::uint8_t>> expected{{42, 1, 1}, {1, 1}, std::vector<std::uint8_t>(10, 9)};
    for (const auto& bytes : expected) {
        auto outcome = std::make_shared<Outcome>();
        call(*connection, "readDisk(handle:offset:length:reply:)", outcome);
        auto result = outcome->promise.get_future().get();
        ASSERT_TRUE(std::holds_alternative<Reply>(result));
        EXPECT_EQ(std::get<Reply>(result).data, bytes);
        EXPECT_FALSE(std::get<Reply>(result).shared);
    }
}

TEST(ClientConnectionTest, SharedRepliesLandInTheCallersMemoryWhenTheyFitAndNeverAfterItGaveUp)
{
    std::promise<void> forgotten;
    FakeServer server([&](int fd) {
        std::vector<std::uint8_t> bytes(4096, 1);
        bytes[100] = 42;
        auto memory = sharedMemory(bytes);
        Frame request;
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        writeFrame(fd, encodeSharedReplyHeader(decodeRequest(request)->id, {100, 3}), {}, memory.get());
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        writeFrame(fd, encodeSharedReplyHeader(decodeRequest(request)->id, {0, 10}));
        // The caller gives up on this one before its reply comes.
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        // The reply is held back until the test has forgotten the call, so it arrives for an id
        // that is no longer pending.
        forgotten.get_future().wait();
        writeFrame(fd, encodeSharedReplyHeader(decodeRequest(request)->id, {100, 3}));
        ASSERT_EQ(readFrame(fd, kRequestLimits, request), ReadStatus::ok);
        writeFrame(fd, encodeReplyHeader(decodeRequest(request)->id, nlohmann::json(true), false, std::nullopt));
        Frame end;
        readFrame(fd, kRequestLimits, end);
    });
    auto connection = ClientConnection::open(server.path());
    auto result = [](const std::shared_ptr<Outcome>& outcome) {
        auto got = outcome->promise.get_future().get();
        EXPECT_TRUE(std::holds_alternative<Reply>(got));
        return std::holds_alternative<Reply>(got) ? std::get<Reply>(std::move(got)) : Reply{};
    };

    // 8 bytes of room for a 3-byte slice: the bytes land at its start, copied says 3 and data
    // stays empty.
    std::vector<std::uint8_t> fits(8, 0);
    auto first = std::make_shared<Outcome>();
    call(*connection, "readDisk(handle:offset:length:reply:)", first, fits);
    auto reply = result(first);
    EXPECT_EQ(reply.copied, 3u);
    EXPECT_FALSE(reply.data);
    EXPECT_EQ(fits, (std::vector<std::uint8_t>{42, 1, 1, 0, 0, 0, 0, 0}));

    // 4 bytes cannot take the 10-byte slice, so the reply falls back to data, ten ones from offset
    // 0, and `small` is left untouched.
    std::vector<std::uint8_t> small(4, 0);
    auto second = std::make_shared<Outcome>();
    call(*connection, "readDisk(handle:offset:length:reply:)", second, small);
    reply = result(second);
    EXPECT_FALSE(reply.copied);
    EXPECT_EQ(reply.data, std::vector<std::uint8_t>(10, 1));
    EXPECT_EQ(small, std::vector<std::uint8_t>(4, 0));

    std::vector<std::uint8_t> abandoned(8, 0);
    auto third = std::make_shared<Outcome>();
    auto id = call(*connection, "readDisk(handle:offset:length:reply:)", third, abandoned);
    // The first forget removes the pending call; the second finds nothing and returns false.
    EXPECT_TRUE(connection->forget(id));
    EXPECT_FALSE(connection->forget(id));
    forgotten.set_value();
    // Its late reply is dropped quietly: the next call is answered on the same connection.
    auto fourth = std::make_shared<Outcome>();
    call(*connection, "handshake(reply:)", fourth);
    EXPECT_EQ(result(fourth).value, nlohmann::json(true));
    EXPECT_TRUE(connection->isValid());
    // Neither handler of the forgotten call ran, and its memory was never written.
    EXPECT_EQ(third->calls.load(), 0);
    EXPECT_EQ(abandoned, std::vector<std::uint8_t>(8, 0));
}

struct FailureCase {
    const char* name;
    std::function<void(int fd)> script;
    std::int64_t code;
};

// Each script ends the call a different way. Closing after the request reads as interrupted.
// Unparsable JSON, a header whose binary length exceeds the reply limit, an id never sent, a
// shared slice before any memory was passed, and a slice ending at byte 4097 of 4096 all read as
// replyInvalid.
const FailureCase kFailures[] = {
    {"PeerClosesMidCall", [](int fd) { Frame f; readFrame(fd, kRequestLimits, f); }, ConnectionErrors::interrupted},
    {"GarbageReply",
        [](int fd) {
            Frame f;
            readFrame(fd, kRequestLimits, f);
            writeFrame(fd, "not json");
        },
        ConnectionErrors::replyInvalid},
    {"OversizedReply",
        [](int fd) {
            Frame f;
            readFrame(fd, kRequestLimits, f);
            std::uint8_t header[8] = {0, 0, 0, 2, 0x04, 0, 0, 1};
            ::send(fd, header, sizeof header, MSG_NOSIGNAL);
        },
        ConnectionErrors::replyInvalid},
    {"ReplyToUnknownId",
        [](int fd) {
            Frame f;
            readFrame(fd, kRequestLimits, f);
            writeFrame(fd, encodeReplyHeader(999, nlohmann::json(true), false, std::nullopt));
        },
        ConnectionErrors::replyInvalid},
    {"SharedReplyWithoutMemory",
        [](int fd) {
            Frame f;
            readFrame(fd, kRequestLimits, f);
            writeFrame(fd, encodeSharedReplyHeader(decodeRequest(f)->id, {0, 1}));
        },
        ConnectionErrors::replyInvalid},
    {"SharedReplyBeyondTheMemory",
        [](int fd) {
            Frame f;
            readFrame(fd, kRequestLimits, f);
            auto memory = sharedMemory(std::vector<std::uint8_t>(4096, 1));
            writeFrame(fd, encodeSharedReplyHeader(decodeRequest(f)->id, {4000, 97}), {}, memory.get());
        },
        ConnectionErrors::replyInvalid},
};

class ClientFailureTest : public testing::TestWithParam<FailureCase> { };

TEST_P(ClientFailureTest, FailsPendingCallOnceThenStaysInvalid)
{
    const auto& c = GetParam();
    FakeServer server(c.script);
    auto connection = ClientConnection::open(server.path());
    std::promise<void> invalidated;
    std::atomic<int> invalidations{0};
    // The handler counts its runs, so the test can check that the connection ended exactly once.
    connection->setInvalidationHandler([&] {
        if (invalidations++ == 0)
            invalidated.set_value();
    });
    auto outcome = std::make_shared<Outcome>();
    call(*connection, "handshake(reply:)", outcome);
    // The pending call fails with the connection's own error domain and the case's code.
    auto result = outcome->promise.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ErrorInfo>(result));
    EXPECT_EQ(std::get<ErrorInfo>(result).domain, ConnectionErrors::domain);
    EXPECT_EQ(std::get<ErrorInfo>(result).code, c.code);
    invalidated.get_future().wait();

    auto later = std::make_shared<Outcome>();
    // After the end, a new call fails at once with invalid, without reaching the socket.
    call(*connection, "handshake(reply:)", later);
    auto laterResult = later->promise.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ErrorInfo>(laterResult));
    EXPECT_EQ(std::get<ErrorInfo>(laterResult).code, ConnectionErrors::invalid);
    EXPECT_EQ(outcome->calls.load(), 1);
    EXPECT_EQ(invalidations.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, ClientFailureTest, testing::ValuesIn(kFailures),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientConnectionTest, NoServerOrRefusedPeerIsInvalidAtOnce)
{
    // Connecting to a path in a folder that does not exist fails, so the connection starts ended
    // and a handler set later runs at once on the thread that sets it.
    auto missing = ClientConnection::open("/nonexistent/folder/s.sock");
    EXPECT_FALSE(missing->isValid());
    bool ran = false;
    missing->setInvalidationHandler([&] { ran = true; });
    EXPECT_TRUE(ran);

    FakeServer server([](int fd) { Frame f; readFrame(fd, kRequestLimits, f); });
    // The peer check refuses the connection, its descriptor is closed, and a call fails with
    // invalid from within send.
    auto refused = ClientConnection::open(server.path(), [](int) { return false; });
    EXPECT_FALSE(refused->isValid());
    auto outcome = std::make_shared<Outcome>();
    call(*refused, "handshake(reply:)", outcome);
    auto result = outcome->promise.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ErrorInfo>(result));
    EXPECT_EQ(std::get<ErrorInfo>(result).code, ConnectionErrors::invalid);
}

TEST(ClientConnectionTest, InvalidateFailsPendingCalls)
{
    std::promise<void> received;
    FakeServer server([&](int fd) {
        Frame f;
        readFrame(fd, kRequestLimits, f);
        received.set_value();
        // The second read returns once the client closes.
        readFrame(fd, kRequestLimits, f);
    });
    auto connection = ClientConnection::open(server.path());
    auto outcome = std::make_shared<Outcome>();
    call(*connection, "quit(reply:)", outcome);
    // Waiting until the server holds the request makes sure the call is pending when invalidate
    // ends the connection.
    received.get_future().wait();
    connection->invalidate();
    auto result = outcome->promise.get_future().get();
    ASSERT_TRUE(std::holds_alternative<ErrorInfo>(result));
    EXPECT_EQ(std::get<ErrorInfo>(result).code, ConnectionErrors::invalid);
}

}
