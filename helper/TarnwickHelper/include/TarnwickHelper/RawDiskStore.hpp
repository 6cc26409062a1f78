#pragma once

#include "TarnwickHelper/BufferPool.hpp"

#include <HelperProtocol/DiskInfo.hpp>
#include <Log/Log.hpp>
#include <PeerIdentity/UserAuthority.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace tarnwick {

/// Bytes of one device read in a pooled aligned buffer, with the requested slice inside it.
class AlignedRead {
public:
    AlignedRead() = default;
    AlignedRead(std::shared_ptr<BufferPool::Lease> buffer, std::size_t start, std::size_t length)
        : m_buffer(std::move(buffer))
        , m_base(m_buffer->data())
        , m_start(start)
        , m_length(length)
    {
    }
    /// Bytes in memory the caller owns.
    AlignedRead(const std::uint8_t* base, std::size_t start, std::size_t length)
        : m_base(base)
        , m_start(start)
        , m_length(length)
    {
    }
    std::span<const std::uint8_t> bytes() const
    {
        return m_base ? std::span<const std::uint8_t>(m_base + m_start, m_length) : std::span<const std::uint8_t>();
    }

private:
    std::shared_ptr<BufferPool::Lease> m_buffer;
    const std::uint8_t* m_base = nullptr;
    std::size_t m_start = 0;
    std::size_t m_length = 0;
};

/// Aligned memory of the caller's to read into.
struct ReadDestination {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
};

/// Thrown by a read that was told not to wait when the read memory is all in use.
struct ReadMemoryBusy { };

/// The helper's table of open disks. Handles count from 1 and are never reused; each belongs to the client
/// process that opened it, stays valid across that process's connections, and is closed when the process
/// ends. Each disk is opened unbuffered (O_DIRECT) and falls back to a buffered descriptor when that node
/// cannot be opened or read. Failures are thrown as HelperError.
class RawDiskStore {
public:
    /// Handles one client process may hold at once.
    static constexpr int kHandlesPerClient = 16;
    /// Bytes all reads in flight may hold.
    static constexpr std::size_t kReadMemoryCap = 256u << 20;

    using Owner = PeerIdentity::Subject;

    explicit RawDiskStore(std::filesystem::path deviceRoot);
    ~RawDiskStore();

    OpenResult open(const std::string& bsdName, std::int32_t blockSize, std::int64_t size, const Owner& owner);
    using Destination = ReadDestination;

    /// The requested bytes that exist on the device, as far as one device read delivers them. They land in
    /// `into` when it is large enough, else in pooled memory: waiting for it unless `waitForMemory` is false,
    /// in which case it throws ReadMemoryBusy. Memory that stays taken by other reads fails the read (ENOMEM).
    AlignedRead read(std::int64_t handle, std::int64_t offset, std::int64_t length, const Owner& owner,
        bool waitForMemory = true, Destination into = {});
    bool isOpen(std::int64_t handle, const Owner& owner);

    /// What reached the devices since the store was made.
    struct DeviceReads {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
    };
    DeviceReads deviceReads() const { return {m_readCount.load(), m_readBytes.load()}; }
    bool close(std::int64_t handle, const Owner& owner);

    BufferPool& pool() { return m_pool; }

    class Descriptor;
    struct Entry;
    struct OwnerRecord;

private:
    using OwnerKey = std::pair<pid_t, std::uint64_t>;
    std::shared_ptr<Entry> find(std::int64_t handle, const Owner& owner);
    void watch(const Owner& owner);
    void sweepEndedOwners();
    void closeOwner(const OwnerKey& key);
    void reap();

    std::filesystem::path m_deviceRoot;
    bool m_regularFilesAllowed;
    Logger m_log;
    BufferPool m_pool;
    std::mutex m_mutex;
    std::map<std::int64_t, std::shared_ptr<Entry>> m_entries;
    std::map<OwnerKey, std::shared_ptr<OwnerRecord>> m_owners;
    std::int64_t m_nextHandle = 1;
    std::atomic<std::int64_t> m_readCount{0};
    std::atomic<std::int64_t> m_readBytes{0};
    // Wakes the reaper when the owners it watches change, or to stop it.
    int m_wake = -1;
    bool m_stopping = false;
    std::thread m_reaper;
};

}
