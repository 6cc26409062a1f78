// Decodes the tile thumbnail (264 pixels, embedded first) and the validation thumbnail (256 pixels, always
// from the image) of each file given, or of every picture in the shared fixtures, and prints the mean time of
// each and the process's peak memory. The thumbnail service has half a second per picture.
// Then the application's own decode jobs, a tile's (picture, verdict and EXIF in one) and a preview's, each
// run in this process and in a decode worker in alternating rounds; the last line is the median cost per tile
// that the worker adds.

#include "ImageIO/DecodeJob.hpp"
#include "ImageIO/ImageSource.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;

double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
    bool gotImage = false;
};

Timing measure(const std::vector<std::uint8_t>& bytes, const ThumbnailOptions& options)
{
    Timing timing;
    const auto start = Clock::now();
    const double cpuStart = threadCpuMilliseconds();
    for (int i = 0; i < kRounds; ++i) {
        auto source = ImageSource::create(bytes);
        timing.gotImage = source && source->thumbnail(options).has_value();
    }
    timing.wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
    timing.cpu = (threadCpuMilliseconds() - cpuStart) / kRounds;
    return timing;
}

std::vector<std::filesystem::path> defaultFiles()
{
    std::vector<std::filesystem::path> files;
    const std::filesystem::path folder = std::filesystem::path(TARNWICK_FIXTURES_DIR) / "media";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".mov" && extension != ".mp4")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

double millisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Paired {
    double here = 0;
    double worker = 0;
    bool sameResult = true;
};

/// Median times of the job in this process and in a worker, in alternating rounds so that load on the
/// machine falls on both alike.
Paired pairedRounds(DecodeWorkers& workers, const DecodeJob& job, const std::vector<std::uint8_t>& bytes)
{
    std::vector<double> here;
    std::vector<double> worker;
    Paired paired;
    for (int round = 0; round < kRounds; ++round) {
        DecodeOutcome a;
        DecodeOutcome b;
        here.push_back(millisecondsOf([&] { a = runDecodeJobHere(job, bytes); }));
        worker.push_back(millisecondsOf([&] { b = workers.run(job, bytes); }));
        const bool samePicture = a.picture.has_value() == b.picture.has_value()
            && (!a.picture || a.picture->pixels == b.picture->pixels);
        paired.sameResult = paired.sameResult && b.finished && samePicture;
    }
    paired.here = median(here);
    paired.worker = median(worker);
    return paired;
}

std::vector<std::uint8_t> readAllBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void isolationRows(const std::vector<std::filesystem::path>& files)
{
    DecodeWorkers workers(DecodeWorkers::programPath());
    DecodeJob tile;
    tile.picture = JobPicture::thumbnail;
    tile.maxPixelSize = 264;
    tile.validate = true;
    tile.exif = true;
    DecodeJob preview;
    preview.picture = JobPicture::preview;
    preview.unknownSizeMaxPixel = 2560;
    preview.exif = true;
    // The first job starts a worker; the application pays that once, not per tile.
    workers.run(tile, readAllBytes(files.front()));

    std::printf("\n%-32s %-34s %-34s\n", "file", "tile job: here / worker (ms)", "preview job: here / worker (ms)");
    std::vector<double> tileCosts;
    std::vector<double> previewRatios;
    for (const auto& file : files) {
        const std::vector<std::uint8_t> bytes = readAllBytes(file);
        const std::string extension = file.extension().string();
        preview.raw = extension != ".jpg" && extension != ".png" && extension != ".tif" && extension != ".tiff"
            && extension != ".heic" && extension != ".HEIC" && extension != ".HIF";
        const Paired a = pairedRounds(workers, tile, bytes);
        const Paired b = pairedRounds(workers, preview, bytes);
        tileCosts.push_back(a.worker - a.here);
        if (b.here > 0)
            previewRatios.push_back(b.worker / b.here);
        std::printf("%-32s %8.1f / %8.1f (%+6.1f) %-4s %8.1f / %8.1f (%+6.1f) %-4s\n", file.filename().string().c_str(),
                    a.here, a.worker, a.worker - a.here, a.sameResult ? "" : "DIFF", b.here, b.worker, b.worker - b.here,
                    b.sameResult ? "" : "DIFF");
    }
    std::printf("preview in a worker: median %.2f times the time in process\n", median(previewRatios));
    std::printf("isolation cost per tile: median %+.1f ms, largest %+.1f ms\n", median(tileCosts),
                *std::max_element(tileCosts.begin(), tileCosts.end()));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> files(argv + 1, argv + argc);
    if (files.empty())
        files = defaultFiles();
    ThumbnailOptions tile;
    tile.maxPixelSize = 264;
    ThumbnailOptions validation;
    validation.maxPixelSize = 256;
    validation.source = ThumbnailSource::imageAlways;
    std::printf("%-32s %10s  %-28s %-28s\n", "file", "bytes", "tile 264 (embedded first)", "validation 256 (image)");
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Timing a = measure(bytes, tile);
        const Timing b = measure(bytes, validation);
        std::printf("%-32s %10zu  %8.1f ms (cpu %7.1f) %-4s %8.1f ms (cpu %7.1f) %-4s\n",
                    file.filename().string().c_str(), bytes.size(), a.wall, a.cpu, a.gotImage ? "" : "none", b.wall,
                    b.cpu, b.gotImage ? "" : "none");
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (!files.empty())
        isolationRows(files);
}
