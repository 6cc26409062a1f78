#include "Ipc/ClientConnection.hpp"

#include "Ipc/UnixSocket.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::Ipc {

namespace {

// Fresh memory for a large reply costs a page fault per page on first touch; one call maps it all at once.
// Memory the allocator hands out again is mapped already, which its last page tells. Kernels before 5.14
// refuse the advice and the copy faults as before.
void prefault(std::uint8_t* memory, std::size_t length)
{
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto start = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(memory) + length) & ~(page - 1);
    if (end <= start)
        return;
    unsigned char resident = 0;
    if (::mincore(reinterpret_cast<void*>(end - page), page, &resident) == 0 && (resident & 1))
        return;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

}

struct ClientConnection::State {
    UniqueFd fd;
    std::mutex mutex;
    std::mutex writeMutex;
    bool valid = false;
    bool ended = false;
    std::int64_t nextId = 1;
    struct Call {
        ReplyHandler onReply;
        ErrorHandler onError;
        std::span<std::uint8_t> into;
    };
    std::map<std::int64_t, Call> pending;
    // Calls given up on whose replies may still come.
    std::set<std::int64_t> forgotten;
    std::function<void()> invalidationHandler;
    // Memory the peer shares for large replies, mapped read-only; only the reader thread touches it.
    const std::uint8_t* shared = nullptr;
    std::size_t sharedSize = 0;

    ~State() { unmapShared(); }

    void unmapShared()
    {
        if (shared)
            ::munmap(const_cast<std::uint8_t*>(shared), sharedSize);
        shared = nullptr;
        sharedSize = 0;
    }

    // The peer's new shared memory replaces the old; false when it cannot be mapped.
    bool mapShared(const UniqueFd& descriptor)
    {
        unmapShared();
        struct stat status;
        if (::fstat(descriptor.get(), &status) != 0 || status.st_size <= 0)
            return false;
        void* memory = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE,
            descriptor.get(), 0);
        if (memory == MAP_FAILED)
            return false;
        shared = static_cast<const std::uint8_t*>(memory);
        sharedSize = static_cast<std::size_t>(status.st_size);
        return true;
    }

    // Where a shared slice's bytes lie, or null when they lie outside the memory.
    const std::uint8_t* sharedBytes(const SharedSlice& slice) const
    {
        auto [offset, length] = slice;
        if (!shared || offset < 0 || length < 0 || static_cast<std::uint64_t>(offset) > sharedSize
            || static_cast<std::uint64_t>(length) > sharedSize - static_cast<std::uint64_t>(offset))
            return nullptr;
        return shared + offset;
    }

    // The one copy of a shared reply's bytes, taken before the caller may ask for more.
    bool copyShared(Reply& reply)
    {
        auto [offset, length] = *reply.shared;
        if (!sharedBytes(*reply.shared))
            return false;
        auto& data = reply.data.emplace();
        data.reserve(static_cast<std::size_t>(length));
        prefault(data.data(), static_cast<std::size_t>(length));
        data.assign(shared + offset, shared + offset + length);
        reply.shared.reset();
        return true;
    }

    // Takes the connection down once; pending calls fail with `code`.
    void end(std::int64_t code)
    {
        std::map<std::int64_t, Call> failed;
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            valid = false;
            failed.swap(pending);
            forgotten.clear();
            if (!ended) {
                ended = true;
                handler = std::move(invalidationHandler);
                invalidationHandler = nullptr;
            }
        }
        if (fd)
            ::shutdown(fd.get(), SHUT_RDWR);
        auto error = ConnectionErrors::make(code);
        for (auto& [id, call] : failed)
            call.onError(error);
        if (handler)
            handler();
    }

    static void readLoop(std::shared_ptr<State> state)
    {
        for (;;) {
            Frame frame;
            auto status = readFrame(state->fd.get(), kReplyLimits, frame);
            if (status == ReadStatus::closed || status == ReadStatus::failed) {
                state->end(ConnectionErrors::interrupted);
                return;
            }
            std::optional<Reply> reply;
            bool mapped = !frame.descriptor || state->mapShared(frame.descriptor);
            if (status == ReadStatus::ok && mapped)
                reply = decodeReply(std::move(frame));
            if (!reply) {
                state->end(ConnectionErrors::replyInvalid);
                return;
            }
            Call call;
            bool ignored = false;
            {
                std::lock_guard lock(state->mutex);
                auto found = state->pending.find(reply->id);
                if (found != state->pending.end()) {
                    call = std::move(found->second);
                    state->pending.erase(found);
                    // Under the lock, so that forget() and the end of the connection wait for the copy.
                    const auto* bytes = reply->shared ? state->sharedBytes(*reply->shared) : nullptr;
                    auto length = bytes ? static_cast<std::size_t>(reply->shared->length) : 0;
                    if (bytes && length <= call.into.size() && !call.into.empty()) {
                        std::memcpy(call.into.data(), bytes, length);
                        reply->copied = length;
                        reply->shared.reset();
                        reply->data.reset();
                    }
                } else {
                    ignored = state->forgotten.erase(reply->id) > 0;
                }
            }
            if (ignored)
                continue;
            // A reply nobody waits for means the peer does not follow the protocol.
            if (!call.onReply || (reply->shared && !state->copyShared(*reply))) {
                if (call.onError)
                    call.onError(ConnectionErrors::make(ConnectionErrors::replyInvalid));
                state->end(ConnectionErrors::replyInvalid);
                return;
            }
            call.onReply(std::move(*reply));
        }
    }
};

std::shared_ptr<ClientConnection> ClientConnection::open(const std::string& path, const PeerCheck& peerCheck)
{
    auto state = std::make_shared<State>();
    state->fd = connectUnix(path);
    state->valid = state->fd.valid() && (!peerCheck || peerCheck(state->fd.get()));
    if (!state->valid) {
        state->ended = true;
        state->fd.reset();
    } else {
        // The reader owns the state too, so a connection dropped by its user still delivers its errors.
        std::thread(&State::readLoop, state).detach();
    }
    return std::shared_ptr<ClientConnection>(new ClientConnection(std::move(state)));
}

ClientConnection::ClientConnection(std::shared_ptr<State> state) : m_state(std::move(state)) { }

ClientConnection::~ClientConnection()
{
    invalidate();
}

std::int64_t ClientConnection::send(const std::string& method, nlohmann::json arguments, ReplyHandler onReply,
    ErrorHandler onError, std::span<std::uint8_t> sharedInto)
{
    std::int64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->valid) {
            id = m_state->nextId++;
            m_state->pending.emplace(id, State::Call{std::move(onReply), onError, sharedInto});
        }
    }
    if (id == 0) {
        onError(ConnectionErrors::make(ConnectionErrors::invalid));
        return 0;
    }
    auto text = encodeRequest(Request{method, id, std::move(arguments)});
    bool written;
    {
        std::lock_guard lock(m_state->writeMutex);
        written = writeFrame(m_state->fd.get(), text);
    }
    // A failed write means the stream is gone; the reader reports it to every pending call, this one included.
    if (!written)
        ::shutdown(m_state->fd.get(), SHUT_RDWR);
    return id;
}

bool ClientConnection::forget(std::int64_t id)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->pending.erase(id) == 0)
        return false;
    m_state->forgotten.insert(id);
    return true;
}

void ClientConnection::setInvalidationHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->ended) {
            m_state->invalidationHandler = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

void ClientConnection::invalidate()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->ended)
            return;
    }
    m_state->end(ConnectionErrors::invalid);
}

bool ClientConnection::isValid() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->valid;
}

}
