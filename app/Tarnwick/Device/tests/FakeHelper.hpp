/*
 * Test double for the helper socket. It listens on a Unix socket inside a given folder, accepts
 * connections on a background thread and runs the script for each connection on its own worker
 * thread. The destructor stops accepting, joins every thread and deletes the folder. The static
 * helpers read framed requests for scripts.
 */
#pragma once

#include <Ipc/Frame.hpp>
#include <Ipc/Message.hpp>
#include <Ipc/UnixSocket.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::testing {

/// An in-process stand-in for the helper: each accepted connection runs `script` with its index.
class FakeHelper {
public:
    using Script = std::function<void(int fd, int connectionIndex)>;

    FakeHelper(const std::filesystem::path& folder, Script script) : m_folder(folder), m_script(std::move(script))
    {
        std::filesystem::create_directories(m_folder);
        m_path = (m_folder / "helper.sock").string();
        m_listen = Ipc::listenUnix(m_path);
        // Indices count accepted connections from 0; accepted() is one more than the latest index,
        // for example 2 after the second connection.
        m_acceptor = std::thread([this] {
            for (int index = 0;; ++index) {
                auto connection = Ipc::acceptConnection(m_listen.get());
                // Stops on a failed accept or once destruction has begun.
                if (!connection || m_stopping)
                    return;
                m_accepted = index + 1;
                std::lock_guard lock(m_mutex);
                // The worker owns the accepted descriptor through the closure, so it stays open
                // while the script runs.
                m_workers.emplace_back([this, index, fd = std::make_shared<Ipc::UniqueFd>(std::move(connection))] {
                    m_script(fd->get(), index);
                });
            }
        });
    }

    ~FakeHelper()
    {
        m_stopping = true;
        ::shutdown(m_listen.get(), SHUT_RDWR);
        m_acceptor.join();
        // Workers end only when their scripts return, so each script must stop on its own, for
        // example when the client disconnects.
        std::lock_guard lock(m_mutex);
        for (auto& worker : m_workers)
            worker.join();
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }

    const std::string& path() const { return m_path; }
    int accepted() const { return m_accepted; }

    /// Reads one request; nothing when the client went away.
    static std::optional<Ipc::Request> nextRequest(int fd)
    {
        Ipc::Frame frame;
        if (Ipc::readFrame(fd, Ipc::kRequestLimits, frame) != Ipc::ReadStatus::ok)
            return std::nullopt;
        return Ipc::decodeRequest(frame);
    }

    // Discards requests until the client disconnects or a frame fails to read.
    static void waitForClose(int fd)
    {
        while (nextRequest(fd)) { }
    }

private:
    std::filesystem::path m_folder;
    Script m_script;
    std::string m_path;
    Ipc::UniqueFd m_listen;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::thread m_acceptor;
};

}
