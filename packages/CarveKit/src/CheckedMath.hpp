#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

/// a + b, or nothing when the sum does not fit in a signed 64-bit value.
inline std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

/// a + b, held at the largest value instead of wrapping; for limits such as "offset plus maxLength".
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

}
