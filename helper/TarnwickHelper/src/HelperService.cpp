#include "TarnwickHelper/HelperService.hpp"

#include "TarnwickHelper/Unmounter.hpp"

#include <HelperProtocol/HelperError.hpp>
#include <HelperProtocol/TarnwickIDs.hpp>
#include <Ipc/Frame.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

static_assert(tarnwick::HelperService::version == tarnwick::TarnwickIDs::helperVersion);

namespace tarnwick {

namespace {

Ipc::ErrorInfo infoOf(const HelperError& error)
{
    return Ipc::ErrorInfo{error.domain(), error.code(), error.description(), error.errnoValue()};
}

bool replyValue(int fd, std::int64_t id, nlohmann::json value, const std::optional<HelperError>& error = std::nullopt)
{
    std::optional<Ipc::ErrorInfo> info;
    if (error)
        info = infoOf(*error);
    return Ipc::writeFrame(fd, Ipc::encodeReplyHeader(id, std::move(value), false, info));
}

bool replyData(int fd, std::int64_t id, std::span<const std::uint8_t> data)
{
    return Ipc::writeFrame(fd, Ipc::encodeReplyHeader(id, std::nullopt, true, std::nullopt), data);
}

bool replyError(int fd, std::int64_t id, const HelperError& error)
{
    return Ipc::writeFrame(fd, Ipc::encodeReplyHeader(id, std::nullopt, false, infoOf(error)));
}

std::optional<std::string> stringArgument(const nlohmann::json& arguments, const char* key)
{
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> integerArgument(const nlohmann::json& arguments, const char* key)
{
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_number_integer())
        return std::nullopt;
    // The parser keeps every non-negative number as unsigned; only values beyond int64 are refused.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return found->get<std::int64_t>();
}

}

/// Reads the next chunk of a sequential reader while the current one is being sent and used, on a worker of
/// its own. Only memory that is free at once is used, so a read ahead never holds up another client.
class HelperService::Session::ReadAhead {
public:
    struct Key {
        std::int64_t handle;
        std::int64_t offset;
        std::int64_t length;
        bool operator==(const Key&) const = default;
    };
    using Result = std::variant<AlignedRead, HelperError>;

    ~ReadAhead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }

    /// Starts `job` for `key` unless one is still running or no worker could be made.
    void start(const Key& key, std::function<std::optional<Result>()> job)
    {
        std::lock_guard lock(m_mutex);
        if (m_workerFailed || m_key)
            return;
        if (!m_worker.joinable()) {
            try {
                m_worker = std::thread(&ReadAhead::run, this);
            } catch (const std::system_error&) {
                m_workerFailed = true;
                return;
            }
        }
        m_key = key;
        m_job = std::move(job);
        m_result.reset();
        m_done = false;
        m_changed.notify_all();
    }

    /// The result started for `key`, once it is there. Any other read started is waited for and dropped,
    /// so that its memory is free again before the caller reads.
    std::optional<Result> take(const Key& key)
    {
        std::unique_lock lock(m_mutex);
        if (!m_key)
            return std::nullopt;
        m_changed.wait(lock, [&] { return m_done; });
        bool match = *m_key == key;
        auto result = std::move(m_result);
        m_key.reset();
        m_result.reset();
        if (!match)
            return std::nullopt;
        return result;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || (m_job != nullptr); });
            if (m_stopping)
                return;
            auto job = std::move(m_job);
            m_job = nullptr;
            lock.unlock();
            auto result = job();
            lock.lock();
            m_result = std::move(result);
            m_done = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker;
    bool m_workerFailed = false;
    bool m_stopping = false;
    std::optional<Key> m_key;
    std::function<std::optional<Result>()> m_job;
    std::optional<Result> m_result;
    bool m_done = false;
};

HelperService::Session::Session(RawDiskStore::Owner client)
    : m_client(client)
    , m_readAhead(std::make_unique<ReadAhead>())
{
}

HelperService::Session::~Session() = default;

HelperService::HelperService(RawDiskStore& store, const DiskEnumeration& enumeration,
    std::function<void()> scheduleExit)
    : m_store(store)
    , m_enumeration(enumeration)
    , m_scheduleExit(std::move(scheduleExit))
{
}

