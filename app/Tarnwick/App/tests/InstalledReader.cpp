// Preloaded into an installed tarnwick, so that the helper sees its trusted program as the client: before the
// program's main runs, asks the helper on TARNWICK_READER_SOCKET for the first TARNWICK_READER_LENGTH bytes of
// the disk TARNWICK_READER_DISK, writes them to stdout and ends the program. Exit status: 0 read, 3 the helper
// hung up (it refused the client), 4 no connection, 5 any other failure, told on stderr.
#include <HelperProtocol/DiskInfo.hpp>
#include <Ipc/ClientConnection.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <unistd.h>
#include <variant>

namespace {

using namespace tarnwick;

constexpr int kRead = 0;
constexpr int kHungUp = 3;
constexpr int kNoConnection = 4;
constexpr int kFailed = 5;
// Only keeps a broken helper from holding the test; polkit answers well within it.
constexpr auto kPatience = std::chrono::seconds(60);

[[noreturn]] void finish(int status, const std::string& why)
{
    if (!why.empty())
        std::fprintf(stderr, "installed-reader: %s\n", why.c_str());
    std::fflush(stderr);
    ::_exit(status);
}

Ipc::Reply ask(Ipc::ClientConnection& connection, const std::string& method, nlohmann::json arguments)
{
    auto promise = std::make_shared<std::promise<std::variant<Ipc::Reply, Ipc::ErrorInfo>>>();
    auto answer = promise->get_future();
    connection.send(
        method, std::move(arguments), [promise](Ipc::Reply&& reply) { promise->set_value(std::move(reply)); },
        [promise](const Ipc::ErrorInfo& error) { promise->set_value(error); });
    if (answer.wait_for(kPatience) != std::future_status::ready)
        finish(kFailed, method + " got no answer");
    auto result = answer.get();
    if (auto* error = std::get_if<Ipc::ErrorInfo>(&result)) {
        const bool hungUp = error->domain == Ipc::ConnectionErrors::domain
            && (error->code == Ipc::ConnectionErrors::interrupted || error->code == Ipc::ConnectionErrors::invalid);
        finish(hungUp ? kHungUp : kFailed, method + ": " + error->message);
    }
    auto reply = std::get<Ipc::Reply>(std::move(result));
    if (reply.error)
        finish(kFailed, method + ": " + reply.error->message);
    return reply;
}

void writeAll(const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            finish(kFailed, "cannot write to stdout");
        written += static_cast<std::size_t>(count);
    }
}

__attribute__((constructor)) void readFromInside()
{
    const char* socket = std::getenv("TARNWICK_READER_SOCKET");
    const char* disk = std::getenv("TARNWICK_READER_DISK");
    const char* length = std::getenv("TARNWICK_READER_LENGTH");
    if (!socket || !disk || !length)
        return;
    auto connection = Ipc::ClientConnection::open(socket);
    if (!connection->isValid())
        finish(kNoConnection, std::string("cannot connect to ") + socket);
    ask(*connection, "handshake(reply:)", nlohmann::json::object());
    auto opened = ask(*connection, "openDisk(bsdName:reply:)", {{"bsdName", disk}});
    auto result = decodeOpenResult(opened.data ? std::string(opened.data->begin(), opened.data->end()) : "");
    if (!result)
        finish(kFailed, "openDisk answered no handle");
    auto read = ask(*connection, "readDisk(handle:offset:length:reply:)",
        {{"handle", result->handle}, {"offset", 0}, {"length", std::atoll(length)}});
    if (!read.data)
        finish(kFailed, "readDisk answered no bytes");
    writeAll(*read.data);
    finish(kRead, {});
}

}
