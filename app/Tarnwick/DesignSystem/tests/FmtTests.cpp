/*
 * Table-driven GoogleTest checks for each Fmt function. Each table is an array of named cases that
 * feeds one parameterised test, and caseName turns a case's name into the test's suffix. Names
 * must therefore be unique within a table and contain only letters, digits and underscores. Tests
 * that change locales hold a LocaleScope, whose destructor resets them when the test ends, even
 * after a failed expectation.
 */
#include "DesignSystem/Fmt.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace tarnwick;

namespace {

// Inputs for the non-finite branches of rate, timeLeft and clock.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The placeholder's em dash as UTF-8, which is what toStdString produces, so the comparison is
// byte for byte.
const char* const kDash = "\u2014";

struct IntCase {
    const char* name;
    int64_t input;
    const char* expected;
};

struct DoubleCase {
    const char* name;
    double input;
    const char* expected;
};

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Covers the 1000 boundaries, the precision switch at 100 and the cap at TB; int64 minimum stays
// in bytes because it is negative.
const IntCase kBytesCases[] = {
    {"Zero", 0, "0 bytes"},
    {"One", 1, "1 bytes"},
    {"JustBelowKilo", 999, "999 bytes"},
    {"Negative", -5, "-5 bytes"},
    {"Int64Min", std::numeric_limits<int64_t>::min(), "-9223372036854775808 bytes"},
    {"OneKilo", 1000, "1.0 KB"},
    {"KiloAndHalf", 1500, "1.5 KB"},
    {"RoundsUpToHundredWithDecimal", 99950, "100.0 KB"},
    {"HundredKilo", 100000, "100 KB"},
    {"StaysInKiloBelowThousand", 999999, "1000 KB"},
    {"MegaAndHalf", 1500000, "1.5 MB"},
    {"TwelveMega", 12345678, "12.3 MB"},
    {"TwoHundredFiftyGiga", 250000000000, "250 GB"},
    {"StopsAtTera", 1000000000000000000, "1000000 TB"},
    {"Int64Max", std::numeric_limits<int64_t>::max(), "9223372 TB"},
};

// An empty fixture; TestWithParam supplies GetParam.
class BytesTest : public testing::TestWithParam<IntCase> {};

TEST_P(BytesTest, Formats)
{
    EXPECT_EQ(Fmt::bytes(GetParam().input).toStdString(), GetParam().expected);
}

// The prefix makes test names such as Fmt/BytesTest.Formats/Zero.
INSTANTIATE_TEST_SUITE_P(Fmt, BytesTest, testing::ValuesIn(kBytesCases), caseName<IntCase>);

// 1049 and 1050 sit on either side of the 0.05 closeness rule; the card sizes are just under or
// over a whole decimal unit.
const IntCase kCapacityCases[] = {
    {"Bytes", 500, "500 bytes"},
    {"OneKilo", 1000, "1 KB"},
    {"CloseToWholeKilo", 1049, "1 KB"},
    {"NotCloseToWhole", 1050, "1.1 KB"},
    {"AboveTenRoundsHalfUp", 15950, "16 KB"},
    {"CardOf32", 31914983424, "32 GB"},
    {"CardOf64", 64000000000, "64 GB"},
    {"CardOf8", 8004000000, "8 GB"},
    {"GigaAndHalf", 1500000000, "1.5 GB"},
    {"TwoTera", 2000398934016, "2 TB"},
    {"StopsAtTera", 1000000000000000000, "1000000 TB"},
    {"Negative", -5, "-5 bytes"},
};

class CapacityTest : public testing::TestWithParam<IntCase> {};

TEST_P(CapacityTest, Formats)
{
    EXPECT_EQ(Fmt::capacity(GetParam().input).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fmt, CapacityTest, testing::ValuesIn(kCapacityCases), caseName<IntCase>);

// 9960000 checks that precision is chosen before rounding; 1 byte per second still prints rather
// than showing the dash.
const DoubleCase kRateCases[] = {
    {"Zero", 0, kDash},
    {"Negative", -1, kDash},
    {"NotANumber", kNaN, kDash},
    {"Infinite", kInf, kDash},
    {"RoundsToTenWithDecimal", 9960000, "10.0 MB/s"},
    {"Ten", 10000000, "10 MB/s"},
    {"TwoAndHalf", 2500000, "2.5 MB/s"},
    {"Tiny", 1, "0.0 MB/s"},
};

class RateTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(RateTest, Formats)
{
    EXPECT_EQ(Fmt::rate(GetParam().input).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fmt, RateTest, testing::ValuesIn(kRateCases), caseName<DoubleCase>);

// 3570 and 3540 sit on either side of the point where rounding reaches a full hour.
const DoubleCase kTimeLeftCases[] = {
    {"Zero", 0, "working out time left"},
    {"Negative", -30, "working out time left"},
    {"Infinite", kInf, "working out time left"},
    {"NotANumber", kNaN, "working out time left"},
    {"TooLargeForMinutes", 1e300, "working out time left"},
    {"UnderAMinute", 59.9, "less than a minute left"},
    {"OneMinute", 60, "about 1 min left"},
    {"HalfMinuteRoundsUp", 90, "about 2 min left"},
    {"FiftyNineAndHalfRoundsToHour", 3570, "about 1 h left"},
    {"Hour", 3600, "about 1 h left"},
    {"HourAndMinute", 3660, "about 1 h 1 min left"},
    {"HourAndHalf", 5400, "about 1 h 30 min left"},
    {"FiftyNineMinutes", 3540, "about 59 min left"},
};

class TimeLeftTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(TimeLeftTest, Formats)
{
    EXPECT_EQ(Fmt::timeLeft(GetParam().input).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fmt, TimeLeftTest, testing::ValuesIn(kTimeLeftCases), caseName<DoubleCase>);

// -0.0 passes the below-zero check, while -0.2 fails it though it would round to zero.
const DoubleCase kClockCases[] = {
    {"Zero", 0, "0:00"},
    {"NegativeZero", -0.0, "0:00"},
    {"NegativeOne", -1, kDash},
    {"SlightlyNegative", -0.2, kDash},
    {"Infinite", kInf, kDash},
    {"NotANumber", kNaN, kDash},
    {"TooLarge", 1e19, kDash},
    {"MinuteAndFive", 65, "1:05"},
    {"HalfRoundsUp", 59.5, "1:00"},
    {"LastBeforeHour", 3599, "59:59"},
    {"HalfRoundsToHour", 3599.5, "1:00:00"},
    {"Hour", 3600, "1:00:00"},
    {"TwelveHours", 43387, "12:03:07"},
};

class ClockTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(ClockTest, Formats)
{
    EXPECT_EQ(Fmt::clock(GetParam().input).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fmt, ClockTest, testing::ValuesIn(kClockCases), caseName<DoubleCase>);

// Restores the default locale and the C library's numeric locale after a test changes them.
class LocaleScope {
public:
    LocaleScope() = default;
    // Resets to fixed values, the system locale and "C.UTF-8", not to whatever was active before
    // the test.
    ~LocaleScope()
    {
        QLocale::setDefault(QLocale::system());
        std::setlocale(LC_ALL, "C.UTF-8");
    }
};

// The grouping separator comes from the Qt default locale: a comma in US English, a full stop in
// German.
TEST(FmtCount, FollowsTheDefaultLocale)
{
    LocaleScope scope;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Fmt::count(12345).toStdString(), "12,345");
    EXPECT_EQ(Fmt::count(-1234567).toStdString(), "-1,234,567");
    EXPECT_EQ(Fmt::count(999).toStdString(), "999");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Fmt::count(12345).toStdString(), "12.345");
}

// Decimal texts must keep a full stop even when both the Qt and C locales use a comma.
TEST(FmtLocale, DecimalTextsIgnoreTheLocale)
{
    LocaleScope scope;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // A comma-decimal C locale would leak into printf-style formatting.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    // When neither C locale is installed these still pass, but under the previous C locale rather
    // than a comma-decimal one.
    EXPECT_EQ(Fmt::bytes(1500).toStdString(), "1.5 KB");
    EXPECT_EQ(Fmt::bytes(1500000).toStdString(), "1.5 MB");
    EXPECT_EQ(Fmt::capacity(1500000000).toStdString(), "1.5 GB");
    EXPECT_EQ(Fmt::rate(2500000).toStdString(), "2.5 MB/s");
    // 1234567890123 bytes is about 1.23 TB, printed with one decimal.
    EXPECT_EQ(Fmt::bytes(1234567890123).toStdString(), "1.2 TB");
}

struct RelativeCase {
    const char* name;
    QDateTime date;
    const char* expected;
};

// A fixed instant in UTC, so results do not depend on when the tests run.
const QDateTime kNow(QDate(2026, 3, 15), QTime(12, 0, 0), QTimeZone::utc());

// FortyFiveDays is Jan 29 to Mar 15: 2 months overshoots to Mar 29, so 1 month; ThreeYears counts
// 36 months.
const RelativeCase kRelativeCases[] = {
    {"Now", kNow, "just now"},
    {"FiftyNineSeconds", kNow.addSecs(-59), "just now"},
    {"InTheFuture", kNow.addDays(3), "just now"},
    {"SixtySeconds", kNow.addSecs(-60), "1 minute ago"},
    {"FiveMinutes", kNow.addSecs(-5 * 60 - 30), "5 minutes ago"},
    {"NinetyMinutes", kNow.addSecs(-90 * 60), "1 hour ago"},
    {"ADayAndAHalf", kNow.addSecs(-36 * 3600), "1 day ago"},
    {"TwoDays", kNow.addDays(-2), "2 days ago"},
    {"TwelveDays", kNow.addDays(-12), "1 week ago"},
    {"FortyFiveDays", kNow.addDays(-45), "1 month ago"},
    {"ThreeYears", kNow.addYears(-3).addDays(-10), "3 years ago"},
    {"Invalid", QDateTime(), kDash},
};

class RelativeTest : public testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeTest, Describes)
{
    LocaleScope scope;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Fmt::relative(GetParam().date, kNow).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fmt, RelativeTest, testing::ValuesIn(kRelativeCases), caseName<RelativeCase>);

}
