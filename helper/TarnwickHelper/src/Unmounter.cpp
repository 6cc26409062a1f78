#include "TarnwickHelper/Unmounter.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/mount.h>

namespace tarnwick::Unmounter {

std::optional<HelperError> unmountWhole(const DiskEnumeration& enumeration, const std::string& bsdName)
{
    auto targets = enumeration.devices().mountPoints(bsdName);
    std::reverse(targets.begin(), targets.end());
    for (const auto& target : targets) {
        // UMOUNT_NOFOLLOW: the target comes from the mount table, but a user could swap a folder on it for a link.
        if (::umount2(target.c_str(), UMOUNT_NOFOLLOW) == 0)
            continue;
        int error = errno;
        // Already gone (unmounted by someone else meanwhile) is what was asked for.
        if (error == EINVAL || error == ENOENT)
            continue;
        return HelperErrors::error(HelperErrorCode::unmountFailed, "unmount refused (" + target + ")", error);
    }
    return std::nullopt;
}

}
