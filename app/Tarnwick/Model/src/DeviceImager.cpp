#include "Model/DeviceImager.hpp"

#include "Ipc/Frame.hpp"
#include "Model/FlushToDrive.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

ImagingError::ImagingError(Kind kind, std::string fileName, const std::string& description)
    : std::runtime_error(description)
    , m_kind(kind)
    , m_fileName(std::move(fileName))
{
}

ImagingError ImagingError::createFailed(std::string fileName)
{
    std::string description = "Couldn't create the image file \u201C" + fileName + "\u201D.";
    return ImagingError(Kind::createFailed, std::move(fileName), description);
}

ImagingError ImagingError::cancelled()
{
    return ImagingError(Kind::cancelled, {}, "Imaging was cancelled.");
}

namespace DeviceImager {

// A helper-backed reader refuses replies over its frame cap; a retry block must always fit in one.
static_assert(kMaxBlockSize <= Ipc::kMaxReplyBinaryLength);

std::int64_t retryBlockSize(std::int64_t blockSize)
{
    if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize)
        return kMinBlockSize;
    return blockSize;
}

namespace {

class ImageFile {
public:
    explicit ImageFile(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
    }
    // A file left open by an error or a cancel is closed unflushed: the run has already failed.
    ~ImageFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void write(const std::uint8_t* data, std::int64_t length)
    {
        m_written += length;
        while (length > 0) {
            ssize_t written = ::write(m_fd, data, static_cast<std::size_t>(length));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw std::system_error(errno, std::generic_category(), "writing the image file");
            }
            data += written;
            length -= written;
        }
        pace();
    }

    /// Puts the last bytes on the drive and closes the file; throws when the drive did not take them.
    void finish()
    {
        int error = flushToDrive(m_fd);
        if (::close(m_fd) != 0 && error == 0 && errno != EINTR)
            error = errno;
        m_fd = -1;
        if (error != 0)
            throw std::system_error(error, std::generic_category(), "saving the image file to the drive");
    }

private:
    // Starts writing out what was just written and waits for what came before it, so that at most about two
    // chunks wait in memory: the closing flush stays short on a slow drive, and the progress shown is what the
    // drive holds. Errors are left to the closing flush, which sees them all.
    void pace()
    {
        if (m_written - m_paced < kChunkSize)
            return;
        ::sync_file_range(m_fd, m_paced, m_written - m_paced, SYNC_FILE_RANGE_WRITE);
        if (m_paced > m_waited) {
            ::sync_file_range(m_fd, m_waited, m_paced - m_waited,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            m_waited = m_paced;
        }
        m_paced = m_written;
    }

    int m_fd = -1;
    std::int64_t m_written = 0;
    std::int64_t m_paced = 0;
    std::int64_t m_waited = 0;
};

using Clock = std::chrono::steady_clock;

class Run {
public:
    Run(ByteReader& reader, ImageFile& file, std::int64_t block,
        const std::function<void(const ImagingProgress&)>& onProgress, const std::function<bool()>& isCancelled)
        : m_reader(reader)
        , m_file(file)
        , m_block(block)
        , m_onProgress(onProgress)
        , m_isCancelled(isCancelled)
        , m_total(reader.size())
        , m_zeros(static_cast<std::size_t>(block), 0)
        , m_start(Clock::now())
    {
    }

    ImagingResult copy(const std::filesystem::path& url)
    {
        // The one chunk in memory; reused for every chunk and for the retry blocks.
        std::vector<std::uint8_t> buffer;
        while (m_position < m_total) {
            checkCancelled();
            std::int64_t length = std::min(m_total - m_position, kChunkSize);
            if (buffer.size() < static_cast<std::size_t>(length))
                buffer.resize(static_cast<std::size_t>(length));
            if (readFully(m_position, length, buffer.data()) == length) {
                m_file.write(buffer.data(), length);
                m_position += length;
                reportIfDue();
                continue;
            }
            retryInBlocks(m_position + length, buffer.data());
        }
        report();
        return ImagingResult{url, m_total, m_badBlocks, m_unreadableBytes};
    }

private:
    // A read that throws counts as one that gave nothing: the caller zero-fills and carries on.
    std::int64_t readFully(std::int64_t at, std::int64_t length, std::uint8_t* out)
    {
        try {
            return m_reader.readInto(at, std::span<std::uint8_t>(out, static_cast<std::size_t>(length)));
        } catch (...) {
            return -1;
        }
    }

    void retryInBlocks(std::int64_t chunkEnd, std::uint8_t* buffer)
    {
        while (m_position < chunkEnd) {
            checkCancelled();
            std::int64_t length = std::min(chunkEnd - m_position, m_block);
            std::int64_t count = std::clamp<std::int64_t>(readFully(m_position, length, buffer), 0, length);
            m_file.write(buffer, count);
            if (count < length) {
                m_file.write(m_zeros.data(), length - count);
                ++m_badBlocks;
                m_unreadableBytes += length - count;
            }
            m_position += length;
            reportIfDue();
        }
    }

    void checkCancelled()
    {
        if (m_isCancelled && m_isCancelled())
            throw ImagingError::cancelled();
    }

    void reportIfDue()
    {
        auto now = Clock::now();
        if (m_lastReport && now - *m_lastReport <= std::chrono::milliseconds(80))
            return;
        m_lastReport = now;
        report();
    }

    void report()
    {
        if (!m_onProgress)
            return;
        double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
        m_onProgress(ImagingProgress{m_position, m_total, m_badBlocks, elapsed});
    }

    ByteReader& m_reader;
    ImageFile& m_file;
    std::int64_t m_block;
    const std::function<void(const ImagingProgress&)>& m_onProgress;
    const std::function<bool()>& m_isCancelled;
    std::int64_t m_total;
    std::vector<std::uint8_t> m_zeros;
    Clock::time_point m_start;
    std::optional<Clock::time_point> m_lastReport;
    std::int64_t m_position = 0;
    int m_badBlocks = 0;
    std::int64_t m_unreadableBytes = 0;
};

}

ImagingResult image(ByteReader& reader, const std::filesystem::path& to, std::int64_t blockSize,
    const std::function<void(const ImagingProgress&)>& onProgress, const std::function<bool()>& isCancelled)
{
    ImageFile file(to);
    if (!file.isOpen())
        throw ImagingError::createFailed(to.filename().string());
    Run run(reader, file, retryBlockSize(blockSize), onProgress, isCancelled);
    ImagingResult result = run.copy(to);
    // The scan that follows reads the image back, perhaps from memory: only a flushed image is really made.
    file.finish();
    return result;
}

}

}
