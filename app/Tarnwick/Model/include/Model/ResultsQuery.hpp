#pragma once

#include "CarveKit/CarvedType.hpp"
#include "Model/CarvedItem.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

/// The type groups a user can pick in the sidebar.
enum class ShowFilter : std::uint8_t { all, photos, raw, videos };

inline constexpr std::array<ShowFilter, 4> kAllShowFilters = {ShowFilter::all, ShowFilter::photos, ShowFilter::raw,
                                                              ShowFilter::videos};

/// "all", "photos", "raw", "videos"; also the filter's identifier.
std::string_view rawValue(ShowFilter filter);
template <> std::optional<ShowFilter> fromRawValue<ShowFilter>(std::string_view raw);
/// True when the filter covers finds of this type.
bool covers(ShowFilter filter, CarvedType type);

/// A calendar month of the UTC calendar, or the finds without a date. Ordered newest first, undated last.
struct MonthFilter {
    static MonthFilter month(std::int64_t year, int month) { return MonthFilter(false, year, month); }
    static MonthFilter undated() { return MonthFilter(true, 0, 0); }

    bool isUndated() const { return m_undated; }
    std::int64_t year() const { return m_year; }
    int month() const { return m_month; }

    bool operator==(const MonthFilter&) const = default;
    bool operator<(const MonthFilter& other) const;

private:
    MonthFilter(bool undated, std::int64_t year, int month) : m_undated(undated), m_year(year), m_month(month) { }

    bool m_undated;
    std::int64_t m_year;
    int m_month;
};

/// The results screen's filter state; a new value shows everything but duplicates and small images.
struct ResultsFilters {
    ShowFilter show = ShowFilter::all;
    std::optional<Confidence> quality;
    std::optional<MonthFilter> month;
    std::optional<std::string> camera;
    std::string search;
    bool hideDuplicates = true;
    bool showSmallImages = false;

    bool operator==(const ResultsFilters&) const = default;
};

/// The numbers of the results sidebar.
struct SidebarCounts {
    /// `all` always; a group only when it has finds.
    std::map<ShowFilter, std::int64_t> show;
    std::int64_t intact = 0;
    std::int64_t partial = 0;
    /// Newest month first, undated last.
    std::vector<std::pair<MonthFilter, std::int64_t>> months;
    /// Real cameras by number of finds, then name; "Unknown camera" last.
    std::vector<std::pair<std::string, std::int64_t>> cameras;

    bool operator==(const SidebarCounts&) const = default;
};

/// One day of the results grid. The items point into the list the query was given.
struct DaySection {
    /// "2024-06-03", or "undated".
    std::string id;
    /// Midnight UTC of the day; nothing for the undated section.
    std::optional<Date> date;
    std::vector<const CarvedItem*> items;

    /// "14 files · M and 2 more": the count and the most frequent camera model.
    std::string subtitle() const;
};

/// What the results screens show of the finds, derived on every render. The lists returned point into the
/// given finds and stay valid while those are unchanged. Safe on any thread.
namespace ResultsQuery {

using ItemRefs = std::vector<const CarvedItem*>;

inline constexpr std::string_view kUnknownCamera = "Unknown camera";

/// The camera model when present and not empty, else "Unknown camera".
std::string_view cameraName(const CarvedItem& item);
/// The month a find is counted and filtered under.
MonthFilter monthOf(const CarvedItem& item);

/// The pool: finds shown at all under the duplicate and small-image switches; never an unreadable one.
ItemRefs base(std::span<const CarvedItem> items, const ResultsFilters& filters);
/// The visible finds: the pool, narrowed by type group, quality, month, camera and search text.
ItemRefs apply(std::span<const CarvedItem> items, const ResultsFilters& filters);
SidebarCounts counts(std::span<const CarvedItem* const> items);
SidebarCounts counts(std::span<const CarvedItem> items);
/// Newest day first, undated last; inside a day by capture time, then scan order.
std::vector<DaySection> days(std::span<const CarvedItem* const> items);
std::vector<DaySection> days(std::span<const CarvedItem> items);

/// What one render of the results screen shows: the visible finds, the sidebar counts of the pool and the
/// day sections of the visible finds (empty unless asked for).
struct Derivation {
    ItemRefs visible;
    SidebarCounts counts;
    std::vector<DaySection> days;
    /// The pool's size: finds that pass the duplicate and small-image switches.
    std::size_t baseCount = 0;
};

/// Keeps what each find is filtered, counted and grouped by between derivations, so that a change of the
/// finds or filters costs one pass over the finds rather than the full queries. Gives what apply(),
/// counts(base()) and days(apply()) give. Finds appended, a list that shrank and a find whose identifier
/// differs are seen by themselves; a find changed in place under its identifier must be reported with
/// changed(), as the app model reports it. One thread at a time.
class Index {
public:
    Index();
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    Derivation derive(std::span<const CarvedItem> items, const ResultsFilters& filters, bool withDays = true);
    /// The same into `into`, whose buffers are reused: a screen that derives on every change keeps one.
    void derive(std::span<const CarvedItem> items, const ResultsFilters& filters, bool withDays, Derivation& into);
    /// The find at `position` changed; its keys are built again at the next derivation.
    void changed(std::size_t position);
    /// Every find may have changed.
    void reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}

}

template <> struct std::hash<tarnwick::MonthFilter> {
    std::size_t operator()(const tarnwick::MonthFilter& month) const noexcept;
};
