#include "TarnwickHelper/HelperService.hpp"

#include "TarnwickHelper/Unmounter.hpp"

#include <HelperProtocol/HelperError.hpp>
#include <HelperProtocol/TarnwickIDs.hpp>
#include <Ipc/Frame.hpp>

#include <condition_variable>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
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

/// True when `read` asks only for bytes that `ahead` covers.
bool contains(const ReadRequest& ahead, const ReadRequest& read)
{
    return read.handle == ahead.handle && read.offset >= ahead.offset && read.length > 0
        && read.length <= ahead.length && read.offset - ahead.offset <= ahead.length - read.length;
}

/// The bytes of `read` inside the result read ahead for `ahead`; nothing unless all of them arrived.
std::optional<std::span<const std::uint8_t>> bytesWithin(const ReadAhead::Result* result, const ReadRequest& ahead,
    const ReadRequest& read)
{
    const auto* bytes = result ? std::get_if<AlignedRead>(result) : nullptr;
    if (!bytes)
        return std::nullopt;
    auto all = bytes->bytes();
    auto start = static_cast<std::size_t>(read.offset - ahead.offset);
    auto length = static_cast<std::size_t>(read.length);
    if (start > all.size() || length > all.size() - start)
        return std::nullopt;
    return all.subspan(start, length);
}

}

/// Memory shared with the client for read replies, so that a chunk goes from the device into it and the client
/// copies it out once. Two slots: the client copies one while the other is read ahead; it asks for the next
/// chunk only after its copy. The client gets a read-only descriptor; seals keep the size fixed.
class HelperService::Session::SharedRegion {
public:
    /// Scan chunks fit; larger reads travel through the socket.
    static constexpr std::size_t kLargestSlot = 16u << 20;

