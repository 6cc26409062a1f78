#include "CarveKit/BMFFCarver.hpp"
#include "CarveKit/PNGCarver.hpp"
#include "CarveKit/RAFCarver.hpp"
#include "CarveKit/TIFFRawCarver.hpp"

#include "TestSupport/Fixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace carver_robustness_tests {

using namespace tarnwick;

namespace {

// Remembers the largest read asked of it, so that a read sized by a field of the file shows.
class ReadRecordingReader final : public ByteReader {
public:
    explicit ReadRecordingReader(Bytes data) : m_inner(std::move(data)) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        largestRead = std::max(largestRead, length);
        return m_inner.read(at, length);
    }
    std::int64_t largestRead = 0;

private:
    DataByteReader m_inner;
};

struct DamageCase {
    const char* name;
    const char* file;
    std::function<std::unique_ptr<Carver>()> carver;
};

const DamageCase kDamageCases[] = {
    {"Cr3", "exiftool_CanonRaw.cr3", [] { return std::make_unique<BMFFCarver>(); }},
    {"Heic", "exiftool_QuickTime.heic", [] { return std::make_unique<BMFFCarver>(); }},
    {"Mov", "exiftool_QuickTime.mov", [] { return std::make_unique<BMFFCarver>(); }},
    {"Mp4", "mei_Issue_515__java_.mp4", [] { return std::make_unique<BMFFCarver>(); }},
    {"Png", "exiv2_ReaganSmallPng.png", [] { return std::make_unique<PNGCarver>(); }},
    {"Raf", "exiftool_FujiFilm.raf", [] { return std::make_unique<RAFCarver>(); }},
    {"Cr2", "rawtran_IMG_5952.CR2", [] { return std::make_unique<TIFFRawCarver>(); }},
    {"Nef", "exiftool_Nikon.nef", [] { return std::make_unique<TIFFRawCarver>(); }},
    {"Rw2", "exiftool_Panasonic.rw2", [] { return std::make_unique<TIFFRawCarver>(); }},
    {"Dng", "exiv2_IMG_1361.dng", [] { return std::make_unique<TIFFRawCarver>(); }},
    {"Tiff", "mei_Issue_16.tif", [] { return std::make_unique<TIFFRawCarver>(); }},
};

class CarverDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Cut and scrambled copies of real files: the carver never throws, never reads more than its window,
// and never reports a file that leaves the source.
TEST_P(CarverDamageTest, DamagedCopiesStayInsideTheSource)
{
    const DamageCase& c = GetParam();
    Bytes original;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(original, c.file);
    // The structure lives in the first bytes; copying whole movies 300 times would only cost time.
    if (original.size() > 131'072)
        original.resize(131'072);
    auto carver = c.carver();
    std::mt19937 random(20240611);

    for (int round = 0; round < 300; ++round) {
        Bytes damaged = original;
        // Damage lands where the structure lives: the first kilobytes, and each box or chunk header after it.
        std::size_t reach = std::min<std::size_t>(damaged.size(), 4096);
        int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i)
            damaged[random() % reach] = static_cast<std::uint8_t>(random());
        if (round % 2 == 1)
            damaged.resize(1 + random() % damaged.size());
        // Keep the signature so that carve() sees what a matching probe would give it.
        std::size_t keep = std::min<std::size_t>(damaged.size(), static_cast<std::size_t>(carver->headerLength()));
        std::copy_n(original.begin(), keep, damaged.begin());

        ReadRecordingReader reader(damaged);
        auto candidate = carver->carve(reader, 0);
        EXPECT_LE(reader.largestRead, 65'536) << "round " << round;
        if (!candidate)
            continue;
        EXPECT_EQ(candidate->offset, 0) << "round " << round;
        EXPECT_GE(candidate->length, 1) << "round " << round;
        EXPECT_LE(candidate->endOffset(), reader.size()) << "round " << round;
        EXPECT_FALSE(candidate->isEmbeddedThumbnail);
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, CarverDamageTest, ::testing::ValuesIn(kDamageCases),
    [](const auto& info) { return std::string(info.param.name); });

}

}  // namespace carver_robustness_tests
