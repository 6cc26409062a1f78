/*
 * Converts between UTC seconds and proleptic Gregorian date-times. daysFromCivil and civilDateTime
 * map days since 1970-01-01 to and from year, month and day, using 400-year eras of 146,097 days
 * and years that start on 1 March. utcTime validates every field before converting, and iso8601
 * formats through civilDateTime.
 */
#include "MediaMeta/UtcTime.hpp"

#include <charconv>

namespace tarnwick::CivilTime {

namespace {

constexpr std::int64_t kYearLimit = 1'000'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Works for negative years too, since a zero remainder is zero whatever the sign: 1900 is not
// leap, while 2000 and -400 are.
bool isLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Floor division, so that days before the epoch land in the right era and day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    // Example: floorDiv(-1, 400) has q 0 and remainder -1 with opposite signs, so it returns -1.
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Unlike the namer's padding, the sign is not counted in the width: -5 at width 4 gives "-0005".
// Negating as unsigned also handles the most negative value.
void appendPadded(std::string& out, std::int64_t value, int width)
{
    char buffer[24];
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    (void)ec;
    if (value < 0)
        out.push_back('-');
    for (auto digits = end - buffer; digits < width; ++digits)
        out.push_back('0');
    out.append(buffer, end);
}

}

int daysInMonth(std::int64_t year, int month)
{
    static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An invalid month returns 0, so every day then fails utcTime's day check.
    if (month < 1 || month > 12)
        return 0;
    if (month == 2 && isLeapYear(year))
        return 29;
    return kLengths[month - 1];
}

// Days-from-civil: years start on 1 March so that the leap day is the last day of the year.
std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    std::int64_t y = month <= 2 ? year - 1 : year;
    std::int64_t era = floorDiv(y, 400);
    std::int64_t yearOfEra = y - era * 400;
    std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Example for 1970-01-01: y is 1969, era 4, yearOfEra 369, monthFromMarch 10, dayOfYear 306
    // and dayOfEra 135,080. Then 4 × 146,097 + 135,080 is 719,468, so the result is 0.
    return era * 146'097 + dayOfEra - 719'468;
}

std::optional<UtcTime> utcTime(const CivilDateTime& civil)
{
    if (civil.year < -kYearLimit || civil.year > kYearLimit)
        return std::nullopt;
    if (civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.day > daysInMonth(civil.year, civil.month))
        return std::nullopt;
    // Second 60 is rejected, so leap seconds never convert.
    if (civil.hour < 0 || civil.hour > 23 || civil.minute < 0 || civil.minute > 59 || civil.second < 0
        || civil.second > 59)
        return std::nullopt;
    std::int64_t days = daysFromCivil(civil.year, civil.month, civil.day);
    std::int64_t seconds = days * kSecondsPerDay + civil.hour * 3'600 + civil.minute * 60 + civil.second;
    return UtcTime(std::chrono::seconds(seconds));
}

// Civil-from-days, the inverse of daysFromCivil.
CivilDateTime civilDateTime(UtcTime time)
{
    std::int64_t seconds = time.time_since_epoch().count();
    std::int64_t days = floorDiv(seconds, kSecondsPerDay);
    // Floor division keeps secondOfDay in 0..86,399: -1 second gives day -1 and second 86,399,
    // that is 23:59:59.
    std::int64_t secondOfDay = seconds - days * kSecondsPerDay;

    std::int64_t z = days + 719'468;
    std::int64_t era = floorDiv(z, 146'097);
    std::int64_t dayOfEra = z - era * 146'097;
    // yearOfEra is 0..399, and the subtractions remove leap days so each 365-day block maps to one
    // year. Day 0 of an era is 1 March, so a month of 1 or 2 belongs to the next calendar year.
    std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;

    CivilDateTime civil;
    civil.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    civil.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    civil.year = yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<int>(secondOfDay / 3'600);
    civil.minute = static_cast<int>(secondOfDay % 3'600 / 60);
    civil.second = static_cast<int>(secondOfDay % 60);
    return civil;
}

std::string iso8601(UtcTime time)
{
    CivilDateTime civil = civilDateTime(time);
    std::string out;
    // Twenty characters fit "YYYY-MM-DDTHH:MM:SSZ" for four-digit years.
    out.reserve(20);
    appendPadded(out, civil.year, 4);
    out.push_back('-');
    appendPadded(out, civil.month, 2);
    out.push_back('-');
    appendPadded(out, civil.day, 2);
    out.push_back('T');
    appendPadded(out, civil.hour, 2);
    out.push_back(':');
    appendPadded(out, civil.minute, 2);
    out.push_back(':');
    appendPadded(out, civil.second, 2);
    out.push_back('Z');
    return out;
}

}
