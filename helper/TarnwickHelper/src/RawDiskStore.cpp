/*
 * Keeps open disk nodes as numbered handles, each tied to one client process by its pid and start
 * time. open tries an O_DIRECT node first and falls back to a buffered one; read plans an aligned
 * range and reads it with no store lock held, switching an entry to its buffered node after an
 * unbuffered failure. A reaper thread polls each owner's pidfd, together with an eventfd that
 * wakes it, and closes every handle of an owner that ended. sweepEndedOwners, run at each open,
 * catches owners without a pidfd. m_mutex guards m_entries, m_owners and m_stopping; each entry's
 * own mutex guards its descriptors and usingBuffered.
 */
#include "TarnwickHelper/RawDiskStore.hpp"

#include <HelperProtocol/HelperError.hpp>
#include <HelperProtocol/ReadAlignment.hpp>
#include <HelperProtocol/TarnwickIDs.hpp>
#include <PeerIdentity/PeerIdentity.hpp>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tarnwick {

/// A descriptor shared by reference: a read that picked it keeps it open through a concurrent close, so the
/// number can never be reused for another disk under that read.
class RawDiskStore::Descriptor {
public:
    // Takes ownership of fd; it is closed when the last shared_ptr copy goes.
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor() { ::close(m_fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

struct RawDiskStore::Entry {
    std::string bsdName;
    std::int32_t blockSize = 512;
    std::int64_t size = 0;
    OwnerKey owner;
    std::mutex mutex;
    // The O_DIRECT node; null when it could not be opened, and after close.
    std::shared_ptr<Descriptor> raw;
    // Opened at open only when raw failed, else lazily at the first failed unbuffered read.
    std::shared_ptr<Descriptor> buffered;
    // Only ever set to true, so one failure moves the entry to the buffered node for good.
    bool usingBuffered = false;
};

/// A client process that holds handles; its pidfd turns readable when the process ends.
struct RawDiskStore::OwnerRecord {
    // Null when no pidfd could be taken or it might belong to another process; only a sweep then
    // notices the end.
    std::shared_ptr<Descriptor> pidfd;
    // Entries held; close erases the record once this reaches 0.
    int handles = 0;
};

namespace {

std::shared_ptr<RawDiskStore::Descriptor> openNode(const std::filesystem::path& path, bool direct,
    bool regularFilesAllowed, int& error)
{
    // Non-blocking until the node is known to be a disk: opening a FIFO for reading would wait for a writer.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (direct ? O_DIRECT : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // Wrapped at once so every early return below closes the fd.
    auto descriptor = std::make_shared<RawDiskStore::Descriptor>(fd);
    // Only a disk (or, under a test's device root, an image file) is ever read.
    struct stat status;
    if (::fstat(fd, &status) != 0 || !(S_ISBLK(status.st_mode) || (regularFilesAllowed && S_ISREG(status.st_mode)))) {
        error = ENODEV;
        return nullptr;
    }
    // Clears O_NONBLOCK again once the node is known to be a disk, so preads block as usual.
    int current = ::fcntl(fd, F_GETFL);
    if (current < 0 || ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK) != 0) {
        error = errno;
        return nullptr;
    }
    return descriptor;
}

struct Attempt {
    AlignedRead bytes;
    bool ok = false;
    int error = 0;
};

struct DeviceCounters {
    std::atomic<std::int64_t>& count;
    std::atomic<std::int64_t>& bytes;
};

// Reads straight into `into` when it holds the whole aligned length, else into a pool buffer.
// Without waitForMemory a full pool throws ReadMemoryBusy instead of a HelperError.
Attempt attemptRead(const std::shared_ptr<RawDiskStore::Descriptor>& descriptor, const ReadAlignment& plan,
    BufferPool& pool, bool waitForMemory, RawDiskStore::Destination into, DeviceCounters counters)
{
    if (!descriptor)
        return {{}, false, EBADF};
    auto length = static_cast<std::size_t>(plan.alignedLength);
    std::shared_ptr<BufferPool::Lease> buffer;
    std::uint8_t* target = into.data;
    if (!target || into.capacity < length) {
        buffer = waitForMemory ? pool.acquire(length) : pool.tryAcquire(length);
        if (!buffer) {
            if (!waitForMemory)
                throw ReadMemoryBusy{};
            // Not the node's fault: no fallback to the buffered node.
            throw HelperErrors::error(HelperErrorCode::readFailed, "no read memory free: other reads hold it", ENOMEM);
        }
        target = buffer->data();
    }
    ssize_t count;
    do {
        count = ::pread(descriptor->fd(), target, length, plan.alignedOffset);
    } while (count < 0 && errno == EINTR);
    // Every pread is counted, failed ones too; bytes only for positive counts.
    ++counters.count;
    if (count > 0)
        counters.bytes += count;
    if (count < 0)
        return {{}, false, errno};
    // Nothing, or nothing of the slice: the device said no without an error number of its own.
    auto end = std::min<std::int64_t>(count, plan.sliceStart + plan.sliceLength);
    if (end <= plan.sliceStart)
        return {{}, false, EIO};
    auto start = static_cast<std::size_t>(plan.sliceStart);
    auto sliceLength = static_cast<std::size_t>(end - plan.sliceStart);
    // The lease moves into the result and lives as long as it; otherwise the result points into
    // the caller's destination memory.
    if (buffer)
        return {AlignedRead(std::move(buffer), start, sliceLength), true, 0};
    return {AlignedRead(target, start, sliceLength), true, 0};
}

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    // ENOSYS when the build lacks the syscall number; watch then records no pidfd.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

}

RawDiskStore::RawDiskStore(std::filesystem::path deviceRoot)
    : m_deviceRoot(std::move(deviceRoot))
    , m_regularFilesAllowed(m_deviceRoot != "/dev")
    , m_log(std::string(TarnwickIDs::helperBundleID), "RawDiskStore")
    , m_pool(kReadMemoryCap)
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RawDiskStore::~RawDiskStore()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before the wake-up, so the reaper sees it on its next pass; an eventfd write made
        // before it polls keeps the counter readable, so poll returns anyway.
        m_stopping = true;
    }
    if (m_reaper.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
        m_reaper.join();
    }
    if (m_wake >= 0)
        ::close(m_wake);
}

