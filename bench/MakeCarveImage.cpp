// make-carve-image OUT SIZE_MIB [SEED]: writes a card-like disk image for carve-bench: JPEGs of camera
// sizes, most of them on 32 KiB cluster boundaries, some cut short, between runs of random bytes and zeros.
// make-carve-image --fixture-card OUT: writes the card of real samples that the carving tests use (files
// inside a stripped raw file's claimed length, a fragmented movie). --recordings-card OUT writes twenty
// interrupted movie recordings, --cut-raw-card OUT a hundred DNGs that claim far more than they hold. Each
// also writes OUT.expect for carve-bench --expect: a line per file that starts on the card, its SHA-256 when
// it lies there whole ("-" when it does not) and its offset.
#include "TestSupport/FixtureCard.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

int writeCard(const std::optional<test::FixtureCard>& card, const std::string& out)
{
    if (!card) {
        std::fprintf(stderr, "make-carve-image: the shared samples are absent\n");
        return 1;
    }
    card->image.writeTo(out);
    std::ofstream expect(out + ".expect", std::ios::trunc);
    for (const ExpectedFile& file : card->expectedFiles)
        expect << file.sha256.value_or("-") << ' ' << file.offset.value_or(0) << '\n';
    for (const auto& [name, offset] : card->files)
        std::printf("%12lld %s\n", static_cast<long long>(offset), name.c_str());
    std::printf("%s: %lld bytes, %zu files, %zu expected byte-exact\n", out.c_str(),
                static_cast<long long>(card->image.size()), card->expectedFiles.size(), card->expectedHashes.size());
    return expect ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    const std::map<std::string, std::optional<test::FixtureCard> (*)()> cards = {
        {"--fixture-card", test::buildFixtureCard},
        {"--recordings-card", test::buildInterruptedRecordingsCard},
        {"--cut-raw-card", test::buildCutRawCard},
    };
    if (argc == 3 && cards.contains(argv[1]))
        return writeCard(cards.at(argv[1])(), argv[2]);
    if (argc < 3 || argc > 4 || std::string(argv[1]).starts_with("--")) {
        std::fprintf(stderr, "usage: make-carve-image OUT SIZE_MIB [SEED] | make-carve-image "
                             "--fixture-card|--recordings-card|--cut-raw-card OUT\n");
        return 2;
    }
    try {
        const std::int64_t size = std::stoll(argv[2]) * 1'048'576;
        const std::uint64_t seed = argc == 4 ? std::stoull(argv[3]) : 1;
        std::mt19937_64 random(seed);

        std::vector<Bytes> photos;
        const int sizes[][2] = {{4000, 3000}, {3264, 2448}, {2592, 1944}, {2048, 1536}, {1600, 1200}, {1024, 768}};
        for (std::uint64_t i = 0; i < 6; ++i)
            photos.push_back(test::encodeJpeg(sizes[i][0], sizes[i][1], seed + i, 92));

        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        std::int64_t written = 0;
        auto write = [&](const std::uint8_t* data, std::int64_t count) {
            count = std::min(count, size - written);
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
            written += count;
        };
        auto pad = [&](std::int64_t count, bool zeros) {
            Bytes filler = zeros ? Bytes(static_cast<std::size_t>(count), 0) : test::randomBytes(static_cast<std::size_t>(count), random());
            write(filler.data(), count);
        };
        int jpegs = 0;
        while (written < size) {
            const Bytes& photo = photos[random() % photos.size()];
            // One in eight is cut short, as files half overwritten on a reused card are.
            std::int64_t length = static_cast<std::int64_t>(photo.size());
            if (random() % 8 == 0)
                length = length / 2 + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(length / 2));
            write(photo.data(), length);
            ++jpegs;
            const std::int64_t cluster = 32'768;
            std::int64_t gap = (cluster - written % cluster) % cluster;
            if (random() % 4 == 0)
                gap += cluster * static_cast<std::int64_t>(random() % 8);
            pad(gap, random() % 2 == 0);
        }
        if (!out)
            throw std::runtime_error(std::string("cannot write ") + argv[1]);
        std::printf("%s: %lld bytes, %d JPEGs\n", argv[1], static_cast<long long>(written), jpegs);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-carve-image: %s\n", error.what());
        return 1;
    }
}
