// helper-read-bench [SIZE_MIB [ROUNDS]]: reads a loop device over a temporary file of SIZE_MIB (default 1024)
// through the built helper with the application's device reader in the scan's chunk size, then directly with
// O_DIRECT, each from a cold page cache, ROUNDS times (default 5). Run as root. Last line, of the medians:
// helper N MB/s, direct M MB/s, ratio R
//
// helper-read-bench --scan [SIZE_MIB [ROUNDS]]: the scanner with every carver over a loop device holding a
// card of real samples and camera-sized JPEGs (default 512 MiB), through the application's device reader and
// the built helper, and over the same device opened directly (unbuffered, as the helper opens it), each from a
// cold page cache, in ROUNDS pairs whose order alternates (default 9). R is the median of
// the pairs' ratios; B counts what the loop device itself delivered to a helper pass (the most of any round).
// Last line, of the medians:
// helper scan N MB/s, direct scan M MB/s, ratio R, device bytes read B of D
#include <BlockDevicesTestSupport/FakeSysfs.hpp>
#include <CarveKit/DefaultCarvers.hpp>
#include <CarveKit/ScanConfig.hpp>
#include <CarveKit/Scanner.hpp>
#include <Device/HelperConnection.hpp>
#include <TarnwickHelperTestSupport/HelperProcess.hpp>
#include <TarnwickHelperTestSupport/LoopDevice.hpp>
#include <TestSupport/DiskImageBuilder.hpp>
#include <TestSupport/FixtureCard.hpp>
#include <TestSupport/SyntheticJpeg.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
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

// A card the carvers have work on: the shared samples' card where it can be built, then camera-sized JPEGs,
// some cut short, on cluster boundaries between runs of random bytes and zeros.
bool writeCard(const fs::path& path, std::int64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::int64_t written = 0;
    auto write = [&](const std::uint8_t* data, std::int64_t count) {
        count = std::min(count, size - written);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
        written += count;
    };
    if (auto card = test::buildFixtureCard())
        write(card->image.bytes().data(), card->image.size());
    std::mt19937_64 random(1);
    std::vector<Bytes> photos;
    const int sizes[][2] = {{4000, 3000}, {3264, 2448}, {2048, 1536}, {1024, 768}};
    for (std::uint64_t i = 0; i < 4; ++i)
        photos.push_back(test::encodeJpeg(sizes[i][0], sizes[i][1], i + 1, 92));
    const std::int64_t cluster = 32'768;
    while (written < size && out) {
        const Bytes& photo = photos[random() % photos.size()];
        auto length = static_cast<std::int64_t>(photo.size());
        if (random() % 8 == 0)
            length = length / 2 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(length / 2));
        write(photo.data(), length);
        std::int64_t gap = (cluster - written % cluster) % cluster + cluster * static_cast<std::int64_t>(random() % 4);
        Bytes filler = random() % 2 ? Bytes(static_cast<std::size_t>(gap), 0) : test::randomBytes(static_cast<std::size_t>(gap), random());
        write(filler.data(), gap);
    }
    out.close();
    if (!out)
        return false;
    // Written back before the first round: dirty pages survive the cache drop and would slow whichever pass
    // comes first.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

// The device opened the way the helper opens it, unbuffered: whole blocks into aligned memory, then the slice
// asked for. A buffered loop device reads its backing file in small steps and would flatter the helper.
class BlockDeviceReader final : public ByteReader {
public:
    static constexpr std::int64_t kBlock = 4096;

    explicit BlockDeviceReader(const std::string& path, std::int64_t size)
        : m_fd(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC))
        , m_size(size)
    {
    }
    ~BlockDeviceReader() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        Bytes bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(m_size - at, 0, std::max<std::int64_t>(length, 0))));
        bytes.resize(static_cast<std::size_t>(readInto(at, bytes)));
        return bytes;
    }
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        if (at < 0)
            throw ByteReaderError::negativeOffset(at);
        std::int64_t wanted = std::clamp<std::int64_t>(m_size - at, 0, static_cast<std::int64_t>(out.size()));
        if (wanted == 0)
            return 0;
        std::int64_t start = at / kBlock * kBlock;
        std::int64_t end = std::min(m_size, (at + wanted + kBlock - 1) / kBlock * kBlock);
        auto length = static_cast<std::size_t>(end - start);
        if (m_capacity < length) {
            void* memory = nullptr;
            if (::posix_memalign(&memory, 65536, length) != 0)
                throw ByteReaderError::readFailed(at, ENOMEM);
            m_buffer.reset(static_cast<std::uint8_t*>(memory));
            m_capacity = length;
        }
        ssize_t count;
        do {
            count = ::pread(m_fd, m_buffer.get(), length, start);
        } while (count < 0 && errno == EINTR);
        if (count < 0)
            throw ByteReaderError::readFailed(at, errno);
        auto got = std::clamp<std::int64_t>(count - (at - start), 0, wanted);
        std::memcpy(out.data(), m_buffer.get() + (at - start), static_cast<std::size_t>(got));
        return got;
    }

private:
    int m_fd;
    std::int64_t m_size;
    std::unique_ptr<std::uint8_t, decltype(&std::free)> m_buffer{nullptr, &std::free};
    std::size_t m_capacity = 0;
};

// Counts the requests a scan makes of its source: through the helper each is a round trip.
class CountingReader final : public ByteReader {
public:
    explicit CountingReader(ByteReader& inner) : m_inner(inner) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        ++requests;
        return m_inner.read(at, length);
    }
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        ++requests;
        return m_inner.readInto(at, out);
    }
    ByteSpan view(std::int64_t at, std::int64_t length) const override { return m_inner.view(at, length); }

    std::int64_t requests = 0;

