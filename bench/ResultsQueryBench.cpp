// Filters, counts and groups 100,000 finds the way the results screen does on each render, including a
// search typed one keystroke at a time. The screen has about 16 ms per frame.

#include "Model/ResultsQuery.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFinds = 100'000;
constexpr int kRounds = 20;

double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Mean milliseconds of one call after one warm-up call: wall time, and in brackets this thread's CPU time,
// which stays meaningful on a machine busy with other work.
std::string measure(const std::function<void()>& work)
{
    work();
    auto start = Clock::now();
    double cpuStart = threadCpuMilliseconds();
    for (int i = 0; i < kRounds; ++i)
        work();
    double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
    double cpu = (threadCpuMilliseconds() - cpuStart) / kRounds;
    char text[64];
    std::snprintf(text, sizeof text, "%7.2f ms (cpu %6.2f ms)", wall, cpu);
    return text;
}

std::vector<CarvedItem> makeFinds()
{
    const char* cameras[] = {"Canon EOS R5", "NIKON D850", "ILCE-7M3", "iPhone 15 Pro", "X-T4", ""};
    const CarvedType types[] = {CarvedType::jpeg, CarvedType::jpeg, CarvedType::cr3, CarvedType::nef,
                                CarvedType::heic, CarvedType::mov, CarvedType::mp4};
    std::vector<CarvedItem> items(kFinds);
    for (int i = 0; i < kFinds; ++i) {
        CarvedItem& item = items[i];
        item.index = i + 1;
        item.candidate = CarvedCandidate{i * 65'536LL, 20'000 + (i % 97) * 1000, types[i % 7],
                                         i % 11 == 0 ? Confidence::partial : Confidence::intact, false};
        item.displayName = "2024-06-03_140500_" + std::to_string(i) + ".jpeg";
        if (i % 13 != 0)
            item.captureDate = Date{700'000'000.0 + i * 3'600.0};
        if (i % 5 != 0)
            item.cameraModel = cameras[i % 6];
        item.isDuplicate = i % 17 == 0;
    }
    return items;
}

}

int main()
{
    std::vector<CarvedItem> items = makeFinds();
    ResultsFilters filters;
    std::printf("%d finds, mean of %d runs each\n", kFinds, kRounds);
    std::printf("base:                 %s\n", measure([&] { ResultsQuery::base(items, filters); }).c_str());
    std::printf("apply, no search:     %s\n", measure([&] { ResultsQuery::apply(items, filters); }).c_str());
    auto pool = ResultsQuery::base(items, filters);
    std::printf("counts of the pool:   %s\n", measure([&] { ResultsQuery::counts(pool); }).c_str());
    std::printf("base + counts:        %s\n",
                measure([&] { ResultsQuery::counts(ResultsQuery::base(items, filters)); }).c_str());
    auto visible = ResultsQuery::apply(items, filters);
    std::printf("days of visible:      %s\n", measure([&] { ResultsQuery::days(visible); }).c_str());

    // First search after a scan builds the search texts once.
    filters.search = "c";
    auto start = Clock::now();
    ResultsQuery::apply(items, filters);
    std::printf("first search (cold):  %7.2f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    for (const char* typed : {"ca", "can", "cano", "canon", "canon e", "june", "2024-06"}) {
        filters.search = typed;
        std::printf("search %-13s %s\n", (std::string("\"") + typed + "\":").c_str(),
                    measure([&] { ResultsQuery::apply(items, filters); }).c_str());
    }
    // One render while typing, no facet chosen: the free functions against the index kept between renders.
    filters.search = "canon";
    std::printf("render by the free functions, searching:    %s\n", measure([&] {
        auto shown = ResultsQuery::apply(items, filters);
        ResultsQuery::counts(ResultsQuery::base(items, filters));
        ResultsQuery::days(shown);
    }).c_str());
    {
        // The screen keeps one index and one derivation, whose buffers each render reuses.
        ResultsQuery::Index index;
        ResultsQuery::Derivation shown;
        filters.search.clear();
        start = Clock::now();
        index.derive(items, filters, true, shown);
        std::printf("index, first derivation (builds keys): %7.2f ms\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::printf("index, no search:     %s\n", measure([&] { index.derive(items, filters, true, shown); }).c_str());
        for (const char* typed : {"c", "ca", "canon", "june", "2024-06"}) {
            filters.search = typed;
            std::printf("index, search %-13s %s\n", (std::string("\"") + typed + "\":").c_str(),
                        measure([&] { index.derive(items, filters, true, shown); }).c_str());
        }
        // A tile load enriches one find: its keys are rebuilt and it moves to its day.
        std::vector<CarvedItem> changing = items;
        int round = 0;
        filters.search = "canon";
        std::printf("index, one find changed, searching: %s\n", measure([&] {
            const int position = (round * 7919) % kFinds;
            changing[position].captureDate = Date{650'000'000.0 + round * 60.0};
            index.changed(position);
            ++round;
            index.derive(changing, filters, true, shown);
        }).c_str());
        // A running scan hands over its finds in batches of up to 256.
        filters.search.clear();
        std::vector<CarvedItem> growing(items.begin(), items.end() - 256 * (kRounds + 1));
        ResultsQuery::Index scanning;
        scanning.derive(growing, filters, true, shown);
        std::printf("index, 256 finds appended:  %s\n", measure([&] {
            growing.insert(growing.end(), items.begin() + static_cast<std::ptrdiff_t>(growing.size()),
                           items.begin() + static_cast<std::ptrdiff_t>(growing.size() + 256));
            scanning.derive(growing, filters, true, shown);
        }).c_str());
    }

    filters.search = "canon";
    filters.month = MonthFilter::month(2024, 6);
    std::printf("render (apply+base+counts+days), searching: %s\n", measure([&] {
        auto shown = ResultsQuery::apply(items, filters);
        ResultsQuery::counts(ResultsQuery::base(items, filters));
        ResultsQuery::days(shown);
    }).c_str());
    return 0;
}
