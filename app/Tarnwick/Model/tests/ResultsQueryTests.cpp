/*
 * Checks the results list: the default pool rules, sidebar filters and search through
 * `ResultsQuery::apply`, and sidebar counts through `counts`. It also checks day sections through
 * `days`, the date texts of `ResultsCalendar`, and the order of `MonthFilter`. The fixture sets a
 * zone far east of UTC and a US English locale, so the tests can show that every day, month and
 * text is worked out in UTC and British style. The last test feeds one `ResultsQuery::Index` a
 * changing list and demands that each `derive` match what the free functions give.
 */
#include "Model/ResultsCalendar.hpp"
#include "Model/ResultsQuery.hpp"
#include "TestSupport.hpp"

#include <QLocale>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace results_query_tests {

using namespace tarnwick;

namespace {

// 2024-06-03 14:05:00 UTC, a Monday.
const Date kJune3 = Date::fromUnixSeconds(1'717'423'500);
const Date kMay31Late = Date::fromUnixSeconds(1'717'198'200); // 2024-05-31 23:30 UTC

// `timegm` reads the fields as UTC; times default to noon, so a bare date stays on its day in any
// zone.
Date utc(int year, int month, int day, int hour = 12, int minute = 0)
{
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    return Date::fromUnixSeconds(static_cast<double>(timegm(&fields)));
}

CarvedItem makeItem(std::int64_t index, CarvedType type = CarvedType::jpeg, std::optional<Date> date = std::nullopt,
                    std::optional<std::string> camera = std::nullopt)
{
    CarvedItem item;
    item.index = index;
    // The offset grows with the index and the length is fixed at 2,000,000, well above the
    // small-image threshold, so finds are in the pool unless a case changes them.
    item.candidate = CarvedCandidate{index * 100'000, 2'000'000, type, Confidence::intact, false};
    item.displayName = "IMG_" + std::to_string(index) + "." + std::string(rawValue(type));
    item.captureDate = date;
    item.cameraModel = std::move(camera);
    return item;
}

std::vector<std::int64_t> indexes(const std::vector<const CarvedItem*>& items)
{
    std::vector<std::int64_t> result;
    for (const CarvedItem* item : items)
        result.push_back(item->index);
    return result;
}

// Far east of UTC, so that local days differ from UTC days for most of the day.
class ResultsQueryTest : public ::testing::Test {
protected:
    // The locale is fixed so number grouping, as in "1,234 files", does not depend on the machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

private:
    test::ScopedTimeZone m_zone {"Pacific/Kiritimati"};
};

struct PoolCase {
    const char* name;
    std::function<void(CarvedItem&)> item;
    std::function<void(ResultsFilters&)> filters;
    bool inPool;
};

const PoolCase kPoolCases[] = {
    {"ImageOfExactlyTenKiB", [](CarvedItem& i) { i.candidate.length = 10'240; }, [](ResultsFilters&) {}, true},
    {"ImageJustUnderTenKiB", [](CarvedItem& i) { i.candidate.length = 10'239; }, [](ResultsFilters&) {}, false},
    {"SmallImageShownBySwitch", [](CarvedItem& i) { i.candidate.length = 10'239; },
     [](ResultsFilters& f) { f.showSmallImages = true; }, true},
    {"NarrowImage", [](CarvedItem& i) { i.pixelWidth = 4000; i.pixelHeight = 300; }, [](ResultsFilters&) {}, false},
    {"SquareAtLimit", [](CarvedItem& i) { i.pixelWidth = 320; i.pixelHeight = 320; }, [](ResultsFilters&) {}, true},
    {"OnlyWidthKnown", [](CarvedItem& i) { i.pixelWidth = 10; }, [](ResultsFilters&) {}, true},
    {"TinyMovieIsNeverSmall",
     [](CarvedItem& i) { i.candidate.type = CarvedType::mov; i.candidate.length = 2'000; i.pixelWidth = 16; i.pixelHeight = 16; },
     [](ResultsFilters&) {}, true},
    {"DuplicateHidden", [](CarvedItem& i) { i.isDuplicate = true; }, [](ResultsFilters&) {}, false},
    {"DuplicateShown", [](CarvedItem& i) { i.isDuplicate = true; },
     [](ResultsFilters& f) { f.hideDuplicates = false; }, true},
    {"UnreadableNeverShown", [](CarvedItem& i) { i.candidate.confidence = Confidence::unreadable; },
     [](ResultsFilters& f) { f.hideDuplicates = false; f.showSmallImages = true; }, false},
    {"PartialShown", [](CarvedItem& i) { i.candidate.confidence = Confidence::partial; }, [](ResultsFilters&) {}, true},
};

class ResultsPoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(ResultsPoolTest, KeepsOrDropsFromThePool)
{
    const PoolCase& c = GetParam();
    std::vector<CarvedItem> items{makeItem(1)};
    c.item(items[0]);
    ResultsFilters filters;
    c.filters(filters);
    // With no sidebar filter set, `apply` keeps exactly the pool that `base` gives.
    EXPECT_EQ(ResultsQuery::base(items, filters).size(), c.inPool ? 1u : 0u);
    EXPECT_EQ(ResultsQuery::apply(items, filters).size(), c.inPool ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Pool, ResultsPoolTest, ::testing::ValuesIn(kPoolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResultsQueryTest, EmptyListGivesEmptyResults)
{
    std::vector<CarvedItem> none;
    ResultsFilters filters;
    EXPECT_TRUE(ResultsQuery::base(none, filters).empty());
    EXPECT_TRUE(ResultsQuery::apply(none, filters).empty());
    EXPECT_TRUE(ResultsQuery::days(none).empty());
    SidebarCounts counts = ResultsQuery::counts(none);
    SidebarCounts expected;
    // Counts always hold an entry for "all", even when it is 0.
    expected.show[ShowFilter::all] = 0;
    EXPECT_EQ(counts, expected);
}

TEST_F(ResultsQueryTest, SidebarFiltersFollowTheUtcCalendar)
{
    // Items 1 and 4 lie just either side of a UTC month end; in the local zone both fall a day
    // later, so the month filters show UTC is used.
    std::vector<CarvedItem> items{
        makeItem(1, CarvedType::jpeg, kMay31Late, "Canon EOS R5"),
        makeItem(2, CarvedType::cr3, kJune3, "Canon EOS R5"),
        makeItem(3, CarvedType::mp4, std::nullopt, ""),
        makeItem(4, CarvedType::nef, utc(2024, 6, 1, 0, 30), std::nullopt),
        makeItem(5, CarvedType::heic, kJune3, "iPhone"),
    };
    items[4].candidate.confidence = Confidence::partial;

    struct Case {
        const char* what;
        std::function<void(ResultsFilters&)> set;
        std::vector<std::int64_t> visible;
    };
    const Case cases[] = {
        {"nothing", [](ResultsFilters&) {}, {1, 2, 3, 4, 5}},
        {"photos", [](ResultsFilters& f) { f.show = ShowFilter::photos; }, {1, 5}},
        {"raw", [](ResultsFilters& f) { f.show = ShowFilter::raw; }, {2, 4}},
        {"videos", [](ResultsFilters& f) { f.show = ShowFilter::videos; }, {3}},
        {"partial", [](ResultsFilters& f) { f.quality = Confidence::partial; }, {5}},
        {"May", [](ResultsFilters& f) { f.month = MonthFilter::month(2024, 5); }, {1}},
        {"June", [](ResultsFilters& f) { f.month = MonthFilter::month(2024, 6); }, {2, 4, 5}},
        {"undated", [](ResultsFilters& f) { f.month = MonthFilter::undated(); }, {3}},
        {"unknown camera", [](ResultsFilters& f) { f.camera = "Unknown camera"; }, {3, 4}},
        {"camera and group", [](ResultsFilters& f) { f.camera = "Canon EOS R5"; f.show = ShowFilter::raw; }, {2}},
    };
    for (const Case& c : cases) {
        ResultsFilters filters;
        c.set(filters);
        EXPECT_EQ(indexes(ResultsQuery::apply(items, filters)), c.visible) << c.what;
    }
}

TEST_F(ResultsQueryTest, SearchMatchesNameCameraAndDateWords)
{
    std::vector<CarvedItem> items{
        makeItem(1, CarvedType::jpeg, kJune3, "Canon EOS R5"),
        makeItem(2, CarvedType::jpeg, utc(2023, 3, 9), "NIKON Z 6"),
        makeItem(3, CarvedType::jpeg, std::nullopt, std::nullopt),
    };
    items[2].displayName = "Cafe\u0301 terrace.jpeg"; // decomposed é

    struct Case {
        const char* search;
        std::vector<std::int64_t> visible;
    };
    const Case cases[] = {
        {"june", {1}},
        {"jun 2024", {1}},
        {"2024-06-03", {1}},
        {"MONDAY", {1}},
        {" \tCANON\u00A0 ", {1}},
        {"   ", {1, 2, 3}},
        {"unknown", {}},
        {"img_", {1, 2}},
        {"café", {3}},
        {"cafe", {}},
        {"march", {2}},
    };
    for (const Case& c : cases) {
        ResultsFilters filters;
        filters.search = c.search;
        EXPECT_EQ(indexes(ResultsQuery::apply(items, filters)), c.visible) << c.search;
    }

    // A renamed find is searched under its new name, not a remembered one.
    items[0].displayName = "renamed.jpeg";
    ResultsFilters filters;
    filters.search = "renamed";
    EXPECT_EQ(indexes(ResultsQuery::apply(items, filters)), std::vector<std::int64_t>{1});
}

TEST_F(ResultsQueryTest, CountsGroupsMonthsAndCameras)
{
    std::vector<CarvedItem> items;
    std::int64_t index = 0;
    auto add = [&](int count, std::optional<Date> date, std::optional<std::string> camera, CarvedType type) {
        for (int i = 0; i < count; ++i)
            items.push_back(makeItem(++index, type, date, camera));
    };
    add(9, utc(2023, 3, 1), "Nine", CarvedType::jpeg);
    add(5, utc(2024, 6, 2), "alpha", CarvedType::jpeg);
    add(5, utc(2024, 1, 20), "Zeta", CarvedType::cr2);
    // Undated, cameraless finds fill both the undated month and the unknown camera.
    add(10, std::nullopt, std::nullopt, CarvedType::jpeg);
    add(2, std::nullopt, "", CarvedType::jpeg);
    items[0].candidate.confidence = Confidence::partial;
    items[1].candidate.confidence = Confidence::unreadable;

    SidebarCounts counts = ResultsQuery::counts(items);
    // `counts` is given the raw list here, so the unreadable find is still in "all". Groups with
    // nothing in them, such as videos, are left out of the map.
    EXPECT_EQ(counts.show, (std::map<ShowFilter, std::int64_t>{{ShowFilter::all, 31}, {ShowFilter::photos, 26},
                                                               {ShowFilter::raw, 5}}));
    // 31 finds, one partial and one unreadable, give 29 intact.
    EXPECT_EQ(counts.intact, 29);
    EXPECT_EQ(counts.partial, 1);
    // Months run newest first, with undated last.
    std::vector<std::pair<MonthFilter, std::int64_t>> months{{MonthFilter::month(2024, 6), 5},
                                                             {MonthFilter::month(2024, 1), 5},
                                                             {MonthFilter::month(2023, 3), 9},
                                                             {MonthFilter::undated(), 12}};
    EXPECT_EQ(counts.months, months);
    std::vector<std::pair<std::string, std::int64_t>> cameras{
        {"Nine", 9}, {"Zeta", 5}, {"alpha", 5}, {"Unknown camera", 12}};
    EXPECT_EQ(counts.cameras, cameras);
}

TEST_F(ResultsQueryTest, DaySectionsAreUtcDaysNewestFirst)
{
    std::vector<CarvedItem> items{
        makeItem(1, CarvedType::jpeg, std::nullopt),
        makeItem(2, CarvedType::jpeg, kJune3, "M"),
        makeItem(3, CarvedType::jpeg, kMay31Late),
        makeItem(4, CarvedType::jpeg, utc(2024, 6, 3, 9)),
        makeItem(5, CarvedType::jpeg, kJune3),
        makeItem(6, CarvedType::jpeg, std::nullopt),
        makeItem(7, CarvedType::jpeg, utc(2024, 6, 1, 0, 30)),
    };
    auto sections = ResultsQuery::days(items);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].id, "2024-06-03");
    EXPECT_EQ(sections[0].date, utc(2024, 6, 3, 0));
    // Within a day, finds run by time, earliest first, and finds with the same time keep their
    // list order. The section's date is UTC midnight.
    EXPECT_EQ(indexes(sections[0].items), (std::vector<std::int64_t>{4, 2, 5}));
    EXPECT_EQ(sections[1].id, "2024-06-01");
    EXPECT_EQ(sections[2].id, "2024-05-31");
    EXPECT_EQ(indexes(sections[2].items), std::vector<std::int64_t>{3});
    // The undated section comes last, keeps list order and has no date.
    EXPECT_EQ(sections[3].id, "undated");
    EXPECT_FALSE(sections[3].date.has_value());
    EXPECT_EQ(indexes(sections[3].items), (std::vector<std::int64_t>{1, 6}));
}

TEST_F(ResultsQueryTest, DaySubtitles)
{
    std::vector<CarvedItem> items;
    auto section = [&](int count, const std::vector<std::optional<std::string>>& cameras) {
        items.clear();
        for (int i = 0; i < count; ++i)
            items.push_back(makeItem(i + 1, CarvedType::jpeg, kJune3, cameras[i % cameras.size()]));
        return ResultsQuery::days(items).at(0).subtitle();
    };
    EXPECT_EQ(section(1, {"EOS R5"}), "1 file \u00B7 EOS R5");
    EXPECT_EQ(section(3, {std::nullopt}), "3 files");
    // Two of every seven cameras in the cycle are M, so M leads the 14 finds, and A and B are the
    // 2 others.
    EXPECT_EQ(section(14, {"M", "M", "M", "M", "A", "B", "M"}), "14 files \u00B7 M and 2 more");
    EXPECT_EQ(section(1234, {std::nullopt}), "1,234 files");
    // An empty camera name is still shown after the separator, while a missing one leaves no
    // separator.
    EXPECT_EQ(section(2, {""}), "2 files \u00B7 ");
}

TEST_F(ResultsQueryTest, CalendarTextsAreBritishAndUtc)
{
    EXPECT_EQ(ResultsCalendar::dayTitle(kJune3), "Monday, 3 Jun 2024");
    EXPECT_EQ(ResultsCalendar::monthTitle(kJune3), "Jun 2024");
    EXPECT_EQ(ResultsCalendar::taken(kJune3), "3 Jun 2024, 14:05");
    EXPECT_EQ(ResultsCalendar::searchable(kJune3), "Monday 3 June Jun 2024 2024-06-03");
    EXPECT_EQ(ResultsCalendar::listDate(kJune3), "3 Jun 2024 14:05");
    EXPECT_EQ(ResultsCalendar::dayTitle(kMay31Late), "Friday, 31 May 2024");
    EXPECT_EQ(ResultsCalendar::dayKey(kMay31Late), "2024-05-31");
    EXPECT_EQ(ResultsCalendar::dayKey(std::nullopt), "undated");
    EXPECT_EQ(ResultsCalendar::label(MonthFilter::undated()), "No date");
    EXPECT_EQ(ResultsCalendar::label(MonthFilter::month(2024, 6)), "Jun 2024");
    // A thirteenth month rolls over into January of the next year.
    EXPECT_EQ(ResultsCalendar::label(MonthFilter::month(2024, 13)), "Jan 2025");
    // Times before the epoch fall on the UTC day before it.
    EXPECT_EQ(ResultsCalendar::dayKey(Date::fromUnixSeconds(-1)), "1969-12-31");
}

TEST(MonthFilterTest, OrdersNewestFirstAndUndatedLast)
{
    auto undated = MonthFilter::undated();
    EXPECT_FALSE(undated < undated);
    EXPECT_TRUE(MonthFilter::month(1990, 1) < undated);
    // Newer months sort first, and every month sorts before undated; a month is never before
    // itself.
    EXPECT_TRUE(MonthFilter::month(2024, 1) < MonthFilter::month(2023, 12));
    EXPECT_TRUE(MonthFilter::month(2024, 6) < MonthFilter::month(2024, 5));
    EXPECT_FALSE(MonthFilter::month(2024, 6) < MonthFilter::month(2024, 6));
    EXPECT_EQ(fromRawValue<ShowFilter>("raw"), ShowFilter::raw);
    // Raw values are matched case-sensitively.
    EXPECT_FALSE(fromRawValue<ShowFilter>("Raw").has_value());
}

}

namespace {

// The whole of what a results screen shows, so one comparison covers the list, the counts and the
// day sections.
struct Shown {
    std::vector<std::int64_t> visible;
    SidebarCounts counts;
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> days;
    bool operator==(const Shown&) const = default;
};

// Lets gtest print a short summary instead of dumping the whole structure when a comparison fails.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.visible.size() << " visible in " << shown.days.size() << " days";
}

Shown byFreeFunctions(const std::vector<CarvedItem>& items, const ResultsFilters& filters)
{
    Shown shown;
    auto visible = ResultsQuery::apply(items, filters);
    shown.visible = indexes(visible);
    // Sidebar counts are taken over the pool from `base`, not over the visible finds, so they do
    // not shrink with the sidebar's own filters.
    shown.counts = ResultsQuery::counts(ResultsQuery::base(items, filters));
    for (const DaySection& day : ResultsQuery::days(visible))
        shown.days.emplace_back(day.id, indexes(day.items));
    return shown;
}

Shown byIndex(ResultsQuery::Index& index, const std::vector<CarvedItem>& items, const ResultsFilters& filters,
              ResultsQuery::Derivation& into)
{
    // The same `Index` and `Derivation` are reused between calls, so state left from earlier calls
    // must never leak into later results.
    index.derive(items, filters, true, into);
    Shown shown;
    shown.visible = indexes(into.visible);
    shown.counts = into.counts;
    for (const DaySection& day : into.days)
        shown.days.emplace_back(day.id, indexes(day.items));
    // `baseCount` must agree with the "all" count of the same derivation.
    EXPECT_EQ(into.baseCount, static_cast<std::size_t>(into.counts.show.at(ShowFilter::all)));
    return shown;
}

// Finds of every kind over a few days and cameras, with names that fold outside ASCII.
std::vector<CarvedItem> mixedFinds(std::int64_t firstIndex, int count, std::uint32_t seed)
{
    const CarvedType types[] = {CarvedType::jpeg, CarvedType::png, CarvedType::heic, CarvedType::cr3,
                                CarvedType::nef, CarvedType::mp4, CarvedType::mov, CarvedType::tiff};
    const std::optional<std::string> cameras[] = {"Canon EOS R5", "NIKON D850", std::nullopt, "", "Ünïcode Cam"};
    std::vector<CarvedItem> items;
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t bound) {
        state = state * 1'664'525u + 1'013'904'223u;
        return (state >> 8) % bound;
    };
    for (int i = 0; i < count; ++i) {
        std::optional<Date> date;
        if (next(6) != 0)
            date = utc(2024, 5 + static_cast<int>(next(2)), 1 + static_cast<int>(next(4)), static_cast<int>(next(24)));
        CarvedItem item = makeItem(firstIndex + i, types[next(8)], date, cameras[next(5)]);
        item.candidate.confidence = static_cast<Confidence>(next(3));
        item.isDuplicate = next(5) == 0;
        if (next(7) == 0)
            item.candidate.length = 5'000;
        if (next(9) == 0)
            item.displayName = "Éte\u0301 " + std::to_string(i) + ".JPG";
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<ResultsFilters> filterVariety()
{
    std::vector<std::function<void(ResultsFilters&)>> changes = {
        [](ResultsFilters&) {},
        [](ResultsFilters& f) { f.show = ShowFilter::raw; },
        [](ResultsFilters& f) { f.show = ShowFilter::videos; f.hideDuplicates = false; },
        [](ResultsFilters& f) { f.quality = Confidence::partial; f.showSmallImages = true; },
        [](ResultsFilters& f) { f.month = MonthFilter::month(2024, 6); },
        [](ResultsFilters& f) { f.month = MonthFilter::undated(); },
        [](ResultsFilters& f) { f.month = MonthFilter::month(1999, 1); },
        [](ResultsFilters& f) { f.camera = "Unknown camera"; },
        [](ResultsFilters& f) { f.camera = "Canon EOS R5"; f.show = ShowFilter::photos; },
        [](ResultsFilters& f) { f.camera = "Nobody's"; },
        [](ResultsFilters& f) { f.search = " canon "; },
        [](ResultsFilters& f) { f.search = "ÉTÉ"; },
        [](ResultsFilters& f) { f.search = "ünï"; },
        [](ResultsFilters& f) { f.search = "june 2024"; f.hideDuplicates = false; },
        [](ResultsFilters& f) { f.search = "2024-05-0"; },
    };
    std::vector<ResultsFilters> variety;
    for (const auto& change : changes) {
        ResultsFilters filters;
        change(filters);
        variety.push_back(filters);
    }
    return variety;
}

}

TEST_F(ResultsQueryTest, IndexDerivesWhatTheFreeFunctionsGiveThroughChanges)
{
    ResultsQuery::Index index;
    ResultsQuery::Derivation derivation;
    std::vector<CarvedItem> items;
    auto expectSame = [&](const char* step) {
        for (const ResultsFilters& filters : filterVariety())
            EXPECT_EQ(byIndex(index, items, filters, derivation), byFreeFunctions(items, filters))
                << step << ", search \"" << filters.search << "\"";
    };

    expectSame("empty");
    items = mixedFinds(1, 300, 7);
    // 300 finds, then 40 appended, must each give the same results as the free functions.
    expectSame("first batch");
    auto more = mixedFinds(301, 40, 8);
    items.insert(items.end(), more.begin(), more.end());
    expectSame("appended");

    // What a tile load changes: date, camera, name, size and quality, reported one find at a time.
    for (std::size_t position : {0ul, 17ul, 150ul, 339ul}) {
        CarvedItem& item = items[position];
        // Flips between dated and undated, so finds move between day sections and months.
        item.captureDate = item.captureDate ? std::nullopt : std::optional<Date>(utc(2023, 12, 31, 23, 59));
        item.cameraModel = "Renamed Cam";
        item.displayName = "fresh_" + std::to_string(position) + ".jpeg";
        item.pixelWidth = 100;
        item.pixelHeight = 100;
        item.candidate.confidence = Confidence::intact;
        index.changed(position);
    }
    expectSame("changed in place");
    for (std::size_t position = 0; position < items.size(); position += 3) {
        items[position].isDuplicate = !items[position].isDuplicate;
        index.changed(position);
    }
    expectSame("many marked as copies");

    // A new list of the same length is given with no `changed` call, yet the results must still
    // match.
    items = mixedFinds(1, 340, 9);
    expectSame("replaced by a list of the same length");
    items.resize(120);
    expectSame("shrunk");
    for (CarvedItem& item : items)
        item.cameraModel = "One";
    // After a whole-list change, `reset` is the only notice the index gets before it must match
    // again.
    index.reset();
    expectSame("reset");
    items.clear();
    expectSame("emptied");
}

}  // namespace results_query_tests