OpenResult RawDiskStore::open(const std::string& bsdName, std::int32_t blockSize, std::int64_t size,
    const Owner& owner)
{
    // Handles of ended clients go first so they no longer count against anyone's cap.
    sweepEndedOwners();
    OwnerKey key{owner.pid, owner.startTime};
    {
        // Checked before opening any node so a client at its cap costs no open.
        std::lock_guard lock(m_mutex);
        auto found = m_owners.find(key);
        if (found != m_owners.end() && found->second->handles >= kHandlesPerClient)
            throw HelperErrors::error(HelperErrorCode::openFailed,
                "too many open disks: a client holds at most " + std::to_string(kHandlesPerClient)
                    + " handles; close one first");
    }

    auto path = m_deviceRoot / bsdName;
    int rawError = 0;
    auto raw = openNode(path, true, m_regularFilesAllowed, rawError);
    std::shared_ptr<Descriptor> buffered;
    if (!raw) {
        int bufferedError = 0;
        buffered = openNode(path, false, m_regularFilesAllowed, bufferedError);
        if (!buffered)
            throw HelperErrors::error(HelperErrorCode::openFailed,
                "open(" + path.string() + ", O_DIRECT) and open(" + path.string() + ") both failed", bufferedError);
        m_log.info("unbuffered node " + path.string() + " unavailable; using buffered " + path.string());
    }

    auto entry = std::make_shared<Entry>();
    entry->bsdName = bsdName;
    entry->blockSize = blockSize;
    entry->size = size;
    entry->owner = key;
    entry->usingBuffered = !raw;
    entry->raw = std::move(raw);
    entry->buffered = std::move(buffered);

    // Outside m_mutex: watch takes the lock itself and makes syscalls.
    watch(owner);
    std::lock_guard lock(m_mutex);
    auto& record = m_owners[key];
    if (!record)
        record = std::make_shared<OwnerRecord>();
    // Two opens of one client may race past the check above; the cap holds here.
    if (record->handles >= kHandlesPerClient)
        throw HelperErrors::error(HelperErrorCode::openFailed,
            "too many open disks: a client holds at most " + std::to_string(kHandlesPerClient)
                + " handles; close one first");
    ++record->handles;
    // Handles only increase and are never reused for another disk.
    std::int64_t handle = m_nextHandle++;
    m_entries.emplace(handle, std::move(entry));
    return OpenResult{handle, size, blockSize};
}

