// Decodes the tile thumbnail (264 pixels, embedded first) and the validation thumbnail (256 pixels, always
// from the image) of each file given, or of every picture in the shared fixtures, and prints the mean time of
// each and the process's peak memory. The thumbnail service has half a second per picture.

#include "ImageIO/ImageSource.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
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
}