private:
    ByteReader& m_inner;
};

struct Served {
    testing::ScratchFolder folder{"read-bench"};
    fs::path backing = folder.path() / "backing.img";
    std::unique_ptr<testing::LoopDevice> loop;
    std::unique_ptr<testing::LoopDiskHelper> disk;
};

int scanBench(Served& served, std::int64_t size, int rounds)
{
    auto& loop = *served.loop;
    auto& helper = served.disk->helper();
    std::vector<double> helperRates, directRates, ratios;
    std::int64_t mostRead = 0;
    std::size_t helperFinds = 0, directFinds = 0;
    std::int64_t helperRequests = 0, directRequests = 0;

    auto helperPass = [&] {
        dropCache(served.backing, loop.path());
        HelperConnection connection(helper.socketPath(), false, HelperConnection::Timeouts{});
        auto opened = connection.open(loop.name());
        DeviceByteReader device(opened, connection);
        CountingReader reader(device);
        Scanner scanner(DefaultCarvers::make(), ScanConfig::defaultConfig());
        auto before = loop.bytesRead();
        auto start = std::chrono::steady_clock::now();
        helperFinds = scanner.scan(reader, {}, {}, {}, {}).size();
        auto elapsed = std::chrono::steady_clock::now() - start;
        helperRequests = reader.requests;
        mostRead = std::max(mostRead, loop.bytesRead() - before);
        connection.close(opened.handle);
        helperRates.push_back(megabytesPerSecond(size, elapsed));
    };
    auto directPass = [&] {
        dropCache(served.backing, loop.path());
        BlockDeviceReader device(loop.path(), size);
        if (!device.valid())
            throw std::runtime_error("cannot open " + loop.path());
        CountingReader direct(device);
        Scanner scanner(DefaultCarvers::make(), ScanConfig::defaultConfig());
        auto start = std::chrono::steady_clock::now();
        directFinds = scanner.scan(direct, {}, {}, {}, {}).size();
        directRates.push_back(megabytesPerSecond(size, std::chrono::steady_clock::now() - start));
        directRequests = direct.requests;
    };

    // One untimed read of the whole card from a cold page cache first: a cache below the backing file (the
    // host's disk cache) is out of the drop's reach, and the first round's first pass alone would fill it.
    try {
        dropCache(served.backing, loop.path());
        BlockDeviceReader warm(loop.path(), size);
        Bytes piece(8 << 20);
        for (std::int64_t at = 0; warm.valid() && at < size; at += static_cast<std::int64_t>(piece.size()))
            warm.readInto(at, piece);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot read %s: %s\n", loop.path().c_str(), error.what());
        return 1;
    }

    for (int round = 0; round < rounds; ++round) {
        try {
            // Each goes first in every other round, so that neither gains from what the machine does in turn.
            if (round % 2 == 0) {
                helperPass();
                directPass();
            } else {
                directPass();
                helperPass();
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "scan failed: %s\n%s\n", error.what(), helper.log().c_str());
            return 1;
        }
        ratios.push_back(helperRates.back() / directRates.back());
        std::printf("round %d: helper scan %.0f MB/s, direct scan %.0f MB/s, ratio %.2f, finds %zu and %zu, "
                    "requests %lld and %lld\n",
            round + 1, helperRates.back(), directRates.back(), ratios.back(), helperFinds, directFinds,
            static_cast<long long>(helperRequests), static_cast<long long>(directRequests));
        if (helperFinds != directFinds) {
            std::fprintf(stderr, "the two scans found different things\n");
            return 1;
        }
    }
    std::printf("size %lld MiB, medians of %d rounds (the ratio's of each round's pair), B the most of any round\n",
        static_cast<long long>(size >> 20), rounds);
    std::printf("helper scan %.0f MB/s, direct scan %.0f MB/s, ratio %.2f, device bytes read %lld of %lld\n",
        median(helperRates), median(directRates), median(ratios), static_cast<long long>(mostRead),
        static_cast<long long>(size));
    return 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool scan = !args.empty() && args.front() == "--scan";
    if (scan)
        args.erase(args.begin());
    std::int64_t sizeMiB = args.size() > 0 ? std::atoll(args[0].c_str()) : (scan ? 512 : 1024);
    int rounds = args.size() > 1 ? std::atoi(args[1].c_str()) : (scan ? 9 : 5);
    if (sizeMiB <= 0 || rounds <= 0 || args.size() > 2) {
        std::fprintf(stderr, "usage: helper-read-bench [--scan] [SIZE_MIB [ROUNDS]]\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "helper-read-bench needs root for its loop device\n");
        return 2;
    }
    const std::int64_t size = sizeMiB << 20;
    const std::int64_t chunk = ScanConfig::defaultConfig().chunkSize;

    Served served;
    const auto& backing = served.backing;
    if (!(scan ? writeCard(backing, size) : writeBacking(backing, size))) {
        std::fprintf(stderr, "cannot write %s\n", backing.c_str());
        return 1;
    }
    served.loop = std::make_unique<testing::LoopDevice>(backing, 512);
    auto& loop = *served.loop;
    if (!loop.valid()) {
        std::fprintf(stderr, "no loop device available\n");
        return 1;
    }
    served.disk = std::make_unique<testing::LoopDiskHelper>(served.folder.path(), loop, size);
    auto& helper = served.disk->helper();
    if (!helper.started()) {
        std::fprintf(stderr, "helper did not start:\n%s\n", helper.log().c_str());
        return 1;
    }
    if (scan)
        return scanBench(served, size, rounds);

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
