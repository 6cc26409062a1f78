#pragma once

#include <string_view>

namespace tarnwick {

/// Fixed identifiers both programs agree on.
namespace TarnwickIDs {
inline constexpr std::string_view appBundleID = "app.tarnwick.mac";
inline constexpr std::string_view helperLabel = "app.tarnwick.helper";
inline constexpr std::string_view machServiceName = helperLabel;
inline constexpr std::string_view helperBundleID = helperLabel;
inline constexpr std::string_view helperPlistName = "app.tarnwick.helper.plist";
inline constexpr std::string_view helperVersion = "1.1.1";
/// The polkit action a user needs before the helper reads disks for them.
inline constexpr std::string_view readDisksAction = "app.tarnwick.helper.read-disks";
}

}
