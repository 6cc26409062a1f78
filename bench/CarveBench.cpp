// carve-bench IMAGE [--json] [--expect FILE]: scans a disk image with the default carvers and configuration and
// prints the bytes scanned, the time taken, the throughput, the finds by type and confidence and the bytes
// they claim. With --expect (a line per file known to be in the image: its lower-case SHA-256, or "-" for a
// file that does not lie there whole, optionally followed by its offset) it also scores the recovery in a
// second, untimed run: expected and recovered files, the recovery rate, the finds that match no known file
// and the known files with no find at their offset.
// carve-bench --versus-cat IMAGE [ROUNDS]: alternates a run of `cat IMAGE > /dev/null` with a scan of IMAGE
// (page cache warm, 9 rounds unless given) and prints each pair, then the medians, the scan's peak memory and,
// last, the median scan time as a multiple of the median cat time.
// carve-bench --hostile [MIB]: builds in memory each crafted region that makes overlapping probes re-walk one
// structure (16 MiB each unless given), plus random bytes, and prints each one's scan time and finds.
#include "CarveKit/ByteReader.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/RecoveryScorer.hpp"
#include "CarveKit/Scanner.hpp"
#include "TestSupport/HostileRegions.hpp"
#include "TestSupport/DiskImageBuilder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace {

// Exit status 2 marks a misused command line, kept apart from 1, which the callers return when a
// run throws.
int usage()
{
    std::fprintf(stderr, "usage: carve-bench IMAGE [--json] [--expect FILE] | carve-bench --hostile [MIB] | "
                         "carve-bench --versus-cat IMAGE [ROUNDS]\n");
    return 2;
}

int hostileRows(std::int64_t mebibytes)
{
    // Converts MiB to bytes: the default 16 gives 16,777,216 bytes per region.
    const std::int64_t size = mebibytes * 1'048'576;
    std::vector<test::HostileRegion> regions = test::hostileRegions(size);
    // Random bytes from a fixed seed, 7, give a repeatable baseline of the same size to set the
    // crafted regions against.
    regions.push_back({"random bytes", test::randomBytes(static_cast<std::size_t>(size), 7)});
    std::printf("%-44s %9s %7s %14s\n", "region", "seconds", "finds", "bytes in finds");
    for (const test::HostileRegion& region : regions) {
        DataByteReader reader(region.bytes);
        // A fresh scanner is built for each region before the clock starts, so only the scan
        // itself is timed.
        const Scanner scanner(DefaultCarvers::make(), ScanConfig::defaultConfig());
        auto start = std::chrono::steady_clock::now();
        // No callbacks are passed, and the trailing lambda always returns false.
        auto finds = scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::int64_t bytes = 0;
        for (const auto& find : finds)
            bytes += find.length;
        std::printf("%-44s %9.3f %7zu %14lld\n", region.name.c_str(), seconds, finds.size(), static_cast<long long>(bytes));
    }
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one run of cat, spawn and exit included. posix_spawnp looks cat up on PATH, and the file
// action reopens descriptor 1 on /dev/null so the output is discarded. It throws if the spawn
// fails, if waitpid does not return the child, or if cat ends by a signal or with a nonzero
// status. A failed spawn is tested first, so waitpid is never called with an unset pid.
double catSeconds(const std::string& image)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"cat", image.c_str(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int failed = posix_spawnp(&child, "cat", &actions, nullptr, const_cast<char* const*>(argv), environ);
    // The actions are needed only by the spawn itself, so they are released before the wait.
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cat " + image + " failed");
    return secondsSince(start);
}

// Takes the values by copy, so sorting leaves the caller's order alone. An odd count gives the
// middle value and an even count the mean of the two middle ones: {3, 1, 4, 2} sorts to 1, 2, 3, 4
// and gives 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int versusCat(const std::string& image, int rounds)
{
    // One reader and one scanner serve every round, so setup cost stays out of the per-round scan
    // times.
    FileByteReader reader(image);
    const Scanner scanner(DefaultCarvers::make(), ScanConfig::defaultConfig());
    // Its time is dropped: this first read only fills the page cache, so every recorded cat and
    // scan reads a warm cache.
    catSeconds(image); // warms the page cache
    std::vector<double> cat;
    std::vector<double> scan;
    std::printf("%5s %9s %9s\n", "round", "cat s", "scan s");
    // Each round runs cat, then the scan, and pushes both times at the same index so the printed
    // pairs line up.
    for (int round = 1; round <= rounds; ++round) {
        cat.push_back(catSeconds(image));
        auto start = std::chrono::steady_clock::now();
        scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });
        scan.push_back(secondsSince(start));
        std::printf("%5d %9.3f %9.3f\n", round, cat.back(), scan.back());
    }
    // RUSAGE_SELF reports this process only, not the cat children. ru_maxrss is treated as
    // kibibytes, so dividing by 1024 gives MiB.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("median cat: %.3f s, median scan: %.3f s, scan peak memory: %.1f MiB\n", median(cat), median(scan),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("scan / cat: %.2f x\n", median(scan) / median(cat));
    return 0;
}

