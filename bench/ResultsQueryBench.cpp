// Filters, counts and groups 100,000 finds the way the results screen does on each render, including a
// search typed one keystroke at a time. The screen has about 16 ms per frame.

#include "Model/ResultsQuery.hpp"

#include <chrono>
#include <cstdio>
#include <functional>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFinds = 100'000;
constexpr int kRounds = 20;

// Mean milliseconds of one call, after one warm-up call.
double measure(const std::function<void()>& work)
{
    work();
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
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
    std::printf("base:                 %7.2f ms\n", measure([&] { ResultsQuery::base(items, filters); }));
    std::printf("apply, no search:     %7.2f ms\n", measure([&] { ResultsQuery::apply(items, filters); }));
    auto pool = ResultsQuery::base(items, filters);
    std::printf("counts of the pool:   %7.2f ms\n", measure([&] { ResultsQuery::counts(pool); }));
    std::printf("base + counts:        %7.2f ms\n",
                measure([&] { ResultsQuery::counts(ResultsQuery::base(items, filters)); }));
    auto visible = ResultsQuery::apply(items, filters);
    std::printf("days of visible:      %7.2f ms\n", measure([&] { ResultsQuery::days(visible); }));

    // First search after a scan builds the search texts once.
    filters.search = "c";
    auto start = Clock::now();
    ResultsQuery::apply(items, filters);
    std::printf("first search (cold):  %7.2f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    for (const char* typed : {"ca", "can", "cano", "canon", "canon e", "june", "2024-06"}) {
        filters.search = typed;
        std::printf("search %-13s %7.2f ms\n", (std::string("\"") + typed + "\":").c_str(),
                    measure([&] { ResultsQuery::apply(items, filters); }));
    }
    filters.search = "canon";
    filters.month = MonthFilter::month(2024, 6);
    std::printf("render (apply+base+counts+days), searching: %7.2f ms\n", measure([&] {
        auto shown = ResultsQuery::apply(items, filters);
        ResultsQuery::counts(ResultsQuery::base(items, filters));
        ResultsQuery::days(shown);
    }));
    return 0;
}
