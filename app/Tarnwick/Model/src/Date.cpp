/*
 * Turns the stored seconds since the reference date into calendar fields, in UTC by pure
 * arithmetic or in the local zone through the C library. Both paths first clamp the seconds to
 * whole values in a fixed range, so NaN or extreme values still give a date, and both number
 * weekdays from Sunday as 0.
 */
#include "Model/Date.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

namespace tarnwick {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
// About ±285 million years: far beyond any real date, and small enough that day arithmetic cannot overflow.
constexpr double kLimit = 9.0e15;

// Floors rather than truncates, so -0.5 seconds becomes -1 and a moment just before midnight stays
// in its own day.
std::int64_t clampedUnixSeconds(double sinceReference)
{
    if (std::isnan(sinceReference))
        sinceReference = 0;
    double unix = std::floor(sinceReference) + static_cast<double>(Date::kReferenceFromUnix);
    if (unix > kLimit)
        unix = kLimit;
    if (unix < -kLimit)
        unix = -kLimit;
    return static_cast<std::int64_t>(unix);
}

// Rounds toward negative infinity, unlike C++ division: floorDiv(-1, 86400) gives -1, the day
// before 1970-01-01, where plain division gives 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civilFromDays(std::int64_t days, DateFields& fields)
{
    days += 719'468;
    std::int64_t era = floorDiv(days, 146'097);
    std::int64_t dayOfEra = days - era * 146'097;
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // monthIndex counts from March: 0 is March, and 10 and 11 are January and February, which is
    // why those two months add one to the year.
    std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    fields.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    fields.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    fields.year = yearOfEra + era * 400 + (fields.month <= 2 ? 1 : 0);
}

}

Date Date::now()
{
    using namespace std::chrono;
    auto sinceUnix = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(sinceUnix);
}

DateFields Date::utcFields() const
{
    std::int64_t unix = clampedUnixSeconds(sinceReference);
    std::int64_t days = floorDiv(unix, kSecondsPerDay);
    std::int64_t secondOfDay = unix - days * kSecondsPerDay;
    DateFields fields;
    civilFromDays(days, fields);
    fields.hour = static_cast<int>(secondOfDay / 3600);
    fields.minute = static_cast<int>(secondOfDay / 60 % 60);
    fields.second = static_cast<int>(secondOfDay % 60);
    // 1970-01-01 was a Thursday.
    fields.weekday = static_cast<int>((days % 7 + 11) % 7);
    return fields;
}

DateFields Date::localFields() const
{
    std::time_t unix = static_cast<std::time_t>(clampedUnixSeconds(sinceReference));
    std::tm local {};
    // When the C library cannot convert the time, the UTC fields are returned instead.
    if (!localtime_r(&unix, &local))
        return utcFields();
    DateFields fields;
    fields.year = static_cast<std::int64_t>(local.tm_year) + 1900;
    fields.month = local.tm_mon + 1;
    fields.day = local.tm_mday;
    fields.hour = local.tm_hour;
    fields.minute = local.tm_min;
    fields.second = local.tm_sec;
    fields.weekday = local.tm_wday;
    return fields;
}

Date Date::startOfUtcDay() const
{
    std::int64_t unix = clampedUnixSeconds(sinceReference);
    std::int64_t midnight = floorDiv(unix, kSecondsPerDay) * kSecondsPerDay;
    return fromUnixSeconds(static_cast<double>(midnight));
}

}
