/*
 * Formats sizes, rates, durations, counts and dates as short English texts. Byte sizes go through
 * scaleDecimal, which divides by 1000 until the value is below 1000 or the unit is TB. They then
 * go through fixed, which uses std::to_chars so the decimal separator is a full stop under any
 * process locale, and withUnit, which appends the unit name. Durations are rounded to whole
 * seconds or minutes and refused when the rounded value cannot become an int64_t. relative
 * compares calendar fields of both dates in local time.
 */
#include "DesignSystem/Fmt.hpp"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>

namespace tarnwick::Fmt {

namespace {

// Functions rather than globals, so that formatting is safe during static initialisation too.
QString placeholder()
{
    // The em dash stands in wherever a value cannot be formatted; fixed also returns it when
    // to_chars fails.
    return QStringLiteral("\u2014");
}

QString noEstimate()
{
    // Shared by timeLeft's non-positive, non-finite and too-large cases.
    return QStringLiteral("working out time left");
}

// Indexed by Scaled::unit; kLargestUnit is the index of "TB", so scaling never runs past the
// array.
const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
constexpr int kLargestUnit = 4;

// Doubles at or beyond 2^63 do not convert to int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

// Fixed notation with a full stop whatever the process locale, rounding as C formatting does.
QString fixed(double value, int precision)
{
    // Room for the 309 integer digits of the largest double plus sign, point and the single
    // decimal that callers here ask for.
    std::array<char, 400> buffer {};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                precision);
    // to_chars reports value_too_large when the buffer is too short; nothing usable was written
    // then.
    if (result.ec != std::errc())
        return placeholder();
    // to_chars writes no terminator, so the length comes from result.ptr.
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString withUnit(const QString& number, int unit)
{
    return number + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

// A value expressed in the unit kUnits[unit].
struct Scaled {
    double value;
    int unit;
};

// Divides by 1000 into KB, MB, GB and TB; counts below 1000 stay in bytes.
Scaled scaleDecimal(int64_t n)
{
    // Negative counts, int64 minimum included, also stay in bytes unscaled.
    if (n < 1000)
        return {static_cast<double>(n), 0};
    Scaled scaled {static_cast<double>(n) / 1000.0, 1};
    // Stops at TB, so 1e18 bytes becomes 1000000 TB; 1500000 bytes goes 1500.0 KB, then 1.5 MB.
    while (scaled.value >= 1000.0 && scaled.unit < kLargestUnit) {
        scaled.value /= 1000.0;
        ++scaled.unit;
    }
    return scaled;
}

// Appends "s" for every count but 1, zero included, and always ends with " ago" because only
// relative uses it.
QString plural(int64_t n, const char* unit)
{
    QString text = QString::number(n) + QLatin1Char(' ') + QLatin1String(unit);
    if (n != 1)
        text += QLatin1Char('s');
    return text + QStringLiteral(" ago");
}

// Pads to two characters: 5 becomes "05".
QString twoDigits(int64_t n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

}

QString bytes(int64_t n)
{
    // Below 1000 the integer is printed as is, so 1 gives "1 bytes".
    if (n < 1000)
        return QString::number(n) + QStringLiteral(" bytes");
    Scaled scaled = scaleDecimal(n);
    // Precision is chosen from the unrounded value: 99.95 KB keeps one decimal and prints "100.0
    // KB", while 999999 bytes stays at 999.999 KB and prints "1000 KB".
    return withUnit(fixed(scaled.value, scaled.value >= 100.0 ? 0 : 1), scaled.unit);
}

QString capacity(int64_t n)
{
    // Below 1000 the unit stays bytes and the value is already whole, so the first branch prints
    // it: 500 gives "500 bytes".
    Scaled scaled = scaleDecimal(n);
    double rounded = std::round(scaled.value); // Halves away from zero.
    // From 10 up the value is always whole; below 10 only within 0.05 of a whole: 1049 bytes gives
    // "1 KB", 1050 gives "1.1 KB", 31914983424 gives "32 GB".
    if (scaled.value >= 10.0 || std::fabs(scaled.value - rounded) < 0.05)
        return withUnit(fixed(rounded, 0), scaled.unit);
    return withUnit(fixed(scaled.value, 1), scaled.unit);
}

QString rate(double bytesPerSecond)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also gets
    // the placeholder.
    if (!(bytesPerSecond > 0.0) || !std::isfinite(bytesPerSecond))
        return placeholder();
    double megabytes = bytesPerSecond / 1000000.0;
    // As in bytes, precision is chosen before rounding: 9960000 gives "10.0 MB/s".
    return fixed(megabytes, megabytes >= 10.0 ? 0 : 1) + QStringLiteral(" MB/s");
}

QString timeLeft(double seconds)
{
    if (!std::isfinite(seconds) || !(seconds > 0.0))
        return noEstimate();
    if (seconds < 60.0)
        return QStringLiteral("less than a minute left");
    // Nearest minute, halves away from zero: 90 s gives 2 min, 3570 s gives 60 min and so "about 1
    // h left".
    double roundedMinutes = std::round(seconds / 60.0);
    // Converting a double at or above 2^63 to int64_t is undefined, so 1e300 seconds ends here.
    if (roundedMinutes >= kInt64Limit)
        return noEstimate();
    auto minutes = static_cast<int64_t>(roundedMinutes);
    if (minutes <= 59)
        return QStringLiteral("about %1 min left").arg(minutes);
    // 5400 s is 90 minutes, giving 1 h and a remainder of 30 min.
    int64_t hours = minutes / 60;
    int64_t rest = minutes % 60;
    if (rest != 0)
        return QStringLiteral("about %1 h %2 min left").arg(hours).arg(rest);
    return QStringLiteral("about %1 h left").arg(hours);
}

QString clock(double seconds)
{
    // -0 is not below zero, so it shows as 0:00.
    if (!std::isfinite(seconds) || seconds < 0.0)
        return placeholder();
    // Halves round up: 59.5 gives "1:00", 3599.5 gives 3600 and the hour form.
    double rounded = std::round(seconds);
    if (rounded >= kInt64Limit)
        return placeholder();
    auto total = static_cast<int64_t>(rounded);
    // Minutes are unpadded below an hour (65 gives "1:05"); above it 43387 gives "12:03:07".
    if (total < 3600)
        return QString::number(total / 60) + QLatin1Char(':') + twoDigits(total % 60);
    return QString::number(total / 3600) + QLatin1Char(':') + twoDigits((total / 60) % 60) + QLatin1Char(':')
        + twoDigits(total % 60);
}

QString count(int64_t n)
{
    // A default-constructed QLocale is the one last set with QLocale::setDefault, else the
    // system's.
    return QLocale().toString(static_cast<qlonglong>(n));
}

QString relative(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid())
        return placeholder();
    // secsTo is negative for a future date, so any date after now also reads "just now".
    if (date.secsTo(now) < 60)
        return QStringLiteral("just now");

