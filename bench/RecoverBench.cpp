// recover-bench IMAGE OUTDIR [--layout "By date"|"By type"|"One folder"]: drives the app model headless as the
// application would: scans IMAGE as a disk image, waits for the results and duplicate detection, recovers every
// find into a folder under OUTDIR and prints the outcome's counts and the time each step took. Settings, the
// scan database and the sleep inhibitor are private to the run, so no user setting or saved scan is touched.
// It also times the numbering of a burst of equal file names. Exits 1 when a copy or a report failed.
#include "AppModel/AppModel.hpp"
#include "AppModel/DuplicateDetection.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "ThumbnailKit/NameRegistry.hpp"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

using namespace tarnwick;

namespace {

using Clock = std::chrono::steady_clock;

int usage()
{
    std::fprintf(stderr, "usage: recover-bench IMAGE OUTDIR [--layout \"By date\"|\"By type\"|\"One folder\"]\n");
    return 2;
}

template <typename Condition> void runUntil(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Detection hashes only finds that could be copies (same type and length); it is done when all of them have one
// or, for finds whose edges could not be read, when a generous grace period has passed.
bool dedupeSettled(const AppModel& model)
{
    std::map<std::string, int> groups;
    for (const CarvedItem& item : model.items())
        ++groups[DuplicateDetection::groupKey(item)];
    return std::all_of(model.items().begin(), model.items().end(), [&](const CarvedItem& item) {
        return groups[DuplicateDetection::groupKey(item)] < 2 || item.contentHash.has_value();
    });
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Seconds to give `count` finds with one timestamp their unique names, as a scan does.
double equalNamesSeconds(int count)
{
    NameRegistry registry;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i)
        registry.unique("2024-05-01 12.30.45 Canon EOS R5.cr3");
    return secondsSince(start);
}

/// The scan database writes behind the model's back: the scratch folder that holds it may only go once the
/// writes are made, or they fail against a folder that is no longer there.
struct FlushOnExit {
    AppModel& model;
    ~FlushOnExit() { model.flushScanDatabase(); }
};

}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
        return usage();
    RecoveryLayout layout = RecoveryLayout::byDate;
    if (argc == 5) {
        auto chosen = fromRawValue<RecoveryLayout>(argv[4]);
        if (std::string(argv[3]) != "--layout" || !chosen)
            return usage();
        layout = *chosen;
    }
    const std::filesystem::path image = std::filesystem::absolute(argv[1]);
    const std::filesystem::path outFolder = std::filesystem::absolute(argv[2]);

    QCoreApplication application(argc, argv);
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "recover-bench: no temporary folder\n");
        return 1;
    }
    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(scratch.filePath(QStringLiteral("settings.json")));
    dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
    dependencies.databasePath = scratch.filePath(QStringLiteral("Scans.sqlite")).toStdString();
    AppModel model(std::move(dependencies));
    const FlushOnExit flushOnExit {model};
    model.setRecoveryLayout(layout);
    model.setRecoveryBase(outFolder);

    const Clock::time_point scanStart = Clock::now();
    model.startScan(image);
    runUntil([&] { return model.errorMessage() || (model.stage() == AppModel::Stage::results && !model.isScanRunning()); });
    if (model.errorMessage()) {
        std::fprintf(stderr, "recover-bench: %s\n", model.errorMessage()->toStdString().c_str());
        return 1;
    }
    const double scanSeconds = secondsSince(scanStart);
    const Clock::time_point dedupeStart = Clock::now();
    const Clock::time_point dedupeDeadline = dedupeStart + std::chrono::minutes(10);
    runUntil([&] { return dedupeSettled(model) || Clock::now() > dedupeDeadline; });
    const double dedupeSeconds = secondsSince(dedupeStart);

    std::vector<CarvedItem> items = model.items();
    std::int64_t bytes = 0;
    std::int64_t duplicates = 0;
    for (const CarvedItem& item : items) {
        bytes += std::max<std::int64_t>(item.candidate.length, 0);
        duplicates += item.isDuplicate ? 1 : 0;
    }
    std::printf("image       %s\n", image.c_str());
    std::printf("finds       %zu (%lld duplicates)\n", items.size(), static_cast<long long>(duplicates));
    std::printf("scan        %.3f s\n", scanSeconds);
    std::printf("duplicates  %.3f s\n", dedupeSeconds);
    constexpr int kEqualNames = 20'000;
    std::printf("naming      %.3f s (%d equal names)\n", equalNamesSeconds(kEqualNames), kEqualNames);
    if (items.empty())
        return 0;

    const Clock::time_point recoverStart = Clock::now();
    model.recover(items);
    if (model.recoveryBlock()) {
        std::fprintf(stderr, "recover-bench: refused: %s\n", model.recoveryBlock()->message.toStdString().c_str());
        return 1;
    }
    runUntil([&] { return model.recoveryOutcome().has_value(); });
    const double recoverSeconds = secondsSince(recoverStart);

    const RecoveryOutcome& outcome = *model.recoveryOutcome();
    std::printf("layout      %s\n", std::string(rawValue(outcome.layout)).c_str());
    std::printf("folder      %s\n", outcome.folder.c_str());
    std::printf("written     %lld\n", static_cast<long long>(outcome.written));
    std::printf("partial     %lld\n", static_cast<long long>(outcome.partial));
    std::printf("failed      %lld\n", static_cast<long long>(outcome.failed));
    std::printf("bytes       %lld\n", static_cast<long long>(bytes));
    std::printf("reports     %s%s\n", outcome.report.c_str(),
                outcome.reportsFailed > 0 ? " (not all written)" : "");
    std::printf("recovery    %.3f s (%.1f MB/s)\n", recoverSeconds,
                recoverSeconds > 0 ? static_cast<double>(bytes) / 1e6 / recoverSeconds : 0.0);
    if (outcome.failed > 0 || outcome.reportsFailed > 0) {
        std::fprintf(stderr, "recover-bench: %lld finds and %lld reports could not be written\n",
                     static_cast<long long>(outcome.failed), static_cast<long long>(outcome.reportsFailed));
        return 1;
    }
    return 0;
}
