/*
 * Tests ByteView bounds handling, FastExifDate parsing and the CivilTime round trip. The ByteView
 * cases fix that sub takes start and end offsets clamped to the window, that reads and copies
 * return nothing rather than going past an end or before 0, and that offsets inside a sub-view are
 * relative to it. The date cases pin exact epoch seconds for valid texts and rejection for
 * malformed or impossible ones.
 */
#include "MediaMeta/ByteView.hpp"
#include "MediaMeta/FastExifDate.hpp"
#include "MediaMeta/UtcTime.hpp"

#include <gtest/gtest.h>

namespace byte_view_tests {

using namespace tarnwick;

namespace {

const Bytes kTen = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(ByteViewTest, SubClampsToTheWindow)
{
    ByteView view(kTen);
    // A start of -5 clamps to 0 while the end of 3 stays, giving three bytes. An end before the
    // start gives an empty view, and a window wholly past the end sits at the buffer's end.
    ByteView head = view.sub(-5, 3);
    EXPECT_EQ(head.base(), 0);
    EXPECT_EQ(head.count(), 3);
    ByteView backwards = view.sub(8, 4);
    EXPECT_EQ(backwards.base(), 8);
    EXPECT_EQ(backwards.count(), 0);
    ByteView outside = view.sub(20, 30);
    EXPECT_EQ(outside.base(), 10);
    EXPECT_EQ(outside.count(), 0);

    // Offsets of a sub-view are its own, and it cannot see past its end even where the buffer goes on.
    ByteView middle = view.sub(2, 6);
    EXPECT_EQ(middle.u8(0), 2);
    EXPECT_EQ(middle.u32(0, false), 0x02030405u);
    // The middle view covers bytes 2..5, so four bytes from its offset 1 run past it even though
    // the buffer continues.
    EXPECT_EQ(middle.u32(1, false), std::nullopt);
    EXPECT_EQ(middle.sub(1, 100).count(), 3);
    // base is an absolute buffer offset: 2 + 1 is 3, and the end clamps to the middle view's end,
    // leaving three bytes.
    EXPECT_EQ(middle.sub(1, 100).base(), 3);
}

TEST(ByteViewTest, IntegerReadsStopAtTheEnd)
{
    ByteView view(kTen);
    EXPECT_EQ(view.u32(6, false), 0x06070809u);
    EXPECT_EQ(view.u32(6, true), 0x09080706u);
    // Offset 7 leaves only three bytes; negative and past-end offsets fail too.
    EXPECT_EQ(view.u32(7, true), std::nullopt);
    EXPECT_EQ(view.u32(-1, true), std::nullopt);
    EXPECT_EQ(view.u32(11, true), std::nullopt);
    EXPECT_EQ(view.u16(8, true), 0x0908);
    EXPECT_EQ(view.u16(9, true), std::nullopt);
    EXPECT_EQ(view.u64be(2), 0x0203040506070809u);
    EXPECT_EQ(view.u64be(3), std::nullopt);
    // An offset at the int64 limit must fail rather than wrap around.
    EXPECT_EQ(view.u64be(INT64_MAX), std::nullopt);
    EXPECT_EQ(ByteView().u8(0), std::nullopt);
}

TEST(ByteViewTest, MatchesAndCopy)
{
    ByteView view(kTen);
    const Bytes tail = {8, 9};
    EXPECT_TRUE(view.matches(8, tail));
    EXPECT_FALSE(view.matches(9, tail));
    EXPECT_FALSE(view.matches(7, tail));
    EXPECT_FALSE(view.matches(-1, tail));
    // An empty pattern matches at the end offset 10, but not one past it.
    EXPECT_TRUE(view.matches(10, {}));
    EXPECT_FALSE(view.matches(11, {}));

    EXPECT_EQ(view.copy(0, 0), Bytes{});
    // Negative lengths and starts fail, and a copy must fit wholly. A copy from a sub-view uses
    // that view's offsets, so offset 1 in the view starting at 4 begins at byte 5.
    EXPECT_EQ(view.copy(2, -1), std::nullopt);
    EXPECT_EQ(view.copy(-1, 2), std::nullopt);
    EXPECT_EQ(view.copy(8, 3), std::nullopt);
    EXPECT_EQ(view.sub(4, 8).copy(1, 3), (Bytes{5, 6, 7}));
}

// seconds is the expected count since 1970-01-01 UTC; nullopt means parse must fail.
struct DateCase {
    const char* name;
    std::string text;
    std::optional<std::int64_t> seconds;
};

// The trailing NUL, fraction and zone cases all expect the Plain value, so text after the seconds
// field is ignored and a zone does not shift the time.
const DateCase kDateCases[] = {
    {"LeapDay", "2024:02:29 23:59:59", 1'709'251'199},
    {"LeapDayCenturyDivisibleBy400", "2000:02:29 00:00:00", 951'782'400},
    {"NoLeapDay", "2023:02:29 12:00:00", std::nullopt},
    {"NoLeapDayCentury", "1900:02:29 12:00:00", std::nullopt},
    {"Plain", "2021:06:12 14:30:55", 1'623'508'255},
    {"TrailingNul", std::string("2021:06:12 14:30:55\0", 20), 1'623'508'255},
    {"SubSeconds", "2021:06:12 14:30:55.123", 1'623'508'255},
    {"Zone", "2021:06:12 14:30:55+02:00", 1'623'508'255},
    {"Short", "2021:06:12 14:30:5", std::nullopt},
    {"YearZero", "0000:01:01 00:00:00", std::nullopt},
    {"AllZero", "0000:00:00 00:00:00", std::nullopt},
    {"Month13", "2021:13:01 00:00:00", std::nullopt},
    {"June31", "2021:06:31 00:00:00", std::nullopt},
    {"Hour24", "2021:06:12 24:00:00", std::nullopt},
    {"Minute60", "2021:06:12 12:60:00", std::nullopt},
    {"LeapSecond", "2016:12:31 23:59:60", std::nullopt},
    {"Dashes", "2021-06-12 14:30:55", std::nullopt},
    {"SpaceInField", "2021:06:12 14: 0:55", std::nullopt},
    {"SignInField", "2021:+6:12 14:30:55", std::nullopt},
    {"FirstDay", "0001:01:01 00:00:00", -62'135'596'800},
    {"LastDay", "9999:12:31 23:59:59", 253'402'300'799},
    {"BeforeEpoch", "1969:12:31 23:59:59", -1},
};

class FastExifDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(FastExifDateTest, Parses)
{
    const DateCase& c = GetParam();
    auto date = FastExifDate::parse(c.text);
    ASSERT_EQ(date.has_value(), c.seconds.has_value());
    if (date) {
        EXPECT_EQ(date->time_since_epoch().count(), *c.seconds);
    }
}

// Each case name becomes the test name, so names must stay letters and digits.
INSTANTIATE_TEST_SUITE_P(Dates, FastExifDateTest, ::testing::ValuesIn(kDateCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CivilTimeTest, CivilFieldsRoundTripAcrossEras)
{
    // Every day from 1600 to 2400 in steps that hit month ends, leap days and both sides of the epoch.
    for (std::int64_t day = -135'000; day <= 160'000; day += 7) {
        // 3,723 seconds is 01:02:03, so the time-of-day split is checked along with the date.
        UtcTime time(std::chrono::seconds(day * 86'400 + 3'723));
        CivilDateTime civil = CivilTime::civilDateTime(time);
        EXPECT_EQ(CivilTime::daysFromCivil(civil.year, civil.month, civil.day), day);
        EXPECT_EQ(civil.hour * 3600 + civil.minute * 60 + civil.second, 3'723);
        // ASSERT stops the loop at the first failure instead of reporting every later day.
        ASSERT_EQ(CivilTime::utcTime(civil), time);
    }
    EXPECT_EQ(CivilTime::iso8601(UtcTime(std::chrono::seconds(1'623'508'255))), "2021-06-12T14:30:55Z");
    // One second before the epoch checks that floor division lands on the previous day.
    EXPECT_EQ(CivilTime::iso8601(UtcTime(std::chrono::seconds(-1))), "1969-12-31T23:59:59Z");
    EXPECT_EQ(CivilTime::iso8601(UtcTime(std::chrono::seconds(-62'135'596'800))), "0001-01-01T00:00:00Z");
}

}

}  // namespace byte_view_tests
