#pragma once

#include "MediaMeta/UtcTime.hpp"

#include <optional>
#include <string_view>

namespace tarnwick::FastExifDate {

/// The instant an EXIF date "yyyy:MM:dd HH:mm:ss" names, read as UTC. Only the first 19 bytes count
/// (a NUL, sub-seconds or a zone after them are ignored); nothing for any other form or an impossible date.
std::optional<UtcTime> parse(std::string_view text);

}
