#include "Model/ResultsQuery.hpp"

#include "DesignSystem/Fmt.hpp"
#include "Model/ResultsCalendar.hpp"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace tarnwick {

namespace {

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
        if (static_cast<unsigned char>(c) >= 0x80)
            return foldForSearch(QString::fromStdString(text));
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool isSearchSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString needleOf(const std::string& search)
{
    QString text = QString::fromStdString(search);
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSearchSpace(text[start]))
        ++start;
    while (end > start && isSearchSpace(text[end - 1]))
        --end;
    return foldForSearch(text.mid(start, end - start));
}

// The folded search text of each find, kept across calls: typing must not rebuild 100,000 of them. Kept
// by position, since the finds list mostly grows at its end; an entry is rebuilt when its find changed.
class HaystackCache {
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // Call with the cache locked.
    void resize(std::size_t count) { m_entries.resize(count); }

    // Call with the cache locked, after resize() to at least position + 1.
    const QString& haystack(std::size_t position, const CarvedItem& item)
    {
        Entry& entry = m_entries[position];
        if (entry.built && entry.id == item.id && entry.captureDate == item.captureDate
            && entry.displayName == item.displayName && entry.cameraModel == item.cameraModel)
            return entry.haystack;
        entry.id = item.id;
        entry.displayName = item.displayName;
        entry.cameraModel = item.cameraModel;
        entry.captureDate = item.captureDate;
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
    static HaystackCache cache;
    return cache;
}

bool isSmallImage(const CarvedItem& item)
{
    if (item.candidate.type == CarvedType::mp4 || item.candidate.type == CarvedType::mov)
        return false;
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
    return item.candidate.confidence != Confidence::unreadable;
}

bool passesSidebarFilters(const CarvedItem& item, const ResultsFilters& filters)
{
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
    return "all";
}

template <> std::optional<ShowFilter> fromRawValue<ShowFilter>(std::string_view raw)
{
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
    std::string files = items.size() == 1
        ? std::string("1 file")
        : Fmt::count(static_cast<std::int64_t>(items.size())).toStdString() + " files";

    std::unordered_map<std::string_view, std::int64_t> perModel;
    for (const CarvedItem* item : items) {
        if (item->cameraModel)
            ++perModel[*item->cameraModel];
    }
    if (perModel.empty())
        return files;
    std::vector<std::pair<std::string_view, std::int64_t>> models(perModel.begin(), perModel.end());
    // Ties by name only to keep the text steady between renders.
    std::sort(models.begin(), models.end(), [](const auto& a, const auto& b) {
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
    if (item.cameraModel && !item.cameraModel->empty())
        return *item.cameraModel;
    return kUnknownCamera;
}

MonthFilter monthOf(const CarvedItem& item)
{
    if (!item.captureDate)
        return MonthFilter::undated();
    DateFields fields = ResultsCalendar::components(*item.captureDate);
    return MonthFilter::month(fields.year, fields.month);
}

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
    if (needle.isEmpty()) {
        for (const CarvedItem& item : items) {
            if (inPool(item, filters) && passesSidebarFilters(item, filters))
                visible.push_back(&item);
        }
        return visible;
    }

    HaystackCache& cache = haystackCache();
    std::lock_guard guard(cache);
    cache.resize(items.size());
    for (std::size_t position = 0; position < items.size(); ++position) {
        const CarvedItem& item = items[position];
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
    result.show[ShowFilter::all] = static_cast<std::int64_t>(items.size());
    std::unordered_map<MonthFilter, std::int64_t> perMonth;
    std::unordered_map<std::string_view, std::int64_t> perCamera;
    for (const CarvedItem* item : items) {
        switch (group(item->candidate.type)) {
        case CarvedTypeGroup::photo: ++result.show[ShowFilter::photos]; break;
        case CarvedTypeGroup::raw: ++result.show[ShowFilter::raw]; break;
        case CarvedTypeGroup::video: ++result.show[ShowFilter::videos]; break;
        }
        if (item->candidate.confidence == Confidence::intact)
            ++result.intact;
        else if (item->candidate.confidence == Confidence::partial)
            ++result.partial;
        ++perMonth[monthOf(*item)];
        ++perCamera[cameraName(*item)];
    }

    result.months.assign(perMonth.begin(), perMonth.end());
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
    return counts(pointersTo(items));
}

std::vector<DaySection> days(std::span<const CarvedItem* const> items)
{
    constexpr std::int64_t kUndated = std::numeric_limits<std::int64_t>::min();
    std::unordered_map<std::int64_t, std::size_t> sectionOfDay;
    std::vector<std::pair<std::int64_t, DaySection>> sections;
    for (const CarvedItem* item : items) {
        std::int64_t day = item->captureDate ? utcDayNumber(*item->captureDate) : kUndated;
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

}

}

std::size_t std::hash<tarnwick::MonthFilter>::operator()(const tarnwick::MonthFilter& month) const noexcept
{
    if (month.isUndated())
        return 0x5eed;
    return std::hash<std::int64_t>()(month.year() * 16 + month.month());
}