bool HelperService::serve(int fd, const Ipc::Request& request, Session& session)
{
    const auto& client = session.client();
    const auto& method = request.method;
    const auto& arguments = request.arguments;
    const auto id = request.id;

    if (method == "handshake(reply:)")
        return replyValue(fd, id, std::string(version));

    if (method == "quit(reply:)") {
        bool written = replyValue(fd, id, true);
        m_scheduleExit();
        return written;
    }

    if (method == "listExternalDisks(reply:)") {
        auto text = encodeDiskList(m_enumeration.listWholeExternalDisks());
        return replyData(fd, id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    if (method == "openDisk(bsdName:reply:)") {
        auto name = stringArgument(arguments, "bsdName");
        if (!name || !m_enumeration.isWholeDiskNameForm(*name))
            return replyError(fd, id, HelperErrors::error(HelperErrorCode::invalidArgument, "invalid bsd name"));
        auto disk = m_enumeration.describe(*name);
        if (!disk)
            return replyError(fd, id, HelperErrors::error(HelperErrorCode::diskNotFound, *name + " not found"));
        if (!disk->isEligible() || DiskEnumeration::backsRootVolume(*disk))
            return replyError(fd, id,
                HelperErrors::error(HelperErrorCode::notExternal, "refusing non-external disk " + *name));
        try {
            auto text = encodeOpenResult(m_store.open(*name, disk->blockSize, disk->sizeBytes, client));
            return replyData(fd, id, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        } catch (const HelperError& error) {
            return replyError(fd, id, error);
        }
    }

    if (method == "readDisk(handle:offset:length:reply:)") {
        auto handle = integerArgument(arguments, "handle");
        auto offset = integerArgument(arguments, "offset");
        auto length = integerArgument(arguments, "length");
        // Compared as unsigned, so every negative length is refused too.
        if (!handle || !offset || !length || *offset < 0
            || static_cast<std::uint64_t>(*length) > static_cast<std::uint64_t>(kLargestRead))
            return replyError(fd, id, HelperErrors::error(HelperErrorCode::invalidArgument, "bad read arguments"));
        return serveRead(fd, id, *handle, *offset, *length, session);
    }

    if (method == "closeDisk(handle:reply:)") {
        auto handle = integerArgument(arguments, "handle");
        return replyValue(fd, id, handle ? m_store.close(*handle, client) : false);
    }

    if (method == "unmountDisk(bsdName:reply:)") {
        auto name = stringArgument(arguments, "bsdName");
        if (!name || !m_enumeration.isWholeDiskNameForm(*name))
            return replyValue(fd, id, false,
                HelperErrors::error(HelperErrorCode::invalidArgument, "invalid bsd name"));
        // The same refusals as open: the helper never unmounts a disk it would not read.
        auto disk = m_enumeration.describe(*name);
        if (!disk)
            return replyValue(fd, id, false, HelperErrors::error(HelperErrorCode::diskNotFound, *name + " not found"));
        if (!disk->isEligible() || DiskEnumeration::backsRootVolume(*disk))
            return replyValue(fd, id, false,
                HelperErrors::error(HelperErrorCode::notExternal, "refusing non-external disk " + *name));
        auto error = Unmounter::unmountWhole(m_enumeration, *name);
        return replyValue(fd, id, !error, error);
    }

    return replyError(fd, id, HelperErrors::error(HelperErrorCode::invalidArgument, "unknown method " + method));
}

bool HelperService::serveRead(int fd, std::int64_t id, std::int64_t handle, std::int64_t offset, std::int64_t length,
    Session& session)
{
    using ReadAhead = Session::ReadAhead;
    const auto client = session.client();
    ReadAhead::Key key{handle, offset, length};
    std::optional<ReadAhead::Result> result = session.m_readAhead->take(key);
    // Read ahead before a close: the handle must still be open now.
    if (result && !m_store.isOpen(handle, client))
        result.reset();
    if (!result) {
        try {
            result = m_store.read(handle, offset, length, client);
        } catch (const HelperError& error) {
            result = error;
        }
    }
    if (auto* error = std::get_if<HelperError>(&*result))
        return replyError(fd, id, *error);
    auto& bytes = std::get<AlignedRead>(*result);

    // A full chunk suggests a sequential reader: fetch the next one while this one travels.
    if (length > 0 && static_cast<std::int64_t>(bytes.bytes().size()) == length) {
        ReadAhead::Key next{handle, offset + length, length};
        session.m_readAhead->start(next, [this, next, client]() -> std::optional<ReadAhead::Result> {
            try {
                return ReadAhead::Result(m_store.read(next.handle, next.offset, next.length, client, false));
            } catch (const HelperError& error) {
                return ReadAhead::Result(error);
            } catch (const ReadMemoryBusy&) {
                return std::nullopt;
            }
        });
    }
    // Straight from the aligned buffer into the socket.
    return replyData(fd, id, bytes.bytes());
}

}
