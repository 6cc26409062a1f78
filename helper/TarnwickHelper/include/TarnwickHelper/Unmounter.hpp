#pragma once

#include <HelperProtocol/DiskEnumeration.hpp>
#include <HelperProtocol/HelperError.hpp>

#include <optional>
#include <string>

namespace tarnwick {

/// Unmounts every file system of a whole disk: on the disk, on its partitions and on devices stacked on
/// them, the latest-mounted first so that nested mounts go before their parents.
namespace Unmounter {
/// Nothing on success (also when nothing was mounted); unmountFailed naming the mount that refused otherwise.
std::optional<HelperError> unmountWhole(const DiskEnumeration& enumeration, const std::string& bsdName);
}

}
