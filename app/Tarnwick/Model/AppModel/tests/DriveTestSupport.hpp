/*
 * Supports tests of models that list drives and talk to a helper: a polling wait that keeps Qt
 * events moving, a drive source whose enumerations block until the test answers them, and
 * factories for helper clients and sample disks. CardHelper runs the real helper process over a
 * fake sysfs tree with an image file as the device node, and StartingServiceManager starts it when
 * registration succeeds. ScriptedCard instead serves the helper protocol in process from memory,
 * with switches to fail reads, refuse opens, hold reads and record closes. The blocking parts keep
 * their state behind shared pointers and mutexes because the model calls them from other threads.
 */
#pragma once

#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "CarveKit/ByteReader.hpp"
#include "Device/HelperClient.hpp"

#include "FakeHelper.hpp"

#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <HelperProtocol/DiskInfo.hpp>
#include <ServiceManager/FakeServiceManager.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tarnwick::test {

/// Processes the GUI thread's events until `condition` holds; false when it still does not after a limit
/// that only keeps a broken run from hanging.
inline bool waitFor(const std::function<bool()>& condition)
{
    // The 60-second limit only ends a broken run; each pass handles GUI events for up to 5 ms and
    // then sleeps 1 ms so the loop does not spin.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// A drive source whose enumerations each wait until the test lets them answer, in any order.
class ScriptedDrives {
public:
    using Listing = AppModel::Dependencies::DriveListing;

    std::function<Listing()> source()
    {
        // The lambda copies the shared state pointer, so the source stays usable inside the model
        // even if this object is destroyed first.
        return [self = m_self] { return self->enumerate(); };
    }

    /// How many enumerations have started.
    int started() const
    {
        std::lock_guard lock(m_self->mutex);
        return m_self->started;
    }
    /// How many enumerations run at this moment.
    int running() const
    {
        std::lock_guard lock(m_self->mutex);
        return m_self->running;
    }
    int mostAtOnce() const
    {
        std::lock_guard lock(m_self->mutex);
        return m_self->mostAtOnce;
    }

    /// Lets the oldest waiting enumeration answer `listing`.
    void answer(Listing listing)
    {
        {
            // Answers are queued; an answer given before any enumeration starts waits here for the
            // next one.
            std::lock_guard lock(m_self->mutex);
            m_self->answers.push_back(std::move(listing));
        }
        // Notified outside the lock; every waiter wakes, and whichever gets the mutex first takes
        // the front answer.
        m_self->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Listing> answers;
        int started = 0;
        int running = 0;
        int mostAtOnce = 0;

        // Runs on the caller's thread and blocks until an answer is queued; running counts
        // enumerations inside this wait and mostAtOnce keeps its peak, so a test can show that
        // calls never overlapped.
        Listing enumerate()
        {
            std::unique_lock lock(mutex);
            ++started;
            mostAtOnce = std::max(mostAtOnce, ++running);
            changed.wait(lock, [&] { return !answers.empty(); });
            Listing listing = std::move(answers.front());
            answers.pop_front();
            --running;
            return listing;
        }
    };
    std::shared_ptr<State> m_self = std::make_shared<State>();
};

/// A helper client whose registration is scripted and whose connection leads to `socketPath`.
inline std::shared_ptr<HelperClient> makeHelperClient(std::shared_ptr<FakeServiceManager> service,
    const std::string& socketPath)
{
    // Ten-second read and call limits keep a broken helper from stalling a test for long.
    HelperConnection::Timeouts timeouts;
    timeouts.read = std::chrono::seconds(10);
    timeouts.call = std::chrono::seconds(10);
    auto connection = std::make_shared<HelperConnection>(socketPath, false, timeouts);
    return std::make_shared<HelperClient>(std::move(service), std::move(connection));
}

// The default size is 1 MiB; tests compare disks made here field by field, so the same name and
// size give equal disks.
inline DiskInfo diskNamed(const std::string& bsdName, std::int64_t sizeBytes = 1 << 20)
{
    DiskInfo disk;
    disk.bsdName = bsdName;
    disk.sizeBytes = sizeBytes;
    disk.isRemovable = true;
    disk.isEjectable = true;
    disk.deviceModel = "Card Reader";
    disk.mediaName = "Card " + bsdName;
    return disk;
}

/// The real helper over a fixture machine with one USB card, "sdb", whose node is an image file. It can be
/// stopped and started again on the same socket, as a restart of the service would.
class CardHelper {
public:
    // Writes the image as the node dev/sdb and describes it in the fake sysfs with its size in
    // 512-byte sectors, so a 12 MiB image gives 24,576.
    explicit CardHelper(const Bytes& image)
        : m_folder(testing::scratchFolder("card"))
        , m_size(static_cast<std::int64_t>(image.size()))
    {
        m_sysfs = std::make_unique<testing::FakeSysfs>(m_folder / "fixture");
        m_sysfs->addDisk(testing::FakeSysfs::usbStick("sdb", {240, 16}, m_size / 512));
        std::filesystem::create_directories(m_folder / "dev");
        std::ofstream(m_folder / "dev" / "sdb", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // The process is stopped first, so the helper is gone before the fixture and the device file
    // are removed; removal errors are ignored.
    ~CardHelper()
    {
        m_process.reset();
        m_sysfs.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // Each start builds a new process over the same run folder, so the socket path stays the same
    // across a stop and a start.
    bool start()
    {
        auto config = testing::HelperProcess::defaultConfig();
        config.deviceRoot = m_folder / "dev";
        config.sysfsRoot = m_folder / "fixture" / "sys";
        m_process = std::make_unique<testing::HelperProcess>(m_folder / "run", config);
        return m_process->started();
    }
    void stop() { m_process.reset(); }

    std::string socketPath() const { return (m_folder / "run" / "helper.sock").string(); }
    // Gives -1 when no process is held.
    pid_t pid() const { return m_process ? m_process->pid() : -1; }
    std::string log() const { return m_process ? m_process->log() : std::string(); }
    /// The card as the drive list shows it.
    DiskInfo disk() const { return diskNamed("sdb", m_size); }

private:
    std::filesystem::path m_folder;
    std::int64_t m_size;
    std::unique_ptr<testing::FakeSysfs> m_sysfs;
    std::unique_ptr<testing::HelperProcess> m_process;
};

/// A service manager whose registration starts the helper, as socket activation would on the next connect.
class StartingServiceManager : public FakeServiceManager {
public:
    StartingServiceManager(ServiceState initial, std::function<void()> startHelper)
        : FakeServiceManager(std::move(initial))
        , m_startHelper(std::move(startHelper))
    {
    }

    // The helper is started only when registration leaves the status enabled; any other outcome
    // leaves it down.
    void registerService() override
    {
        FakeServiceManager::registerService();
        if (status().status == ServiceStatus::enabled)
            m_startHelper();
    }

private:
    std::function<void()> m_startHelper;
};

/// An in-process helper serving one card from memory, with reads that can be made to fail, and a record of
/// the handles it was asked to close.
class ScriptedCard {
public:
    explicit ScriptedCard(Bytes image)
        : m_state(std::make_shared<State>())
    {
        m_state->image = std::move(image);
        // The handler captures the state through its own shared pointer rather than through this
        // object.
        auto state = m_state;
        m_server = std::make_unique<testing::FakeHelper>(testing::scratchFolder("scripted"),
            [state](int fd, int) { serve(state, fd); });
    }

    const std::string& socketPath() const { return m_server->path(); }
    void failReads(bool fail) { m_state->failReads = fail; }
    /// Opens after the first `count` fail as the helper fails them for a card that is gone.
    void allowOpens(int count) { m_state->opensAllowed = count; }
    // Returns a copy taken under the lock, since serving threads append to the list.
    std::vector<std::int64_t> closed() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->closed;
    }
    int opens() const { return m_state->opens; }
    /// While held, every read waits; released, the waiting reads are answered.
    void holdReads(bool hold)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->holdReads = hold;
        m_state->released.notify_all();
    }
    /// Reads waiting for holdReads(false).
    int readsHeld() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->readsHeld;
    }

private:
    struct State {
        Bytes image;
        // Switches read without the mutex are atomics; the mutex guards the hold flag, the held
        // count and the closed handles.
        std::atomic<bool> failReads {false};
        std::atomic<int> opens {0};
        std::atomic<int> opensAllowed {1'000};
        mutable std::mutex mutex;
        std::condition_variable released;
        bool holdReads = false;
        int readsHeld = 0;
        std::vector<std::int64_t> closed;
    };

    // Answers requests on one connection until nextRequest yields none. value sends a JSON reply
    // and data sends raw bytes, both echoing the request id. Methods not matched here get no
    // reply, and neither does closeDisk.
    static void serve(const std::shared_ptr<State>& state, int fd)
    {
        auto value = [fd](const Ipc::Request& request, nlohmann::json json) {
            Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request.id, std::move(json), false, std::nullopt));
        };
        auto data = [fd](const Ipc::Request& request, const std::string& bytes) {
            Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request.id, std::nullopt, true, std::nullopt),
                std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        };
        while (auto request = testing::FakeHelper::nextRequest(fd)) {
            if (request->method == "unmountDisk(bsdName:reply:)") {
                value(*request, true);
            } else if (request->method == "openDisk(bsdName:reply:)") {
                // Handles number from 1 and the counter also rises on refused opens; with
                // allowOpens(1) the first open gets handle 1 and the second, numbered 2, fails as
                // not found.
                int handle = ++state->opens;
                if (handle > state->opensAllowed) {
                    Ipc::ErrorInfo error {"app.tarnwick.helper.error", 2, "sdb not found", std::nullopt};
                    Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request->id, std::nullopt, false, error));
                    continue;
                }
                data(*request, encodeOpenResult({handle, static_cast<std::int64_t>(state->image.size()), 512}));
            } else if (request->method == "closeDisk(handle:reply:)") {
                std::lock_guard lock(state->mutex);
                // Any later read on a handle recorded here fails.
                state->closed.push_back(request->arguments.at("handle").get<std::int64_t>());
            } else if (request->method == "readDisk(handle:offset:length:reply:)") {
                const auto handle = request->arguments.at("handle").get<std::int64_t>();
                bool wasClosed = false;
                {
                    // Each read counts itself as held while it waits, so a test can see how many
                    // reads are parked before releasing them.
                    std::unique_lock lock(state->mutex);
                    ++state->readsHeld;
                    state->released.wait(lock, [&] { return !state->holdReads; });
                    --state->readsHeld;
                    wasClosed = std::find(state->closed.begin(), state->closed.end(), handle) != state->closed.end();
                }
                // A closed handle fails the same way as a forced failure, once any hold has ended.
                if (state->failReads || wasClosed) {
                    Ipc::ErrorInfo error {"app.tarnwick.helper.error", 5, "read failed", 5};
                    Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request->id, std::nullopt, false, error));
                    continue;
                }
                auto offset = request->arguments.at("offset").get<std::int64_t>();
                auto length = request->arguments.at("length").get<std::int64_t>();
                auto size = static_cast<std::int64_t>(state->image.size());
                // Clamping keeps the copy inside the image: with 1,000 bytes, offset 900 and
                // length 200 send 100 bytes, and an offset past the end sends none.
                offset = std::clamp<std::int64_t>(offset, 0, size);
                length = std::clamp<std::int64_t>(length, 0, size - offset);
                Ipc::writeFrame(fd, Ipc::encodeReplyHeader(request->id, std::nullopt, true, std::nullopt),
                    std::vector<std::uint8_t>(state->image.begin() + offset, state->image.begin() + offset + length));
            }
        }
    }

    std::shared_ptr<State> m_state;
    std::unique_ptr<testing::FakeHelper> m_server;
};

}
