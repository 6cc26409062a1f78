/*
 * Parses an EXIF date of the form "YYYY:MM:DD HH:MM:SS" into a UTC instant. Checks the separators
 * and digits here, and leaves the range checks to CivilTime::utcTime.
 */
#include "MediaMeta/FastExifDate.hpp"

namespace tarnwick::FastExifDate {

namespace {

// The caller must make sure at + length does not pass the text's end; parse does so by requiring
// 19 characters. Any non-digit, including a space, rejects the field.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t length)
{
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}

std::optional<UtcTime> parse(std::string_view text)
{
    // Characters after the first 19 are ignored.
    if (text.size() < 19)
        return std::nullopt;
    if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    // Year 0 is rejected here; invalid months, days and times are rejected later by utcTime.
    if (!year || !month || !day || !hour || !minute || !second || *year < 1)
        return std::nullopt;
    return CivilTime::utcTime({*year, *month, *day, *hour, *minute, *second});
}

}
