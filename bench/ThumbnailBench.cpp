// Decodes the tile thumbnail (264 pixels, embedded first) and the validation thumbnail (256 pixels, always
// from the image) of each file given, or of every picture in the shared fixtures, and prints the mean time of
// each and the process's peak memory. The thumbnail service has half a second per picture.
// Then the application's own decode jobs in alternating rounds: a tile's (picture, verdict and EXIF in one) in
// this process and in a decode worker, and a preview until it is ready to show, as it was made before (full
// size in this process, then fitted to the screen) and as a worker makes it now (fitted there). The last line
// is the median cost per tile that the worker adds.

#include "ImageIO/DecodeJob.hpp"
#include "ImageIO/ImageSource.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#if defined(TARNWICK_BENCH_QT)
#include <QImage>
#endif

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

/// Median times of a job run here and in a worker, in alternating rounds so that load on the machine falls on
/// both alike; `same` judges each round's two outcomes.
Paired pairedRounds(const std::function<DecodeOutcome()>& here, const std::function<DecodeOutcome()>& worker,
                    const std::function<bool(const DecodeOutcome&, const DecodeOutcome&)>& same)
{
    std::vector<double> hereTimes;
    std::vector<double> workerTimes;
    Paired paired;
    for (int round = 0; round < kRounds; ++round) {
        DecodeOutcome a;
        DecodeOutcome b;
        hereTimes.push_back(millisecondsOf([&] { a = here(); }));
        workerTimes.push_back(millisecondsOf([&] { b = worker(); }));
        paired.sameResult = paired.sameResult && b.finished && a.picture.has_value() == b.picture.has_value()
            && (!a.picture || same(a, b));
    }
    paired.here = median(hereTimes);
    paired.worker = median(workerTimes);
    return paired;
}

std::vector<std::uint8_t> readAllBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The decoded preview brought to the screen as the preview stage does it: scaled to fit the screen's long
/// edge and converted to the screen's pixel format. Without Qt (the core-only build) the picture is left as
/// it came, which favours the full-size decode.
void fitAsShown(std::optional<DecodedImage>& picture, int screenEdge)
{
#if defined(TARNWICK_BENCH_QT)
    if (!picture)
        return;
    QImage image(picture->pixels.data(), picture->width, picture->height, picture->bytesPerRow,
                 picture->layout == PixelLayout::rgba ? QImage::Format_RGBA8888 : QImage::Format_ARGB32_Premultiplied);
    if (std::max(image.width(), image.height()) > screenEdge)
        image = image.scaled(screenEdge, screenEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    picture->width = image.width();
    picture->height = image.height();
#else
    (void)picture;
    (void)screenEdge;
#endif
}

void isolationRows(const std::vector<std::filesystem::path>& files)
{
    DecodeWorkers workers(DecodeWorkers::programPath());
    DecodeJob tile;
    tile.picture = JobPicture::thumbnail;
    tile.maxPixelSize = 264;
    tile.validate = true;
    tile.exif = true;
    // The preview is shown no larger than the screen; 2560 is a common long edge.
    constexpr int kScreenEdge = 2560;
    DecodeJob previewBefore;
    previewBefore.picture = JobPicture::preview;
    previewBefore.unknownSizeMaxPixel = kScreenEdge;
    previewBefore.exif = true;
    DecodeJob previewNow = previewBefore;
    previewNow.maxPixelSize = kScreenEdge;
    // The first job starts a worker; the application pays that once, not per tile.
    workers.run(tile, readAllBytes(files.front()));

    std::printf("\n%-32s %-34s %-34s\n", "file", "tile job: here / worker (ms)", "preview: before / now (ms)");
    std::vector<double> tileCosts;
    double previewsBefore = 0;
    double previewsNow = 0;
    for (const auto& file : files) {
        const std::vector<std::uint8_t> bytes = readAllBytes(file);
        const std::string extension = file.extension().string();
        previewBefore.raw = extension != ".jpg" && extension != ".png" && extension != ".tif" && extension != ".tiff"
            && extension != ".heic" && extension != ".HEIC" && extension != ".HIF";
        previewNow.raw = previewBefore.raw;
        const Paired a = pairedRounds([&] { return runDecodeJobHere(tile, bytes); }, [&] { return workers.run(tile, bytes); },
                                      [](const DecodeOutcome& x, const DecodeOutcome& y) {
                                          return x.picture->pixels == y.picture->pixels;
                                      });
        // A preview until it is ready to show: as the application made it before decodes moved to workers (the
        // full-size picture decoded in this process, then fitted to the screen) and as it makes it now (the
        // worker decodes and fits it).
        const Paired b = pairedRounds(
            [&] {
                DecodeOutcome outcome = runDecodeJobHere(previewBefore, bytes);
                fitAsShown(outcome.picture, kScreenEdge);
                return outcome;
            },
            [&] {
                DecodeOutcome outcome = workers.run(previewNow, bytes);
                fitAsShown(outcome.picture, kScreenEdge);
                return outcome;
            },
            // The two scalers may round a side differently by a pixel.
            [](const DecodeOutcome& x, const DecodeOutcome& y) {
                return std::abs(x.picture->width - y.picture->width) <= 1
                    && std::abs(x.picture->height - y.picture->height) <= 1;
            });
        tileCosts.push_back(a.worker - a.here);
        previewsBefore += b.here;
        previewsNow += b.worker;
        std::printf("%-32s %8.1f / %8.1f (%+6.1f) %-4s %8.1f / %8.1f (%+6.1f) %-4s\n", file.filename().string().c_str(),
                    a.here, a.worker, a.worker - a.here, a.sameResult ? "" : "DIFF", b.here, b.worker, b.worker - b.here,
                    b.sameResult ? "" : "DIFF");
    }
    std::printf("previews of all files, ready to show on a %d-pixel screen: %.0f ms in process at full size before, "
                "%.0f ms in a worker now (%.2f times)\n",
                kScreenEdge, previewsBefore, previewsNow, previewsNow / std::max(previewsBefore, 0.001));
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