std::shared_ptr<RawDiskStore::Entry> RawDiskStore::find(std::int64_t handle, const Owner& owner)
{
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(handle);
    // Another client's handle is no handle of this one.
    if (found == m_entries.end() || found->second->owner != OwnerKey{owner.pid, owner.startTime})
        return nullptr;
    return found->second;
}

bool RawDiskStore::isOpen(std::int64_t handle, const Owner& owner)
{
    return find(handle, owner) != nullptr;
}

AlignedRead RawDiskStore::read(std::int64_t handle, std::int64_t offset, std::int64_t length, const Owner& owner,
    bool waitForMemory, Destination into)
{
    auto entry = find(handle, owner);
    if (!entry)
        throw HelperErrors::error(HelperErrorCode::badHandle, "unknown handle " + std::to_string(handle));

    auto plan = ReadAlignment::plan(offset, length, entry->blockSize, entry->size);
    if (!plan)
        throw HelperErrors::error(HelperErrorCode::invalidArgument, "invalid read range");
    // An empty slice returns an empty read without touching the device.
    if (plan->sliceLength == 0 || plan->alignedLength == 0)
        return {};

    std::shared_ptr<Descriptor> descriptor;
    {
        std::lock_guard lock(entry->mutex);
        // Copied under the entry lock, which close also takes to reset these pointers.
        descriptor = entry->usingBuffered ? entry->buffered : entry->raw;
    }
    // No lock is held during the device read; the shared descriptor stays open even if closed meanwhile.
    auto attempt = attemptRead(descriptor, *plan, m_pool, waitForMemory, into, {m_readCount, m_readBytes});
    if (attempt.ok)
        return std::move(attempt.bytes);

    std::shared_ptr<Descriptor> fallback;
    {
        std::lock_guard lock(entry->mutex);
        // Only one switch from raw to buffered is tried; an entry already on its buffered node
        // fails at once.
        if (!entry->usingBuffered) {
            // A closed entry has raw reset, so no node is opened again for it.
            if (!entry->buffered && entry->raw) {
                int error = 0;
                entry->buffered = openNode(m_deviceRoot / entry->bsdName, false, m_regularFilesAllowed, error);
            }
            // If the buffered open failed, usingBuffered stays false and the next read tries raw
            // and this open again.
            if (entry->buffered) {
                entry->usingBuffered = true;
                fallback = entry->buffered;
            }
        }
    }
    if (fallback) {
        auto path = (m_deviceRoot / entry->bsdName).string();
        m_log.info("unbuffered read failed for " + path + "; falling back to buffered node");
        attempt = attemptRead(fallback, *plan, m_pool, waitForMemory, into, {m_readCount, m_readBytes});
        if (attempt.ok)
            return std::move(attempt.bytes);
    }
    // Falls back to EIO when the attempt carries no error number.
    throw HelperErrors::error(HelperErrorCode::readFailed, "pread failed on unbuffered and buffered nodes",
        attempt.error == 0 ? EIO : attempt.error);
}

