#pragma once

#include <string>
#include <string_view>

namespace tarnwick::text {

/// The bytes as UTF-8, each ill-formed sequence (maximal subpart) replaced with U+FFFD.
std::string repairedUtf8(std::string_view bytes);

/// Without leading and trailing Unicode white space and line breaks.
std::string trimmedWhitespace(std::string_view text);

}
