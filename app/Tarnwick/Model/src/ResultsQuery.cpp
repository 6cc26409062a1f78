/*
 * Filters, counts and groups carved finds for the results view, in two ways that apply the same
 * rules. The free ResultsQuery functions work straight from the finds on each call and share one
 * cache of folded search text, held under a mutex. Index keeps interned month, camera and day keys
 * and a sorted order between calls, and rebuilds only the positions that changed. A find must
 * first pass the pool rules (readable, not a hidden duplicate, not a hidden small image), then the
 * sidebar filters, then the search text. Callers of Index report edits through changed() or
 * reset() before the next derive().
 */
#include "Model/ResultsQuery.hpp"

#include "DesignSystem/Fmt.hpp"
#include "Model/ResultsCalendar.hpp"

#include <QString>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace tarnwick {

namespace {

// Used by isSmallImage(): an image is small under 10,240 bytes, or when its shorter side is under
// 320 pixels.
constexpr std::int64_t kSmallImageBytes = 10'240;
constexpr std::int64_t kSmallImageEdge = 320;

// Lower case by the locale-independent Unicode mapping, then composed, so that a precomposed letter and
// its decomposed spelling find each other.
QString foldForSearch(const QString& text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

// Most names, models and dates are ASCII, whose composed lower case needs no Unicode tables.
QString foldForSearch(std::string text)
{
    for (char& c : text) {
        // The first byte at or above 0x80 sends the whole string down the Unicode path; letters
        // already lowered are harmless there, since that path lowers them again.
        if (static_cast<unsigned char>(c) >= 0x80)
            return foldForSearch(QString::fromStdString(text));
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // Every byte is ASCII at this point, so reading the text as Latin-1 gives the same characters.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool isSearchSpace(QChar c)
{
    // Space separators include the no-break space; line breaks are control characters, not
    // separators, so they are not trimmed.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString needleOf(const std::string& search)
{
    QString text = QString::fromStdString(search);
    qsizetype start = 0;
    qsizetype end = text.size();
    // Trims only the two ends; inner spaces stay, so "red car" matches only that exact run of
    // text.
    while (start < end && isSearchSpace(text[start]))
        ++start;
    while (end > start && isSearchSpace(text[end - 1]))
        --end;
    // An all-space search folds to an empty needle, which the callers treat as no search at all.
    return foldForSearch(text.mid(start, end - start));
}

// The folded search text of each find, kept across calls: typing must not rebuild 100,000 of them. Kept
// by position, since the finds list mostly grows at its end; an entry is rebuilt when its find changed.
class HaystackCache {
public:
    // lock() and unlock() let the cache be held with std::lock_guard.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // Call with the cache locked.
    void resize(std::size_t count) { m_entries.resize(count); }

    // Call with the cache locked, after resize() to at least position + 1.
    const QString& haystack(std::size_t position, const CarvedItem& item)
    {
        // Reuses the entry only when the identifier and every field that feeds the text are
        // unchanged, so an edit in place or a different find at this position rebuilds it.
        Entry& entry = m_entries[position];
        if (entry.built && entry.id == item.id && entry.captureDate == item.captureDate
            && entry.displayName == item.displayName && entry.cameraModel == item.cameraModel)
            return entry.haystack;
        entry.id = item.id;
        entry.displayName = item.displayName;
        entry.cameraModel = item.cameraModel;
        entry.captureDate = item.captureDate;
        // The name, the camera model and the date spellings are joined with spaces, so a needle
        // can match any of them, and a needle with a space may span two fields.
        std::string text = item.displayName + " " + item.cameraModel.value_or(std::string());
        if (item.captureDate)
            text += " " + ResultsCalendar::searchable(*item.captureDate);
        entry.haystack = foldForSearch(std::move(text));
        entry.built = true;
        return entry.haystack;
    }

private:
    struct Entry {
        bool built = false;
        QUuid id;
        std::optional<Date> captureDate;
        std::string displayName;
        std::optional<std::string> cameraModel;
        QString haystack;
    };

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

HaystackCache& haystackCache()
{
    // One cache serves the whole process and every apply() call.
    static HaystackCache cache;
    return cache;
}

bool isSmallImage(const CarvedItem& item)
{
    // Videos never count as small images.
    if (item.candidate.type == CarvedType::mp4 || item.candidate.type == CarvedType::mov)
        return false;
    // Anything under 10,240 bytes is small whatever its pixel size. A larger image is small only
    // when both dimensions are known and the shorter is under 320, so 4000 × 300 is small and an
    // image with unknown dimensions is not.
    if (item.candidate.length < kSmallImageBytes)
        return true;
    if (!item.pixelWidth || !item.pixelHeight)
        return false;
    return std::min(*item.pixelWidth, *item.pixelHeight) < kSmallImageEdge;
}

bool inPool(const CarvedItem& item, const ResultsFilters& filters)
{
    if (filters.hideDuplicates && item.isDuplicate)
        return false;
    if (!filters.showSmallImages && isSmallImage(item))
        return false;
    // Unreadable finds never enter the pool, whatever the filters say.
    return item.candidate.confidence != Confidence::unreadable;
}

bool passesSidebarFilters(const CarvedItem& item, const ResultsFilters& filters)
{
    // An unset optional filter lets every find through; a set one must match exactly.
    if (!covers(filters.show, item.candidate.type))
        return false;
    if (filters.quality && *filters.quality != item.candidate.confidence)
        return false;
    if (filters.month && !(ResultsQuery::monthOf(item) == *filters.month))
        return false;
    if (filters.camera && ResultsQuery::cameraName(item) != *filters.camera)
        return false;
    return true;
}

// Sorting must never meet a not-a-number date (a hand-edited database can hold one).
double sortableSeconds(const std::optional<Date>& date)
{
    if (!date)
        return -std::numeric_limits<double>::infinity();
    double seconds = date->sinceReference;
    return std::isnan(seconds) ? -std::numeric_limits<double>::infinity() : seconds;
}

std::int64_t utcDayNumber(Date date)
{
    Date midnight = date.startOfUtcDay();
    // floor keeps days before 1970 negative: a midnight 86,400 seconds before the epoch gives day
    // -1.
    return static_cast<std::int64_t>(std::floor(midnight.unixSeconds() / 86'400.0));
}

std::vector<const CarvedItem*> pointersTo(std::span<const CarvedItem> items)
{
    std::vector<const CarvedItem*> pointers;
    pointers.reserve(items.size());
    for (const CarvedItem& item : items)
        pointers.push_back(&item);
    return pointers;
}

}

std::string_view rawValue(ShowFilter filter)
{
    switch (filter) {
    case ShowFilter::all: return "all";
    case ShowFilter::photos: return "photos";
    case ShowFilter::raw: return "raw";
    case ShowFilter::videos: return "videos";
    }
    // Reached only for a value outside the enumeration.
    return "all";
}

template <> std::optional<ShowFilter> fromRawValue<ShowFilter>(std::string_view raw)
{
    // The inverse of rawValue(); an unknown string gives nullopt rather than a default.
    for (ShowFilter filter : kAllShowFilters) {
        if (rawValue(filter) == raw)
            return filter;
    }
    return std::nullopt;
}

bool covers(ShowFilter filter, CarvedType type)
{
    switch (filter) {
    case ShowFilter::all: return true;
    case ShowFilter::photos: return group(type) == CarvedTypeGroup::photo;
    case ShowFilter::raw: return group(type) == CarvedTypeGroup::raw;
    case ShowFilter::videos: return group(type) == CarvedTypeGroup::video;
    }
    return false;
}

bool MonthFilter::operator<(const MonthFilter& other) const
{
    // Puts the newest month first and undated last: 2024 sorts before 2023, March 2024 before
    // January 2024, and two undated filters compare equal.
    if (m_undated)
        return false;
    if (other.m_undated)
        return true;
    if (m_year != other.m_year)
        return m_year > other.m_year;
    return m_month > other.m_month;
}

std::string DaySection::subtitle() const
{
    // A single file reads "1 file"; any other count goes through Fmt::count and "files".
    std::string files = items.size() == 1
        ? std::string("1 file")
        : Fmt::count(static_cast<std::int64_t>(items.size())).toStdString() + " files";

    std::unordered_map<std::string_view, std::int64_t> perModel;
    for (const CarvedItem* item : items) {
        // Only finds with a model set are counted; an empty model string still counts under its
        // own (empty) name.
        if (item->cameraModel)
            ++perModel[*item->cameraModel];
    }
    if (perModel.empty())
        return files;
    std::vector<std::pair<std::string_view, std::int64_t>> models(perModel.begin(), perModel.end());
    // Ties by name only to keep the text steady between renders.
    std::sort(models.begin(), models.end(), [](const auto& a, const auto& b) {
        // Most common model first: with 3 finds of model A and one each of B and C, the text is "5
        // files · A and 2 more".
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string camera(models.front().first);
    if (models.size() > 1)
        camera += " and " + std::to_string(models.size() - 1) + " more";
    return files + " \u00B7 " + camera;
}

namespace ResultsQuery {

std::string_view cameraName(const CarvedItem& item)
{
    // A missing model and an empty one both report as kUnknownCamera, so the sidebar counts them
    // together.
    if (item.cameraModel && !item.cameraModel->empty())
        return *item.cameraModel;
    return kUnknownCamera;
}

MonthFilter monthOf(const CarvedItem& item)
{
    if (!item.captureDate)
        return MonthFilter::undated();
    // The month comes from the UTC fields, which matches the UTC day grouping.
    DateFields fields = ResultsCalendar::components(*item.captureDate);
    return MonthFilter::month(fields.year, fields.month);
}

// Applies only the pool rules and leaves the sidebar filters and search aside; the pointers point
// into items, which must outlive the result.
ItemRefs base(std::span<const CarvedItem> items, const ResultsFilters& filters)
{
    ItemRefs pool;
    pool.reserve(items.size());
    for (const CarvedItem& item : items) {
        if (inPool(item, filters))
            pool.push_back(&item);
    }
    return pool;
}

ItemRefs apply(std::span<const CarvedItem> items, const ResultsFilters& filters)
{
    ItemRefs visible;
    visible.reserve(items.size());
    const QString needle = needleOf(filters.search);
    // With no search text no haystack is needed, so the cache and its lock are skipped.
    if (needle.isEmpty()) {
        for (const CarvedItem& item : items) {
            if (inPool(item, filters) && passesSidebarFilters(item, filters))
                visible.push_back(&item);
        }
        return visible;
    }

    HaystackCache& cache = haystackCache();
    std::lock_guard guard(cache);
    // The cache is kept by position, so it is sized to the current list; a shorter list drops the
    // entries past its end.
    cache.resize(items.size());
    for (std::size_t position = 0; position < items.size(); ++position) {
        const CarvedItem& item = items[position];
        // The cheap filters run first, so haystacks are built only for finds that could still be
        // shown.
        if (!inPool(item, filters) || !passesSidebarFilters(item, filters))
            continue;
        if (cache.haystack(position, item).contains(needle))
            visible.push_back(&item);
    }
    return visible;
}

SidebarCounts counts(std::span<const CarvedItem* const> items)
{
    SidebarCounts result;
    // The all count is every find passed in; the other show counts split them by type group.
    result.show[ShowFilter::all] = static_cast<std::int64_t>(items.size());
    std::unordered_map<MonthFilter, std::int64_t> perMonth;
    std::unordered_map<std::string_view, std::int64_t> perCamera;
    for (const CarvedItem* item : items) {
        switch (group(item->candidate.type)) {
        case CarvedTypeGroup::photo: ++result.show[ShowFilter::photos]; break;
        case CarvedTypeGroup::raw: ++result.show[ShowFilter::raw]; break;
        case CarvedTypeGroup::video: ++result.show[ShowFilter::videos]; break;
        }
        // Unreadable finds add to neither quality count.
        if (item->candidate.confidence == Confidence::intact)
            ++result.intact;
        else if (item->candidate.confidence == Confidence::partial)
            ++result.partial;
        ++perMonth[monthOf(*item)];
        // The map keys are views into the finds or into kUnknownCamera, so the finds must outlive
        // this call.
        ++perCamera[cameraName(*item)];
    }

    result.months.assign(perMonth.begin(), perMonth.end());
    // MonthFilter's < puts the newest month first and the undated one last.
    std::sort(result.months.begin(), result.months.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // Names compare as code points of their composed form; UTF-8 bytes sort in that same order.
    struct CameraRow {
        std::string_view name;
        std::string composed;
        std::int64_t count;
        bool unknown;
    };
    std::vector<CameraRow> rows;
    rows.reserve(perCamera.size());
    for (const auto& [name, count] : perCamera) {
        std::string composed =
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).normalized(QString::NormalizationForm_C).toStdString();
        rows.push_back({name, std::move(composed), count, name == kUnknownCamera});
    }
    std::sort(rows.begin(), rows.end(), [](const CameraRow& a, const CameraRow& b) {
        // The unknown camera sorts last, then higher counts first, then composed name, then raw
        // bytes to split names that become equal once composed.
        if (a.unknown != b.unknown)
            return b.unknown;
        if (a.count != b.count)
            return a.count > b.count;
        if (a.composed != b.composed)
            return a.composed < b.composed;
        return a.name < b.name;
    });
    for (const CameraRow& row : rows)
        result.cameras.emplace_back(std::string(row.name), row.count);
    return result;
}

SidebarCounts counts(std::span<const CarvedItem> items)
{
    // Builds one pointer per find, so both overloads share one body.
    return counts(pointersTo(items));
}

std::vector<DaySection> days(std::span<const CarvedItem* const> items)
{
    constexpr std::int64_t kUndated = std::numeric_limits<std::int64_t>::min();
    std::unordered_map<std::int64_t, std::size_t> sectionOfDay;
    std::vector<std::pair<std::int64_t, DaySection>> sections;
    for (const CarvedItem* item : items) {
        std::int64_t day = item->captureDate ? utcDayNumber(*item->captureDate) : kUndated;
        // A section is created at the first find of its day and found again by its index, so each
        // day's finds gather in one section before sorting.
        auto [found, inserted] = sectionOfDay.try_emplace(day, sections.size());
        if (inserted) {
            DaySection section;
            section.id = ResultsCalendar::dayKey(item->captureDate);
            if (item->captureDate)
                section.date = item->captureDate->startOfUtcDay();
            sections.emplace_back(day, std::move(section));
        }
        sections[found->second].second.items.push_back(item);
    }

    // Newest day first; the undated key is the smallest, so it sorts last.
    std::sort(sections.begin(), sections.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<DaySection> result;
    result.reserve(sections.size());
    for (auto& [day, section] : sections) {
        // Within a day the earliest capture comes first; equal times, including undated and NaN
        // ones, fall back to the scan index.
        std::sort(section.items.begin(), section.items.end(), [](const CarvedItem* a, const CarvedItem* b) {
            double left = sortableSeconds(a->captureDate);
            double right = sortableSeconds(b->captureDate);
            if (left != right)
                return left < right;
            return a->index < b->index;
        });
        result.push_back(std::move(section));
    }
    return result;
}

std::vector<DaySection> days(std::span<const CarvedItem> items)
{
    return days(pointersTo(items));
}

namespace {

constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kUndatedDay = std::numeric_limits<std::int64_t>::min();

bool contains(const std::string& haystack, const std::string& needle)
{
    // memmem searches the bytes of the UTF-8 text; derive() calls it only with a non-empty needle.
    return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// UTF-8 of the folded text: a byte search in it matches exactly where the UTF-16 search of apply() does.
std::string foldToUtf8(std::string text)
{
    // Any non-ASCII byte sends the whole text through the Unicode fold; pure ASCII is lowered in
    // place, as foldForSearch() does.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return foldForSearch(QString::fromStdString(text)).toStdString();
    }
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}

// Interned months, cameras and days turn every comparison and count of the pass into integer work.
struct Index::State {
    // One per position: the interned ids and the fields derive() reads, so the pass touches a find
    // only to read its type.
    struct Keys {
        std::uint32_t month = 0;
        std::uint32_t camera = 0;
        std::uint32_t day = 0;
        CarvedTypeGroup group = CarvedTypeGroup::photo;
        Confidence confidence = Confidence::intact;
        bool duplicate = false;
        bool small = false;
    };
    // composed is the NFC form used to sort names; unknown marks the kUnknownCamera entry.
    struct Camera {
        std::string name;
        std::string composed;
        bool unknown;
    };
    // number is the UTC day number, or kUndatedDay for undated finds; searchable is worked out
    // once per day and stays empty for the undated day.
    struct Day {
        std::int64_t number;
        std::string id;
        std::optional<Date> date;
        std::string searchable;
    };

    /// The identifier and scan index each entry was built from.
    std::vector<std::pair<QUuid, std::int64_t>> kept;
    // keys, seconds and haystacks run parallel to kept, one entry per position in the finds list.
    std::vector<Keys> keys;
    std::vector<double> seconds;
    std::vector<std::string> haystacks;
    /// Positions by day (newest first), then capture time, scan index and position.
    std::vector<std::uint32_t> order;

    // Each interned table grows by one entry per new month, camera or day and shrinks only in
    // clear(); an id is an index into the vector, found through the map.
    std::vector<MonthFilter> months;
    std::unordered_map<MonthFilter, std::uint32_t> monthIds;
    std::vector<Camera> cameras;
    std::unordered_map<std::string, std::uint32_t> cameraIds;
    std::vector<Day> days;
    std::unordered_map<std::int64_t, std::uint32_t> dayIds;

    /// Positions reported changed since the last derivation.
    std::vector<std::uint32_t> reported;
    // Set by reset(); the next sync() starts from an empty state.
    bool rebuildAll = false;
    /// Scratch of the pass: which positions are visible.
    std::vector<char> shown;

    void clear()
    {
        *this = State();
    }

    std::uint32_t monthId(const MonthFilter& month)
    {
        // try_emplace offers the next free id, and a new month is appended at that id, so
        // months[id] always matches it.
        auto [found, inserted] = monthIds.try_emplace(month, static_cast<std::uint32_t>(months.size()));
        if (inserted)
            months.push_back(month);
        return found->second;
    }

    std::uint32_t cameraId(std::string_view name)
    {
        // The map is keyed by owned strings, so the view is copied for the lookup.
        auto found = cameraIds.find(std::string(name));
        if (found != cameraIds.end())
            return found->second;
        std::string composed =
            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).normalized(QString::NormalizationForm_C).toStdString();
        auto id = static_cast<std::uint32_t>(cameras.size());
        cameras.push_back({std::string(name), std::move(composed), name == ResultsQuery::kUnknownCamera});
        cameraIds.emplace(std::string(name), id);
        return id;
    }

    std::uint32_t dayId(const std::optional<Date>& date)
    {
        std::int64_t number = date ? utcDayNumber(*date) : kUndatedDay;
        auto found = dayIds.find(number);
        if (found != dayIds.end())
            return found->second;
        Day day{number, ResultsCalendar::dayKey(date), std::nullopt, std::string()};
        if (date) {
            day.date = date->startOfUtcDay();
            // Every date within one UTC day yields the same searchable text, since only the day's
            // UTC fields go into it, so caching it per day is exact.
            day.searchable = ResultsCalendar::searchable(*date);
        }
        auto id = static_cast<std::uint32_t>(days.size());
        days.push_back(std::move(day));
        dayIds.emplace(number, id);
        return id;
    }

    void build(std::size_t position, const CarvedItem& item)
    {
        // kept records what the entry was built from; sync() compares its identifier to spot a
        // replaced find.
        kept[position] = {item.id, item.index};
        Keys& key = keys[position];
        key.month = monthId(ResultsQuery::monthOf(item));
        key.camera = cameraId(ResultsQuery::cameraName(item));
        key.day = dayId(item.captureDate);
        key.group = group(item.candidate.type);
        key.confidence = item.candidate.confidence;
        key.duplicate = item.isDuplicate;
        key.small = isSmallImage(item);
        seconds[position] = sortableSeconds(item.captureDate);
        std::string text = item.displayName + " " + item.cameraModel.value_or(std::string());
        if (item.captureDate)
            text += " " + days[key.day].searchable;
        haystacks[position] = foldToUtf8(std::move(text));
    }

    bool before(std::uint32_t a, std::uint32_t b) const
    {
        // A total order: newest day first, then earlier capture, lower scan index and lower
        // position, so sort and merge always agree on one result.
        std::int64_t dayA = days[keys[a].day].number;
        std::int64_t dayB = days[keys[b].day].number;
        if (dayA != dayB)
            return dayA > dayB;
        if (seconds[a] != seconds[b])
            return seconds[a] < seconds[b];
        if (kept[a].second != kept[b].second)
            return kept[a].second < kept[b].second;
        return a < b;
    }

    // Rebuilds the keys of appended, reported and replaced finds and keeps `order` sorted: a few changes are
    // merged in, many sort the whole list again.
    void sync(std::span<const CarvedItem> items)
    {
        const std::size_t count = items.size();
        // A shorter list or a reset() discards everything, so every position is rebuilt below.
        if (rebuildAll || count < kept.size())
            clear();
        const std::size_t old = kept.size();
        kept.resize(count);
        keys.resize(count);
        seconds.resize(count);
        haystacks.resize(count);

        std::vector<char> moved(count, 0);
        for (std::uint32_t position : reported) {
            // Reported positions past the old size are new and get rebuilt anyway.
            if (position < old)
                moved[position] = 1;
        }
        reported.clear();
        std::vector<std::uint32_t> changed;
        for (std::size_t position = 0; position < count; ++position) {
            // A position is kept only if it existed before, was not reported and still holds the
            // same identifier.
            if (position < old && !moved[position] && kept[position].first == items[position].id)
                continue;
            build(position, items[position]);
            moved[position] = 1;
            changed.push_back(static_cast<std::uint32_t>(position));
        }
        if (changed.empty())
            return;

        auto less = [this](std::uint32_t a, std::uint32_t b) { return before(a, b); };
        // With 1,000 finds, 10 appended ones are merged in, while 300 changed ones trigger a full
        // sort. After clear() every position has changed, so the whole list is sorted.
        if (changed.size() > count / 4) {
            order.resize(count);
            for (std::size_t position = 0; position < count; ++position)
                order[position] = static_cast<std::uint32_t>(position);
            std::sort(order.begin(), order.end(), less);
            return;
        }
        // Removes the stale positions from order (new positions were never in it), then merges in
        // the sorted changes; both inputs follow before(), so the result does too.
        std::erase_if(order, [&moved](std::uint32_t position) { return moved[position] != 0; });
        std::sort(changed.begin(), changed.end(), less);
        std::vector<std::uint32_t> merged;
        merged.reserve(count);
        std::merge(order.begin(), order.end(), changed.begin(), changed.end(), std::back_inserter(merged), less);
        order = std::move(merged);
    }

    std::uint32_t findMonth(const std::optional<MonthFilter>& month) const
    {
        auto found = month ? monthIds.find(*month) : monthIds.end();
        // kNoKey when no filter is set or no find has that month; with the filter set, kNoKey
        // matches no key, so nothing is shown.
        return found == monthIds.end() ? kNoKey : found->second;
    }

    std::uint32_t findCamera(const std::optional<std::string>& camera) const
    {
        auto found = camera ? cameraIds.find(*camera) : cameraIds.end();
        return found == cameraIds.end() ? kNoKey : found->second;
    }
};

Index::Index() : m_state(std::make_unique<State>()) { }

Index::~Index() = default;

void Index::changed(std::size_t position)
{
    // Only recorded here; the next derive() rebuilds that position.
    m_state->reported.push_back(static_cast<std::uint32_t>(position));
}

void Index::reset()
{
    // Takes effect at the next derive(), not at once.
    m_state->rebuildAll = true;
}

// Returns a fresh result; the other overload refills the caller's result so its buffers can be
// reused.
Derivation Index::derive(std::span<const CarvedItem> items, const ResultsFilters& filters, bool withDays)
{
    Derivation result;
    derive(items, filters, withDays, result);
    return result;
}

// Syncs the index with items, then makes one pass in position order: pool rules, counts, sidebar
// filters and search. Pointers in the result point into items.
void Index::derive(std::span<const CarvedItem> items, const ResultsFilters& filters, bool withDays, Derivation& result)
{
    State& state = *m_state;
    state.sync(items);

    const std::uint32_t month = state.findMonth(filters.month);
    const std::uint32_t camera = state.findCamera(filters.camera);
    const std::string needle = needleOf(filters.search).toStdString();

    std::array<std::int64_t, 3> perGroup {};
    std::int64_t intact = 0;
    std::int64_t partial = 0;
    std::vector<std::int64_t> perMonth(state.months.size(), 0);
    std::vector<std::int64_t> perCamera(state.cameras.size(), 0);
    std::vector<char>& shown = state.shown;
    shown.assign(withDays ? items.size() : 0, 0);
    std::vector<std::uint32_t> perDay(withDays ? state.days.size() : 0, 0);

    result.visible.clear();
    result.visible.reserve(items.size());
    result.counts = SidebarCounts();
    result.baseCount = 0;
    for (std::size_t position = 0; position < items.size(); ++position) {
        const State::Keys& key = state.keys[position];
        // The pool rules come first; finds that fail them add to no count.
        if (key.confidence == Confidence::unreadable || (filters.hideDuplicates && key.duplicate)
            || (!filters.showSmallImages && key.small))
            continue;
        // Counts are taken before the sidebar filters and the search, so the sidebar shows what
        // each choice would offer within the pool.
        ++result.baseCount;
        ++perGroup[static_cast<std::size_t>(key.group)];
        if (key.confidence == Confidence::intact)
            ++intact;
        else
            ++partial;
        ++perMonth[key.month];
        ++perCamera[key.camera];

        // The type is read from the find itself, because Keys holds only its group.
        if (!covers(filters.show, items[position].candidate.type))
            continue;
        if ((filters.quality && *filters.quality != key.confidence) || (filters.month && key.month != month)
            || (filters.camera && key.camera != camera))
            continue;
        // The needle is folded like the haystacks and compared as UTF-8 bytes.
        if (!needle.empty() && !contains(state.haystacks[position], needle))
            continue;
        result.visible.push_back(&items[position]);
        if (withDays) {
            // shown and perDay are filled only when days are wanted; perDay sizes each section's
            // reserve below.
            shown[position] = 1;
            ++perDay[key.day];
        }
    }

    SidebarCounts& counts = result.counts;
    counts.show[ShowFilter::all] = static_cast<std::int64_t>(result.baseCount);
    const std::pair<CarvedTypeGroup, ShowFilter> groups[] = {{CarvedTypeGroup::photo, ShowFilter::photos},
                                                             {CarvedTypeGroup::raw, ShowFilter::raw},
                                                             {CarvedTypeGroup::video, ShowFilter::videos}};
    for (auto [group, filter] : groups) {
        // Groups with no finds get no entry, as in counts().
        if (std::int64_t n = perGroup[static_cast<std::size_t>(group)]; n > 0)
            counts.show[filter] = n;
    }
    counts.intact = intact;
    counts.partial = partial;
    for (std::size_t id = 0; id < perMonth.size(); ++id) {
        // Interned months with no find left in the pool are left out.
        if (perMonth[id] > 0)
            counts.months.emplace_back(state.months[id], perMonth[id]);
    }
    std::sort(counts.months.begin(), counts.months.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> cameraOrder;
    for (std::size_t id = 0; id < perCamera.size(); ++id) {
        if (perCamera[id] > 0)
            cameraOrder.push_back(static_cast<std::uint32_t>(id));
    }
    // The same order as counts(): unknown last, then count, composed name and raw name.
    std::sort(cameraOrder.begin(), cameraOrder.end(), [&](std::uint32_t a, std::uint32_t b) {
        const State::Camera& left = state.cameras[a];
        const State::Camera& right = state.cameras[b];
        if (left.unknown != right.unknown)
            return right.unknown;
        if (perCamera[a] != perCamera[b])
            return perCamera[a] > perCamera[b];
        if (left.composed != right.composed)
            return left.composed < right.composed;
        return left.name < right.name;
    });
    for (std::uint32_t id : cameraOrder)
        counts.cameras.emplace_back(state.cameras[id].name, perCamera[id]);

    // Sections are refilled in place, so that their buffers outlive one derivation.
    std::size_t sectionCount = 0;
    if (withDays) {
        std::uint32_t currentDay = kNoKey;
        // order groups positions by day, so a new section starts each time the day changes during
        // the walk.
        for (std::uint32_t position : state.order) {
            if (!shown[position])
                continue;
            const std::uint32_t day = state.keys[position].day;
            if (day != currentDay) {
                const State::Day& info = state.days[day];
                // A new section is added only when the reused ones run out.
                if (sectionCount == result.days.size())
                    result.days.emplace_back();
                DaySection& section = result.days[sectionCount++];
                section.id = info.id;
                section.date = info.date;
                section.items.clear();
                section.items.reserve(perDay[day]);
                currentDay = day;
            }
            result.days[sectionCount - 1].items.push_back(&items[position]);
        }
    }
    // Drops sections left over from an earlier, longer derivation; when withDays is false this
    // empties days.
    result.days.resize(sectionCount);
}

}

}

std::size_t std::hash<tarnwick::MonthFilter>::operator()(const tarnwick::MonthFilter& month) const noexcept
{
    // Every undated filter hashes to the same value, in line with their comparing equal.
    if (month.isUndated())
        return 0x5eed;
    // year × 16 + month keeps months 1 to 12 of different years apart: March 2024 gives 32,387.
    return std::hash<std::int64_t>()(month.year() * 16 + month.month());
}