bool RawDiskStore::close(std::int64_t handle, const Owner& owner)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(handle);
        if (found == m_entries.end() || found->second->owner != OwnerKey{owner.pid, owner.startTime})
            return false;
        entry = std::move(found->second);
        m_entries.erase(found);
        // Erasing the record drops the store's pidfd copy; the reaper keeps its own until its next
        // pass.
        if (auto record = m_owners.find(entry->owner); record != m_owners.end() && --record->second->handles <= 0)
            m_owners.erase(record);
        // Taken after the store lock, the same order read and closeOwner use; a read holding a
        // descriptor copy keeps it open until it ends.
        std::lock_guard entryLock(entry->mutex);
        entry->raw.reset();
        entry->buffered.reset();
    }
    return true;
}

void RawDiskStore::watch(const Owner& owner)
{
    OwnerKey key{owner.pid, owner.startTime};
    {
        std::lock_guard lock(m_mutex);
        auto found = m_owners.find(key);
        // An owner already watched needs no second pidfd.
        if (found != m_owners.end() && found->second->pidfd)
            return;
    }
    int fd = pidfdOpen(owner.pid);
    std::shared_ptr<Descriptor> pidfd;
    if (fd >= 0)
        pidfd = std::make_shared<Descriptor>(fd);
    // The pid may have been reused before the pidfd was taken; then it watches a stranger.
    if (pidfd && PeerIdentity::processStartTime(owner.pid) != owner.startTime)
        pidfd.reset();
    std::lock_guard lock(m_mutex);
    auto& record = m_owners[key];
    if (!record)
        record = std::make_shared<OwnerRecord>();
    if (!record->pidfd)
        record->pidfd = std::move(pidfd);
    // Started on first use; a failed start leaves owners to sweeps at open.
    if (!m_reaper.joinable() && m_wake >= 0 && !m_stopping) {
        try {
            m_reaper = std::thread(&RawDiskStore::reap, this);
        } catch (const std::system_error&) {
            // Without the reaper, ended owners are swept at the next open.
        }
    }
    std::uint64_t one = 1;
    // Wakes the reaper so its next poll includes the new pidfd.
    [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
}

void RawDiskStore::sweepEndedOwners()
{
    std::vector<OwnerKey> ended;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, record] : m_owners) {
            // A start time that differs or cannot be read marks the owner as ended.
            if (PeerIdentity::processStartTime(key.first) != key.second)
                ended.push_back(key);
        }
    }
    // Outside m_mutex, which closeOwner takes itself.
    for (const auto& key : ended)
        closeOwner(key);
}

void RawDiskStore::closeOwner(const OwnerKey& key)
{
    std::vector<std::shared_ptr<Entry>> closed;
    {
        std::lock_guard lock(m_mutex);
        m_owners.erase(key);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second->owner == key) {
                closed.push_back(std::move(it->second));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Descriptors are reset after the store lock is released, so no entry lock is awaited while it
    // is held.
    for (auto& entry : closed) {
        std::lock_guard entryLock(entry->mutex);
        entry->raw.reset();
        entry->buffered.reset();
    }
    if (!closed.empty())
        m_log.info("closed " + std::to_string(closed.size()) + " handles of ended client process "
            + std::to_string(key.first));
}

void RawDiskStore::reap()
{
    for (;;) {
        // The poll set is rebuilt on every pass; index 0 is the wake eventfd and fds[i] belongs to
        // keys[i - 1].
        std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
        std::vector<OwnerKey> keys;
        // Copies keep each pidfd open while it is polled, even when its owner closes its last handle meanwhile.
        std::vector<std::shared_ptr<Descriptor>> held;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            for (const auto& [key, record] : m_owners) {
                if (!record->pidfd)
                    continue;
                fds.push_back({record->pidfd->fd(), POLLIN, 0});
                keys.push_back(key);
                held.push_back(record->pidfd);
            }
        }
        // Any poll error but EINTR ends the reaper for good; m_reaper stays joinable, so watch
        // starts no other.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents) {
            std::uint64_t count;
            // Drains the eventfd counter so it does not keep poll returning.
            [[maybe_unused]] auto got = ::read(m_wake, &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // An ended owner's record is erased here, so its pidfd is left out of the next poll
            // set.
            if (fds[i].revents)
                closeOwner(keys[i - 1]);
        }
    }
}

}
