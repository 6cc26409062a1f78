// helper-read-bench [SIZE_MIB [ROUNDS]]: reads a loop device over a temporary file of SIZE_MIB (default 1024)
// through the built helper with the application's device reader in the scan's chunk size, then directly with
// O_DIRECT, each from a cold page cache, ROUNDS times (default 5). Run as root. Last line, of the medians:
// helper N MB/s, direct M MB/s, ratio R
#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <CarveKit/ScanConfig.hpp>
#include <Device/HelperConnection.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>
#include <TarnwickHelperTestSupport/LoopDevice.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

bool writeBacking(const fs::path& path, std::int64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<std::uint64_t> chunk((8 << 20) / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    bool ok = true;
    for (std::int64_t at = 0; at < size && ok; at += static_cast<std::int64_t>(chunk.size() * 8)) {
        for (auto& word : chunk) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        auto count = static_cast<std::size_t>(std::min<std::int64_t>(size - at, chunk.size() * 8));
        ok = ::write(fd, chunk.data(), count) == static_cast<ssize_t>(count);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Both passes start cold: the loop device reads its backing file through that file's page cache.
void dropCache(const fs::path& backing, const std::string& device)
{
    for (const auto& path : {backing.string(), device}) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double megabytesPerSecond(std::int64_t bytes, std::chrono::steady_clock::duration elapsed)
{
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

}

int main(int argc, char** argv)
{
    std::int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (sizeMiB <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: helper-read-bench [SIZE_MIB [ROUNDS]]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "helper-read-bench needs root for its loop device\n");
        return 2;
    }
    const std::int64_t size = sizeMiB << 20;
    const std::int64_t chunk = ScanConfig::defaultConfig().chunkSize;

    testing::ScratchFolder folder("read-bench");
    auto backing = folder.path() / "backing.img";
    if (!writeBacking(backing, size)) {
        std::fprintf(stderr, "cannot write %s\n", backing.c_str());
        return 1;
    }
    testing::LoopDevice loop(backing, 512);
    if (!loop.valid()) {
        std::fprintf(stderr, "no loop device available\n");
        return 1;
    }
    testing::LoopDiskHelper served(folder.path(), loop, size);
    auto& helper = served.helper();
    if (!helper.started()) {
        std::fprintf(stderr, "helper did not start:\n%s\n", helper.log().c_str());
        return 1;
    }

    // Alternating rounds, each pass from a cold cache and the helper's on a connection of its own: the medians
    // hold up on a machine that is busy with something else now and then.
    std::uint64_t sum = 0;
    std::vector<double> helperRates, directRates;
    for (int round = 0; round < rounds; ++round) {
        dropCache(backing, loop.path());
        HelperConnection connection(helper.socketPath(), false, HelperConnection::Timeouts{});
        auto start = std::chrono::steady_clock::now();
        std::int64_t viaHelper = 0;
        try {
            auto opened = connection.open(loop.name());
            DeviceByteReader reader(opened, connection);
            for (std::int64_t at = 0; at < size; at += chunk) {
                auto bytes = reader.read(at, chunk);
                if (bytes.empty())
                    break;
                sum += bytes[bytes.size() / 2];
                viaHelper += static_cast<std::int64_t>(bytes.size());
            }
            auto elapsed = std::chrono::steady_clock::now() - start;
            connection.close(opened.handle);
            helperRates.push_back(megabytesPerSecond(viaHelper, elapsed));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "helper read failed: %s\n%s\n", error.what(), helper.log().c_str());
            return 1;
        }

        dropCache(backing, loop.path());
        int fd = ::open(loop.path().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        void* memory = nullptr;
        if (fd < 0 || ::posix_memalign(&memory, 65536, static_cast<std::size_t>(chunk)) != 0) {
            std::fprintf(stderr, "cannot open %s unbuffered\n", loop.path().c_str());
            return 1;
        }
        std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(static_cast<std::uint8_t*>(memory), &std::free);
        start = std::chrono::steady_clock::now();
        std::int64_t direct = 0;
        for (std::int64_t at = 0; at < size; at += chunk) {
            ssize_t count = ::pread(fd, buffer.get(), static_cast<std::size_t>(chunk), at);
            if (count <= 0)
                break;
            sum += buffer.get()[count / 2];
            direct += count;
        }
        directRates.push_back(megabytesPerSecond(direct, std::chrono::steady_clock::now() - start));
        ::close(fd);
        std::printf("round %d: helper %.0f MB/s, direct %.0f MB/s\n", round + 1, helperRates.back(),
            directRates.back());
    }

    double helperRate = median(helperRates);
    double directRate = median(directRates);
    std::printf("size %lld MiB, chunk %lld bytes, checksum %llu, medians of %d rounds\n",
        static_cast<long long>(sizeMiB), static_cast<long long>(chunk), static_cast<unsigned long long>(sum), rounds);
    std::printf("helper %.0f MB/s, direct %.0f MB/s, ratio %.2f\n", helperRate, directRate, helperRate / directRate);
    return 0;
}
