#pragma once

#include "Model/Date.hpp"

#include <optional>
#include <string>

namespace tarnwick {

struct MonthFilter;

/// Days, months and times of the results screens: always the UTC Gregorian calendar with British English
/// month and weekday names, whatever the user's own zone and locale. The names are read from the locale
/// data once; every function is safe on any thread.
namespace ResultsCalendar {

/// The calendar: Gregorian fields of a date in UTC.
DateFields components(Date date);

/// "Monday, 3 Jun 2024": titles of day sections.
std::string dayTitle(Date date);
/// "Jun 2024": month rows of the sidebar.
std::string monthTitle(Date date);
/// "3 Jun 2024, 14:05": the capture time of one find.
std::string taken(Date date);
/// "Monday 3 June Jun 2024 2024-06-03": what a search can match of a date.
std::string searchable(Date date);
/// "3 Jun 2024 14:05": the date column of the results table.
std::string listDate(Date date);

/// "Jun 2024", or "No date" for undated finds.
std::string label(const MonthFilter& month);
/// "2024-06-03", or "undated" without a date.
std::string dayKey(const std::optional<Date>& date);

}

}