    // Calendar differences in the user's time zone, naming the largest unit that is not zero.
    QDateTime from = date.toLocalTime();
    QDateTime to = now.toLocalTime();
    // Month count from the year and month fields, corrected when adding it overshoots: Jan 31 to
    // Mar 1 counts 2, but Jan 31 plus 2 months is Mar 31, so it becomes 1.
    int64_t months = int64_t(to.date().year() - from.date().year()) * 12 + (to.date().month() - from.date().month());
    if (from.addMonths(static_cast<int>(months)) > to)
        --months;
    // 46 months gives "3 years ago".
    if (months >= 12)
        return plural(months / 12, "year");
    if (months >= 1)
        return plural(months, "month");

    // Advancing by whole months leaves only the remainder for days, hours and minutes.
    QDateTime anchor = from.addMonths(static_cast<int>(months));
    int64_t days = anchor.date().daysTo(to.date());
    // Days are counted by date and reduced when the anchor's time of day is later: 23:00 to 01:00
    // the next day counts 1, then 0.
    if (anchor.addDays(days) > to)
        --days;
    // 12 days gives "1 week ago".
    if (days >= 7)
        return plural(days / 7, "week");
    if (days >= 1)
        return plural(days, "day");

    // Seconds left after whole days: 90 minutes gives "1 hour ago", 5 min 30 s gives "5 minutes
    // ago".
    int64_t seconds = anchor.addDays(days).secsTo(to);
    if (seconds >= 3600)
        return plural(seconds / 3600, "hour");
    return plural(seconds / 60, "minute");
}

}
