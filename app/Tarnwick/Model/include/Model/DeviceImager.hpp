#pragma once

#include "CarveKit/ByteReader.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace tarnwick {

/// Where one imaging run stands; bytesImaged counts from the start of the source.
struct ImagingProgress {
    std::int64_t bytesImaged = 0;
    std::int64_t totalBytes = 0;
    int badSectors = 0;
    double elapsed = 0;

    bool operator==(const ImagingProgress&) const = default;
};

/// A finished image: size is the source's size and the image's length.
struct ImagingResult {
    std::filesystem::path url;
    std::int64_t size = 0;
    int badSectors = 0;
    std::int64_t unreadableBytes = 0;

    bool operator==(const ImagingResult&) const = default;
};

/// Why an imaging run stopped before its end; what() is the user-facing description.
class ImagingError : public std::runtime_error {
public:
    enum class Kind { createFailed, cancelled };

    static ImagingError createFailed(std::string fileName);
    static ImagingError cancelled();

    Kind kind() const { return m_kind; }
    const std::string& fileName() const { return m_fileName; }
    std::string errorDescription() const { return what(); }

    bool operator==(const ImagingError& other) const
    {
        return m_kind == other.m_kind && m_fileName == other.m_fileName;
    }

private:
    ImagingError(Kind kind, std::string fileName, const std::string& description);

    Kind m_kind;
    std::string m_fileName;
};

/// Copies a whole source into a raw image file, zero-filling what cannot be read so every byte keeps its offset.
namespace DeviceImager {

/// Bytes read at once from a healthy source.
inline constexpr std::int64_t kChunkSize = 8 * 1024 * 1024;
/// Retry blocks outside this range are taken as the smallest one.
inline constexpr std::int64_t kMinBlockSize = 512;
inline constexpr std::int64_t kMaxBlockSize = 65536;

/// The retry block used for a device's reported block size.
std::int64_t retryBlockSize(std::int64_t blockSize);

/// Runs on the caller's thread and calls both callbacks there. Throws ImagingError::createFailed when the file
/// cannot be opened, ImagingError::cancelled when isCancelled says so, and std::system_error when a write
/// fails; read failures are never thrown. The file is never removed: a stopped run leaves a partial image.
ImagingResult image(ByteReader& reader, const std::filesystem::path& to, std::int64_t blockSize,
    const std::function<void(const ImagingProgress&)>& onProgress, const std::function<bool()>& isCancelled);

}

}