// Reads one expected file per line. Blank lines are skipped, the first token must be 64 lower-case
// hex digits or "-", and an optional number after it is the offset. A "-" line must carry an
// offset: "- 4096" gives an entry with offset 4096 and no digest, while "-" alone throws. Tokens
// after the offset are ignored, and a second token that is not a number counts as no offset.
std::vector<ExpectedFile> readExpectedFiles(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<ExpectedFile> files;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hash;
        if (!(fields >> hash))
            continue;
        ExpectedFile file;
        if (hash != "-") {
            if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string::npos)
                throw std::runtime_error(path + ": not a lower-case SHA-256 or -: " + hash);
            file.sha256 = hash;
        }
        long long offset = 0;
        if (fields >> offset)
            file.offset = offset;
        else if (!file.sha256)
            throw std::runtime_error(path + ": a file without a digest needs its offset: " + line);
        files.push_back(std::move(file));
    }
    return files;
}

void printFind(const CarvedCandidate& find)
{
    // Prints offset and length right-aligned in 12 columns, then the raw values of the type and
    // the confidence.
    std::printf("  %12lld %12lld %-5s %s\n", static_cast<long long>(find.offset), static_cast<long long>(find.length),
                std::string(rawValue(find.type)).c_str(), std::string(rawValue(find.confidence)).c_str());
}

}

