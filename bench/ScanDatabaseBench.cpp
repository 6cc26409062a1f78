// Stores 100,000 finds in batches of 256, as a scan does, then loads them back.
// Usage: ScanDatabaseBench [folder]   (default: a new folder under the temporary directory)

#include "Model/ScanDatabase.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

// Together with kBatch this gives (100,000 + 255) / 256 = 391 batches: 390 full ones and a last
// one of 160 finds.
constexpr int kFinds = 100'000;
constexpr int kBatch = 256;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds one find whose offset is index × 4096. Its name and capture date change with the index,
// so every stored row differs.
SavedItem find(std::int64_t index)
{
    SavedItem item;
    item.candidate = CarvedCandidate{index * 4096, 3'500'000, CarvedType::jpeg, Confidence::intact, false};
    item.index = index;
    item.displayName = "2024-06-03_140500_Canon EOS R5_" + std::to_string(index) + ".jpeg";
    item.captureDate = Date{739'116'300.0 + static_cast<double>(index)};
    item.cameraModel = "Canon EOS R5";
    return item;
}

}

int main(int argc, char** argv)
{
    std::filesystem::path folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "scandb-bench-XXXXXX").string();
        // mkdtemp replaces the X's in the string in place and creates the folder.
        folder = mkdtemp(pattern.data());
    }
    const std::string key = "dev|Card Reader|EOS_DIGITAL|64000000000";
    auto database = std::make_unique<ScanDatabase>(folder / "Scans.sqlite", std::nullopt);
    // Waits for whatever opening queued, so that work falls outside the timed store.
    database->flush();

    auto start = Clock::now();
    database->beginScan(key, "EOS_DIGITAL", 64'000'000'000, std::vector<std::uint64_t>(16, 42));
    double slowestBatch = 0;
    double firstBatches = 0;
    double lastBatches = 0;
    const int batches = (kFinds + kBatch - 1) / kBatch;
    for (int batch = 0; batch < batches; ++batch) {
        std::vector<SavedItem> items;
        for (int i = batch * kBatch; i < std::min(kFinds, (batch + 1) * kBatch); ++i)
            items.push_back(find(i + 1));
        auto batchStart = Clock::now();
        database->append(std::move(items), key);
        // The progress value grows by 1,000,000 per batch.
        database->updateProgress(key, static_cast<std::int64_t>(batch) * 1'000'000);
        // Waiting per batch measures each batch alone, as the growth of batch cost is what matters.
        database->flush();
        double ms = millisecondsSince(batchStart);
        slowestBatch = std::max(slowestBatch, ms);
        // Sums the first 20 and last 20 batches; dividing by 20 at the end gives their means. With
        // 391 batches, the last window is batches 371 to 390.
        if (batch < 20)
            firstBatches += ms;
        if (batch >= batches - 20)
            lastBatches += ms;
    }
    database->finish(key, true);
    database->flush();
    double storeMs = millisecondsSince(start);

    start = Clock::now();
    auto scan = database->load(key);
    double loadMs = millisecondsSince(start);

    std::printf("store %d finds in batches of %d: %.1f ms (mean batch of first 20 %.2f ms, last 20 %.2f ms, "
                "slowest %.2f ms)\n",
                kFinds, kBatch, storeMs, firstBatches / 20, lastBatches / 20, slowestBatch);
    std::printf("load %zu finds: %.1f ms\n", scan ? scan->items.size() : std::size_t(0), loadMs);
    // Closes the database before its folder is removed.
    database.reset();
    if (argc <= 1)
        std::filesystem::remove_all(folder);
    // Succeeds only when the load returns exactly 100,000 finds.
    return scan && scan->items.size() == kFinds ? 0 : 1;
}
