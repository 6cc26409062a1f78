#pragma once

#include <compare>
#include <cstdint>

namespace tarnwick {

/// Calendar fields of an instant in one time zone; weekday 0 is Sunday.
struct DateFields {
    std::int64_t year = 2001;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 1;
};

/// An instant, kept as seconds since 2001-01-01 00:00:00 UTC: the form the scan database stores, so that a
/// date survives a save and load bit for bit.
struct Date {
    /// Seconds from 1970-01-01 to 2001-01-01.
    static constexpr std::int64_t kReferenceFromUnix = 978'307'200;

    double sinceReference = 0;

    static Date now();
    static constexpr Date fromUnixSeconds(double seconds) { return Date{seconds - kReferenceFromUnix}; }
    constexpr double unixSeconds() const { return sinceReference + kReferenceFromUnix; }

    /// Seconds from `earlier` to this date.
    constexpr double secondsSince(Date earlier) const { return sinceReference - earlier.sinceReference; }

    /// Gregorian fields in UTC, seconds rounded down. Not-a-number counts as the reference date and
    /// infinities as the far past or future, so hostile stored values still give some calendar day.
    DateFields utcFields() const;
    /// Gregorian fields in the process's time zone (TZ), or UTC fields when the zone cannot convert the date.
    DateFields localFields() const;
    /// Midnight UTC of this date's day.
    Date startOfUtcDay() const;

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;
};

}
