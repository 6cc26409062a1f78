/*
 * Formats capture dates as fixed British English text for the results view: day and month
 * headings, list and detail stamps, a search string and ISO day keys. Every function reads the
 * date's UTC fields through components(). The month and weekday names come from one table built on
 * first use, so the output does not follow the system locale.
 */
#include "Model/ResultsCalendar.hpp"

#include "Model/ResultsQuery.hpp"

#include <QLocale>

#include <array>
#include <cinttypes>
#include <cstdio>

namespace tarnwick::ResultsCalendar {

namespace {

struct Names {
    std::array<std::string, 12> months;
    std::array<std::string, 12> shortMonths;
    std::array<std::string, 7> weekdays; // Sunday first
};

// Read once: formatting a date per find and keystroke must not build locale objects.
const Names& names()
{
    // The function-local static is built once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const Names names = [] {
        Names result;
        QLocale british(QLocale::English, QLocale::UnitedKingdom);
        for (int month = 1; month <= 12; ++month) {
            result.months[month - 1] = british.monthName(month, QLocale::LongFormat).toStdString();
            result.shortMonths[month - 1] = british.monthName(month, QLocale::ShortFormat).toStdString();
        }
        for (int day = 0; day < 7; ++day)
            result.weekdays[day] = british.dayName(day == 0 ? 7 : day, QLocale::LongFormat).toStdString();
        return result;
    }();
    return names;
}

std::string year(std::int64_t value)
{
    char buffer[32];
    // Zero-padded to four digits, so 987 prints as 0987; a wider year prints in full.
    std::snprintf(buffer, sizeof buffer, "%04" PRId64, value);
    return buffer;
}

std::string twoDigits(int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

std::string isoDay(const DateFields& fields)
{
    return year(fields.year) + "-" + twoDigits(fields.month) + "-" + twoDigits(fields.day);
}

}

DateFields components(Date date)
{
    return date.utcFields();
}

std::string dayTitle(Date date)
{
    DateFields f = components(date);
    // The weekday field indexes the Sunday-first table directly, and months use month - 1, so both
    // fields must be in range.
    return names().weekdays[f.weekday] + ", " + std::to_string(f.day) + " " + names().shortMonths[f.month - 1] + " "
        + year(f.year);
}

std::string monthTitle(Date date)
{
    DateFields f = components(date);
    return names().shortMonths[f.month - 1] + " " + year(f.year);
}

std::string taken(Date date)
{
    DateFields f = components(date);
    return std::to_string(f.day) + " " + names().shortMonths[f.month - 1] + " " + year(f.year) + ", "
        + twoDigits(f.hour) + ":" + twoDigits(f.minute);
}

std::string searchable(Date date)
{
    DateFields f = components(date);
    // Puts the weekday, both month spellings and the ISO day in one string, so a search for any of
    // these spellings finds the date.
    return names().weekdays[f.weekday] + " " + std::to_string(f.day) + " " + names().months[f.month - 1] + " "
        + names().shortMonths[f.month - 1] + " " + year(f.year) + " " + isoDay(f);
}

std::string listDate(Date date)
{
    DateFields f = components(date);
    return std::to_string(f.day) + " " + names().shortMonths[f.month - 1] + " " + year(f.year) + " "
        + twoDigits(f.hour) + ":" + twoDigits(f.minute);
}

std::string label(const MonthFilter& month)
{
    if (month.isUndated())
        return "No date";
    // A month outside 1...12 rolls over into the neighbouring years, as calendar arithmetic does.
    std::int64_t zeroBased = static_cast<std::int64_t>(month.month()) - 1;
    // Floor division: month 13 of 2020 gives a shift of 1 and index 0, "Jan 2021"; month 0 gives a
    // shift of -1 and index 11, "Dec 2019".
    std::int64_t yearShift = zeroBased >= 0 ? zeroBased / 12 : -((-zeroBased + 11) / 12);
    std::int64_t index = zeroBased - yearShift * 12;
    return names().shortMonths[static_cast<std::size_t>(index)] + " " + year(month.year() + yearShift);
}

std::string dayKey(const std::optional<Date>& date)
{
    if (!date)
        return "undated";
    // The ISO day, or "undated", is stable across renders and so serves as a section key.
    return isoDay(components(*date));
}

}