int main(int argc, char** argv)
{
    // With argc 2, "--versus-cat" falls through to the loop below, where any argument starting
    // with "--" that is no known option ends in usage.
    if (argc >= 3 && std::string(argv[1]) == "--versus-cat") {
        if (argc > 4)
            return usage();
        // The try also covers std::stoi, so a non-numeric ROUNDS is reported as an error with
        // status 1.
        try {
            return versusCat(argv[2], argc == 4 ? std::stoi(argv[3]) : 9);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "carve-bench: %s\n", error.what());
            return 1;
        }
    }
    if (argc >= 2 && std::string(argv[1]) == "--hostile") {
        if (argc > 3)
            return usage();
        return hostileRows(argc == 3 ? std::stoll(argv[2]) : 16);
    }
    std::string image;
    std::optional<std::string> expectPath;
    bool json = false;
    // --json may come anywhere, and --expect is taken once, only with an argument after it. The
    // first argument not starting with "--" is the image. A second such argument, a repeated
    // --expect or any other flag ends in usage.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--json")
            json = true;
        else if (argument == "--expect" && i + 1 < argc && !expectPath)
            expectPath = argv[++i];
        else if (image.empty() && !argument.starts_with("--"))
            image = argument;
        else
            return usage();
    }
    if (image.empty())
        return usage();

    try {
        FileByteReader reader(image);
        const Scanner scanner(DefaultCarvers::make(), ScanConfig::defaultConfig());
        // Set by the progress callback to the last count it reports, so it stays 0 if the scan
        // reports none.
        std::int64_t bytesScanned = 0;
        auto start = std::chrono::steady_clock::now();
        auto finds = scanner.scan(reader, nullptr, nullptr,
                                  [&](const ScanProgress& progress) { bytesScanned = progress.bytesScanned; },
                                  [] { return false; });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Guards against dividing by zero on an instant scan. Megabytes here are decimal:
        // 500,000,000 bytes in 2 s give 250 MB/s.
        double mbPerSecond = seconds > 0 ? static_cast<double>(bytesScanned) / 1e6 / seconds : 0.0;

        std::optional<RecoveryReport> report;
        if (expectPath) {
            // The scorer runs its own scan after the clock has stopped, so scoring never counts in
            // the reported time.
            RecoveryScorer scorer(RecoveryScorer::defaultCarvers(), ScanConfig::defaultConfig());
            report = scorer.scoreFiles(reader, readExpectedFiles(*expectPath), nullptr, [] { return false; });
        }
        std::int64_t claimed = 0;
        for (const auto& find : finds)
            claimed += find.length;
        // Claimed bytes over image size: 3,000,000,000 bytes claimed in a 2,000,000,000-byte image
        // gives 1.50, and an empty image gives 0 instead of dividing by zero.
        const double claimedRatio = reader.size() > 0 ? static_cast<double>(claimed) / static_cast<double>(reader.size()) : 0.0;

        // The JSON form lists every find and returns before the grouped summary below, so it
        // carries no per-type counts.
        if (json) {
            nlohmann::json out = {{"bytes", bytesScanned}, {"seconds", seconds}, {"mbPerSecond", mbPerSecond}};
            out["bytesInFinds"] = claimed;
            out["finds"] = nlohmann::json::array();
            for (const auto& find : finds)
                out["finds"].push_back({{"offset", find.offset}, {"length", find.length},
                                        {"type", rawValue(find.type)}, {"confidence", rawValue(find.confidence)}});
            if (report) {
                out["expected"] = report->expectedCount;
                out["recovered"] = report->matchedCount;
                out["recoveryRate"] = report->recoveryRate();
                out["unmatchedFinds"] = report->unmatchedCandidates.size();
                out["filesWithoutFind"] = report->filesWithoutFind.size();
            }
            std::printf("%s\n", out.dump().c_str());
            return 0;
        }

        // An ordered map keyed by type, then confidence, so the summary prints its groups in
        // sorted order with one count each.
        std::map<std::pair<std::string_view, std::string_view>, int> counts;
        for (const auto& find : finds)
            ++counts[{rawValue(find.type), rawValue(find.confidence)}];
        std::printf("bytes scanned: %lld\n", static_cast<long long>(bytesScanned));
        std::printf("seconds: %.3f\n", seconds);
        std::printf("MB/s: %.1f\n", mbPerSecond);
        std::printf("finds: %zu\n", finds.size());
        // The keys are string_views, which need not end in a null, so each is printed with an
        // explicit length through %.*s.
        for (const auto& [key, count] : counts)
            std::printf("  %-5.*s %-10.*s %d\n", static_cast<int>(key.first.size()), key.first.data(),
                        static_cast<int>(key.second.size()), key.second.data(), count);
        std::printf("bytes in finds: %lld (%.2f x the image)\n", static_cast<long long>(claimed), claimedRatio);
        if (report) {
            std::printf("expected: %td\n", report->expectedCount);
            std::printf("recovered: %td\n", report->matchedCount);
            std::printf("recovery rate: %.4f\n", report->recoveryRate());
            std::printf("finds matching no known file: %zu\n", report->unmatchedCandidates.size());
            for (const CarvedCandidate& find : report->unmatchedCandidates)
                printFind(find);
            std::printf("known files with no find at their offset: %zu\n", report->filesWithoutFind.size());
            // A file with no known offset prints -1, and one with no digest prints "-".
            for (const ExpectedFile& file : report->filesWithoutFind)
                std::printf("  %12lld %s\n", static_cast<long long>(file.offset.value_or(-1)), file.sha256.value_or("-").c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "carve-bench: %s\n", error.what());
        return 1;
    }
}
