#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick {

/// A point in time, whole seconds since 1970-01-01 00:00:00 UTC. Capture dates are wall-clock times
/// written in a file and taken as UTC, so no time zone is ever applied.
using UtcTime = std::chrono::sys_seconds;

/// A date and time of the proleptic Gregorian calendar, read as UTC.
struct CivilDateTime {
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const CivilDateTime&) const = default;
};

namespace CivilTime {

/// 29 in February of a leap year; 0 for a month outside 1...12.
int daysInMonth(std::int64_t year, int month);

/// Days from 1970-01-01 to the given date; the fields are not checked. Years beyond +-10^12 are not supported.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

/// The instant the fields name, or nothing when they name no real date and time (second 60 included).
/// Years are limited to -10^12...10^12 so that the arithmetic cannot overflow.
std::optional<UtcTime> utcTime(const CivilDateTime& civil);

/// The calendar fields of an instant.
CivilDateTime civilDateTime(UtcTime time);

/// "yyyy-MM-ddTHH:mm:ssZ"; years outside 0...9999 are written with as many digits as they need.
std::string iso8601(UtcTime time);

/// Latest instant whose year has four digits: 9999-12-31 23:59:59 UTC.
inline constexpr std::int64_t kLastFourDigitSecond = 253'402'300'799;

}

}
