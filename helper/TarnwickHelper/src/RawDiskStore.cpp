#include "TarnwickHelper/RawDiskStore.hpp"

#include <HelperProtocol/HelperError.hpp>
#include <HelperProtocol/ReadAlignment.hpp>
#include <HelperProtocol/TarnwickIDs.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

/// A descriptor shared by reference: a read that picked it keeps it open through a concurrent close, so the
/// number can never be reused for another disk under that read.
class RawDiskStore::Descriptor {
public:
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
    std::mutex mutex;
    std::shared_ptr<Descriptor> raw;
    std::shared_ptr<Descriptor> buffered;
    bool usingBuffered = false;
};

namespace {

// Alignment that satisfies O_DIRECT for every block size the enumeration lets through.
constexpr std::size_t kBufferAlignment = 65536;

std::shared_ptr<RawDiskStore::Descriptor> openNode(const std::filesystem::path& path, bool direct, int& error)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | (direct ? O_DIRECT : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // Only a disk (or, under a test's device root, an image file) is ever read.
    struct stat status;
    if (::fstat(fd, &status) != 0 || !(S_ISBLK(status.st_mode) || S_ISREG(status.st_mode))) {
        error = ENODEV;
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<RawDiskStore::Descriptor>(fd);
}

struct Attempt {
    AlignedRead bytes;
    bool ok = false;
    int error = 0;
};

Attempt attemptRead(const std::shared_ptr<RawDiskStore::Descriptor>& descriptor, const ReadAlignment& plan)
{
    if (!descriptor)
        return {{}, false, EBADF};
    void* memory = nullptr;
    if (::posix_memalign(&memory, kBufferAlignment, static_cast<std::size_t>(plan.alignedLength)) != 0)
        return {{}, false, ENOMEM};
    std::shared_ptr<std::uint8_t> buffer(static_cast<std::uint8_t*>(memory), [](std::uint8_t* p) { std::free(p); });
    ssize_t count;
    do {
        count = ::pread(descriptor->fd(), buffer.get(), static_cast<std::size_t>(plan.alignedLength),
            plan.alignedOffset);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return {{}, false, errno};
    // Nothing, or nothing of the slice: the device said no without an error number of its own.
    auto end = std::min<std::int64_t>(count, plan.sliceStart + plan.sliceLength);
    if (end <= plan.sliceStart)
        return {{}, false, EIO};
    return {AlignedRead(std::move(buffer), static_cast<std::size_t>(plan.sliceStart),
                static_cast<std::size_t>(end - plan.sliceStart)),
        true, 0};
}

}

RawDiskStore::RawDiskStore(std::filesystem::path deviceRoot)
    : m_deviceRoot(std::move(deviceRoot))
    , m_log(std::string(TarnwickIDs::helperBundleID), "RawDiskStore")
{
}

RawDiskStore::~RawDiskStore() = default;

OpenResult RawDiskStore::open(const std::string& bsdName, std::int32_t blockSize, std::int64_t size)
{
    auto path = m_deviceRoot / bsdName;
    int rawError = 0;
    auto raw = openNode(path, true, rawError);
    std::shared_ptr<Descriptor> buffered;
    if (!raw) {
        int bufferedError = 0;
        buffered = openNode(path, false, bufferedError);
        if (!buffered)
            throw HelperErrors::error(HelperErrorCode::openFailed,
                "open(" + path.string() + ", O_DIRECT) and open(" + path.string() + ") both failed", bufferedError);
        m_log.info("unbuffered node " + path.string() + " unavailable; using buffered " + path.string());
    }

    auto entry = std::make_shared<Entry>();
    entry->bsdName = bsdName;
    entry->blockSize = blockSize;
    entry->size = size;
    entry->usingBuffered = !raw;
    entry->raw = std::move(raw);
    entry->buffered = std::move(buffered);

    std::lock_guard lock(m_mutex);
    std::int64_t handle = m_nextHandle++;
    m_entries.emplace(handle, std::move(entry));
    return OpenResult{handle, size, blockSize};
}

AlignedRead RawDiskStore::read(std::int64_t handle, std::int64_t offset, std::int64_t length)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(handle);
        if (found != m_entries.end())
            entry = found->second;
    }
    if (!entry)
        throw HelperErrors::error(HelperErrorCode::badHandle, "unknown handle " + std::to_string(handle));

    auto plan = ReadAlignment::plan(offset, length, entry->blockSize, entry->size);
    if (!plan)
        throw HelperErrors::error(HelperErrorCode::invalidArgument, "invalid read range");
    if (plan->sliceLength == 0 || plan->alignedLength == 0)
        return {};

    std::shared_ptr<Descriptor> descriptor;
    {
        std::lock_guard lock(entry->mutex);
        descriptor = entry->usingBuffered ? entry->buffered : entry->raw;
    }
    // No lock is held during the device read; the shared descriptor stays open even if closed meanwhile.
    auto attempt = attemptRead(descriptor, *plan);
    if (attempt.ok)
        return std::move(attempt.bytes);

    std::shared_ptr<Descriptor> fallback;
    {
        std::lock_guard lock(entry->mutex);
        if (!entry->usingBuffered) {
            if (!entry->buffered && entry->raw) {
                int error = 0;
                entry->buffered = openNode(m_deviceRoot / entry->bsdName, false, error);
            }
            if (entry->buffered) {
                entry->usingBuffered = true;
                fallback = entry->buffered;
            }
        }
    }
    if (fallback) {
        auto path = (m_deviceRoot / entry->bsdName).string();
        m_log.info("unbuffered read failed for " + path + "; falling back to buffered node");
        attempt = attemptRead(fallback, *plan);
        if (attempt.ok)
            return std::move(attempt.bytes);
    }
    throw HelperErrors::error(HelperErrorCode::readFailed, "pread failed on unbuffered and buffered nodes",
        attempt.error == 0 ? EIO : attempt.error);
}

bool RawDiskStore::close(std::int64_t handle)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(handle);
        if (found == m_entries.end())
            return false;
        entry = std::move(found->second);
        m_entries.erase(found);
        std::lock_guard entryLock(entry->mutex);
        entry->raw.reset();
        entry->buffered.reset();
    }
    return true;
}

}