    static std::unique_ptr<SharedRegion> make(std::size_t slotSize, BufferPool& pool)
    {
        auto reservation = pool.tryReserve(2 * slotSize);
        if (!reservation)
            return nullptr;
        auto region = std::unique_ptr<SharedRegion>(new SharedRegion);
        region->m_reservation = std::move(reservation);
        region->m_slotSize = slotSize;
        region->m_memory = Ipc::UniqueFd(::memfd_create("tarnwick-read", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        if (!region->m_memory)
            return nullptr;
        int fd = region->m_memory.get();
        if (::ftruncate(fd, static_cast<off_t>(2 * slotSize)) != 0
            || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
            return nullptr;
        void* base = ::mmap(nullptr, 2 * slotSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (base == MAP_FAILED)
            return nullptr;
        region->m_base = static_cast<std::uint8_t*>(base);
        // A descriptor of its own that only reads, so the client cannot write into what the helper sends.
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        region->m_readOnly = Ipc::UniqueFd(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
        if (!region->m_readOnly)
            return nullptr;
        return region;
    }

    ~SharedRegion()
    {
        if (m_base)
            ::munmap(m_base, 2 * m_slotSize);
    }

    std::size_t slotSize() const { return m_slotSize; }
    RawDiskStore::Destination slot(int index) const
    {
        return {m_base + static_cast<std::size_t>(index) * m_slotSize, m_slotSize};
    }
    /// The slot `bytes` lie in; nothing when they lie elsewhere.
    std::optional<int> slotOf(std::span<const std::uint8_t> bytes) const
    {
        auto slice = sliceOf(bytes);
        if (!slice)
            return std::nullopt;
        return static_cast<int>(static_cast<std::size_t>(slice->offset) / m_slotSize);
    }
    /// Where `bytes` lie in the region; nothing when they lie elsewhere.
    std::optional<Ipc::SharedSlice> sliceOf(std::span<const std::uint8_t> bytes) const
    {
        if (bytes.empty() || bytes.data() < m_base || bytes.data() + bytes.size() > m_base + 2 * m_slotSize)
            return std::nullopt;
        return Ipc::SharedSlice{bytes.data() - m_base, static_cast<std::int64_t>(bytes.size())};
    }
    /// The descriptor to pass with the next reply: only the first one carries it.
    int descriptorToPass() const { return m_passed ? -1 : m_readOnly.get(); }
    void markPassed() { m_passed = true; }

private:
    SharedRegion() = default;

    std::shared_ptr<void> m_reservation;
    std::size_t m_slotSize = 0;
    Ipc::UniqueFd m_memory;
    Ipc::UniqueFd m_readOnly;
    std::uint8_t* m_base = nullptr;
    bool m_passed = false;
};

HelperService::Session::Session(RawDiskStore::Owner client, std::function<void(const ReadRequest&)> beforeEachReadAhead)
    : m_client(client)
    , m_readAhead(std::make_unique<ReadAhead>(std::move(beforeEachReadAhead)))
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
    using SharedRegion = Session::SharedRegion;
    const auto client = session.client();
    const ReadRequest request{handle, offset, length};
    // From the shared memory when the bytes lie there, else straight from the aligned buffer into the socket.
    auto replyBytes = [&](std::span<const std::uint8_t> bytes) {
        auto* region = session.m_region.get();
        if (auto slice = region ? region->sliceOf(bytes) : std::nullopt) {
            bool written = Ipc::writeFrame(fd, Ipc::encodeSharedReplyHeader(id, *slice), {}, region->descriptorToPass());
            if (written)
                region->markPassed();
            return written;
        }
        return replyData(fd, id, bytes);
    };
    auto& ahead = *session.m_readAhead;
    auto& planner = session.m_planner;
    planner.note(request);

    std::optional<ReadAhead::Result> result;
    if (auto pending = ahead.pending()) {
        if (contains(*pending, request) && !(*pending == request)) {
            // A carver reading on past its chunk asks for bytes of the next one: they come from the read
            // ahead, which stays for the chunk's own request, and the disk is read once.
            if (auto within = bytesWithin(ahead.peek(), *pending, request); within && m_store.isOpen(handle, client))
                return replyBytes(*within);
        } else if (*pending == request) {
            // Asked for, so worth the wait.
            result = ahead.take();
            if (!result)
                planner.abandoned(*pending);
            // Read ahead before a close: the handle must still be open now.
            else if (!m_store.isOpen(handle, client))
                result.reset();
        } else if ((pending->handle == handle && pending->length == length) || !m_store.isOpen(pending->handle, client)) {
            // Its reader went elsewhere or closed the disk; a read still running is left to end on its own.
            ahead.drop();
            planner.discarded(*pending);
        }
    }

    // Room for the aligned read around the slice: at most one block, which alignment bounds, on each side.
    auto needed = static_cast<std::size_t>(length) + 2 * BufferPool::kAlignment;
    constexpr std::size_t kSlotGrain = 1u << 20;
    // Only while nothing reads ahead into the region may it be replaced.
    if (!result && length > 0 && needed <= SharedRegion::kLargestSlot && ahead.idle()
        && (!session.m_region || session.m_region->slotSize() < needed)) {
        session.m_region.reset();
        session.m_region = SharedRegion::make((needed + kSlotGrain - 1) / kSlotGrain * kSlotGrain, m_store.pool());
    }
    auto* region = session.m_region.get();
    if (!result) {
        // Clear of the slot a read ahead may be writing into.
        int slot = ahead.idle() ? 1 - session.m_lastSlot : 1 - ahead.slot();
        try {
            result = m_store.read(handle, offset, length, client, true,
                region ? region->slot(slot) : RawDiskStore::Destination{});
        } catch (const HelperError& error) {
            result = error;
        }
    }
    if (auto* error = std::get_if<HelperError>(&*result))
        return replyError(fd, id, *error);
    auto& bytes = std::get<AlignedRead>(*result);
    auto replySlot = region ? region->slotOf(bytes.bytes()) : std::nullopt;
    if (replySlot)
        session.m_lastSlot = *replySlot;

    if (auto guess = planner.guess(request, static_cast<std::int64_t>(bytes.bytes().size()))) {
        // A finished read ahead of shorter reads gives way: a scan's chunk matters more than a file's tail.
        auto pending = ahead.pending();
        if (pending && ahead.finished() && guess->length >= pending->length) {
            ahead.drop();
            planner.discarded(*pending);
        }
        if (ahead.idle()) {
            // The client copies this reply out before it asks again; the other slot is free by then.
            int slot = 1 - session.m_lastSlot;
            auto into = region ? region->slot(slot) : RawDiskStore::Destination{};
            auto job = [this, next = *guess, client, into]() -> std::optional<ReadAhead::Result> {
                try {
                    return ReadAhead::Result(m_store.read(next.handle, next.offset, next.length, client, false, into));
                } catch (const HelperError& error) {
                    return ReadAhead::Result(error);
                } catch (const ReadMemoryBusy&) {
                    return std::nullopt;
                }
            };
            if (ahead.start(*guess, slot, std::move(job)))
                planner.started(*guess);
        }
    }
    return replyBytes(bytes.bytes());
}

}
