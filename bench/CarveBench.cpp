// carve-bench IMAGE [--json]: scans a disk image with the default carvers and configuration and prints the
// bytes scanned, the time taken, the throughput and the finds by type and confidence.
#include "CarveKit/ByteReader.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/Scanner.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <utility>

using namespace tarnwick;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: carve-bench IMAGE [--json]\n");
    return 2;
}

}

int main(int argc, char** argv)
{
    std::string image;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--json")
            json = true;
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
        std::int64_t bytesScanned = 0;
        auto start = std::chrono::steady_clock::now();
        auto finds = scanner.scan(reader, nullptr, nullptr,
                                  [&](const ScanProgress& progress) { bytesScanned = progress.bytesScanned; },
                                  [] { return false; });
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double mbPerSecond = seconds > 0 ? static_cast<double>(bytesScanned) / 1e6 / seconds : 0.0;

        if (json) {
            nlohmann::json out = {{"bytes", bytesScanned}, {"seconds", seconds}, {"mbPerSecond", mbPerSecond}};
            out["finds"] = nlohmann::json::array();
            for (const auto& find : finds)
                out["finds"].push_back({{"offset", find.offset}, {"length", find.length},
                                        {"type", rawValue(find.type)}, {"confidence", rawValue(find.confidence)}});
            std::printf("%s\n", out.dump().c_str());
            return 0;
        }

        std::map<std::pair<std::string_view, std::string_view>, int> counts;
        for (const auto& find : finds)
            ++counts[{rawValue(find.type), rawValue(find.confidence)}];
        std::printf("bytes scanned: %lld\n", static_cast<long long>(bytesScanned));
        std::printf("seconds: %.3f\n", seconds);
        std::printf("MB/s: %.1f\n", mbPerSecond);
        std::printf("finds: %zu\n", finds.size());
        for (const auto& [key, count] : counts)
            std::printf("  %-5.*s %-10.*s %d\n", static_cast<int>(key.first.size()), key.first.data(),
                        static_cast<int>(key.second.size()), key.second.data(), count);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "carve-bench: %s\n", error.what());
        return 1;
    }
}
