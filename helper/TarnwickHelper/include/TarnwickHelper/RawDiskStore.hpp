#pragma once

#include <HelperProtocol/DiskInfo.hpp>
#include <Log/Log.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace tarnwick {

/// Bytes of one device read in a buffer aligned for unbuffered I/O, with the requested slice inside it.
class AlignedRead {
public:
    AlignedRead() = default;
    AlignedRead(std::shared_ptr<std::uint8_t> buffer, std::size_t start, std::size_t length)
        : m_buffer(std::move(buffer))
        , m_start(start)
        , m_length(length)
    {
    }
    std::span<const std::uint8_t> bytes() const
    {
        return m_buffer ? std::span<const std::uint8_t>(m_buffer.get() + m_start, m_length)
                        : std::span<const std::uint8_t>();
    }

private:
    std::shared_ptr<std::uint8_t> m_buffer;
    std::size_t m_start = 0;
    std::size_t m_length = 0;
};

/// The helper's table of open disks, shared by every connection. Handles count from 1 and are never reused.
/// Each disk is opened unbuffered (O_DIRECT) and falls back to a buffered descriptor when that node cannot
/// be opened or read. Failures are thrown as HelperError.
class RawDiskStore {
public:
    explicit RawDiskStore(std::filesystem::path deviceRoot);
    ~RawDiskStore();

    OpenResult open(const std::string& bsdName, std::int32_t blockSize, std::int64_t size);
    /// The requested bytes that exist on the device, as far as one device read delivers them.
    AlignedRead read(std::int64_t handle, std::int64_t offset, std::int64_t length);
    bool close(std::int64_t handle);

    class Descriptor;
    struct Entry;

private:
    std::filesystem::path m_deviceRoot;
    Logger m_log;
    std::mutex m_mutex;
    std::map<std::int64_t, std::shared_ptr<Entry>> m_entries;
    std::int64_t m_nextHandle = 1;
};

}
