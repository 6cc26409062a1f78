#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class BlockDevices;

/// Checks that keep a recovery from writing onto the disk it recovers from or into a volume without room.
namespace RecoveryGuard {

/// The verdict on a recovery destination.
class Decision {
public:
    enum class Kind { insufficientSpace, ok, sameDisk };

    static Decision ok() { return Decision(Kind::ok, 0, 0); }
    static Decision sameDisk() { return Decision(Kind::sameDisk, 0, 0); }
    static Decision insufficientSpace(int64_t needed, int64_t free) { return Decision(Kind::insufficientSpace, needed, free); }

    Kind kind() const { return m_kind; }
    /// The bytes to write plus the safety margin; 0 unless the space is insufficient.
    int64_t needed() const { return m_needed; }
    /// The bytes free at the destination; 0 unless the space is insufficient.
    int64_t free() const { return m_free; }

    /// Why the recovery is refused; nothing for `ok`.
    std::optional<QString> message() const;

    friend bool operator==(const Decision&, const Decision&) = default;

private:
    Decision(Kind kind, int64_t needed, int64_t free)
        : m_kind(kind)
        , m_needed(needed)
        , m_free(free)
    {
    }

    Kind m_kind;
    int64_t m_needed;
    int64_t m_free;
};

/// The bytes a recovery of `bytes` needs free: 5 % more, rounded up to a whole byte.
int64_t neededBytes(int64_t bytes);

/// The verdict: `sameDisk` when the source disk is one of the destination's whole disks, `insufficientSpace`
/// when the free space is known and below the needed bytes, else `ok`. Unknown facts never refuse.
Decision decide(const std::optional<std::string>& sourceDisk, const std::vector<std::string>& destinationDisks,
                std::optional<int64_t> freeBytes, int64_t bytes);

/// Every whole disk beneath the file system that holds an existing path: the partition's disk, the disks
/// beneath mapped and RAID devices, and for a loop device also the disks of its backing file. Empty when the
/// path cannot be examined or lies on no block device (network and memory file systems).
std::vector<std::string> wholeDiskIDs(const std::string& path, const BlockDevices& devices);

/// The first of wholeDiskIDs(): the one whole disk in the common case.
std::optional<std::string> wholeDiskID(const std::string& path, const BlockDevices& devices);

/// The space available to this user on the volume of an existing path; nothing when it cannot be read.
std::optional<int64_t> freeBytes(const std::string& path);

}

}
