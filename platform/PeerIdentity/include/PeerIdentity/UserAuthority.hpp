#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace tarnwick::PeerIdentity {

/// One process as an authority sees it: the pid with its start time cannot name a later process.
struct Subject {
    pid_t pid = 0;
    uid_t uid = 0;
    std::uint64_t startTime = 0;
};

struct Authorization {
    bool allowed = false;
    /// Why not, for the log.
    std::string reason;
};

/// Decides whether the user behind a process may have raw disks read for it.
class UserAuthority {
public:
    virtual ~UserAuthority() = default;
    /// Blocks while the authority decides; it may ask the user to authenticate first.
    virtual Authorization authorize(const Subject& subject) const = 0;
};

/// Only processes of one user pass. Stands in for polkit where there is none, as in tests and CI.
std::unique_ptr<UserAuthority> allowUidAuthority(uid_t uid);

/// polkit's verdict on `actionId` over the system bus, letting polkit ask the user to authenticate within
/// `limit`. Refuses when polkit cannot be reached or does not answer in time.
std::unique_ptr<UserAuthority> polkitAuthority(std::string actionId, std::chrono::seconds limit);

}
