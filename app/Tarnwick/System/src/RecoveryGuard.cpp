#include "System/RecoveryGuard.hpp"

#include "DesignSystem/Fmt.hpp"

#include <algorithm>
#include <limits>
#include <sys/statvfs.h>

namespace tarnwick::RecoveryGuard {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

}

std::optional<QString> Decision::message() const
{
    switch (m_kind) {
    case Kind::ok:
        return std::nullopt;
    case Kind::sameDisk:
        return QStringLiteral("Choose a folder on a different drive. Saving to the card you\u2019re recovering from can "
                              "overwrite the files you\u2019re trying to get back.");
    case Kind::insufficientSpace:
        return QStringLiteral("Not enough space: needs ") + Fmt::bytes(m_needed) + QStringLiteral(", ")
            + Fmt::bytes(m_free) + QStringLiteral(" free.");
    }
    return std::nullopt;
}

int64_t neededBytes(int64_t bytes)
{
    if (bytes <= 0)
        return bytes;
    int64_t margin = bytes / 20 + (bytes % 20 != 0 ? 1 : 0);
    // A sum past the largest count could never fit anywhere; saturating keeps it refused.
    return bytes > kInt64Max - margin ? kInt64Max : bytes + margin;
}

Decision decide(const std::optional<std::string>& sourceDisk, const std::vector<std::string>& destinationDisks,
                std::optional<int64_t> freeBytes, int64_t bytes)
{
    if (sourceDisk && std::find(destinationDisks.begin(), destinationDisks.end(), *sourceDisk) != destinationDisks.end())
        return Decision::sameDisk();
    int64_t needed = neededBytes(bytes);
    if (freeBytes && *freeBytes < needed)
        return Decision::insufficientSpace(needed, *freeBytes);
    return Decision::ok();
}

std::optional<int64_t> freeBytes(const std::string& path)
{
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, which a recovery running as the user cannot use.
    uint64_t blocks = stats.f_bavail;
    uint64_t blockSize = stats.f_frsize ? stats.f_frsize : stats.f_bsize;
    if (blockSize != 0 && blocks > uint64_t(kInt64Max) / blockSize)
        return kInt64Max;
    return static_cast<int64_t>(blocks * blockSize);
}

}
