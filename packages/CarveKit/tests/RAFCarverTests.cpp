/*
 * Tests how RAFCarver turns the offset/length pairs in a RAF header into a find's end. Each case
 * writes the header into a sparse source at offsets 0 and 4096, possibly cut short. It expects the
 * furthest pair end, cut short by the source's end or a cap, or no find. Other tests check the
 * signature length and a real sample whole and cut.
 */
#include "CarveKit/RAFCarver.hpp"

#include "CarverTestHelpers.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"

#include <gtest/gtest.h>

#include <array>

namespace raf_carver_tests {

using namespace tarnwick;
using namespace tarnwick::testing_helpers;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// The first 108 bytes of a RAF file: signature, then the three offset/length pairs at 84 to 104.
Bytes rafHeader(const std::array<std::uint32_t, 6>& fields)
{
    Bytes bytes;
    // The signature text, then zeros up to 84 where the pairs begin; six 32-bit fields make 108
    // bytes.
    appendText(bytes, "FUJIFILMCCD-RAW 0201FF393000");
    bytes.resize(84, 0);
    for (std::uint32_t field : fields)
        appendU32(bytes, field);
    return bytes;
}

struct Expected {
    std::int64_t length;
    Confidence confidence;
};

struct CarveCase {
    const char* name;
    std::array<std::uint32_t, 6> fields;
    std::int64_t sourceSize; // counted from the file's start
    std::optional<Expected> expected;
    std::int64_t headerBytes = 108; // how much of the header the source holds
};

// Pair ends in the first case: 148 + 524'288 = 524'436, 512 + 1'024 = 1'536 and 65'536 +
// 16'777'216 = 16'842'752. The furthest wins, and a source 1'000 bytes short of it gives a partial
// 16'841'752. In the capped case, 65'536 plus the last length reaches 400 MiB, and the find stops
// at 314'572'800, which is 300 MiB, as partial.
const CarveCase kCarveCases[] = {
    {"SensorDataIsFurthest", {148, 524'288, 512, 1'024, 65'536, 16'777'216}, 20 * kMiB,
        Expected{16'842'752, Confidence::intact}},
    {"PreviewIsFurthest", {148, 9'000'000, 512, 1'024, 65'536, 1'000}, 20 * kMiB,
        Expected{9'000'148, Confidence::intact}},
    {"CutShortBySourceEnd", {148, 524'288, 512, 1'024, 65'536, 16'777'216}, 16'842'752 - 1'000,
        Expected{16'841'752, Confidence::partial}},
    {"CappedAt300MiB", {148, 1'024, 512, 1'024, 65'536, 400 * 1024 * 1024 - 65'536}, 450 * kMiB,
        Expected{314'572'800, Confidence::partial}},
    {"AboveMaxLength", {148, 1'024, 512, 1'024, 65'536, 600 * 1024 * 1024}, 700 * kMiB, std::nullopt},
    {"FieldsAtTheirLargest", {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0, 0}, 1 * kMiB, std::nullopt},
    {"AllFieldsZero", {0, 0, 0, 0, 0, 0}, 1 * kMiB, std::nullopt},
    {"SourceEndsInsideFirstPair", {148, 524'288, 512, 1'024, 65'536, 16'777'216}, 90, std::nullopt, 90},
    // Only the preview pair is readable; it still gives an end.
    {"OnlyFirstPairReadable", {148, 1'000, 512, 1'024, 65'536, 16'777'216}, 92, Expected{92, Confidence::partial}, 92},
};

class RAFCarveTest : public ::testing::TestWithParam<CarveCase> {};

TEST_P(RAFCarveTest, EndFromHeaderFields)
{
    const CarveCase& c = GetParam();
    // Both offsets must give the same length, so ends count from the probe, not from the source
    // start.
    for (std::int64_t offset : {0, 4096}) {
        SCOPED_TRACE(offset);
        SparseByteReader source(offset + c.sourceSize);
        Bytes header = rafHeader(c.fields);
        // Cuts the header to headerBytes: at 90 the first pair, at 84 to 92, lacks its last two
        // bytes.
        header.resize(static_cast<std::size_t>(c.headerBytes));
        source.place(offset, header);
        auto candidate = RAFCarver().carve(source, offset);
        ASSERT_EQ(candidate.has_value(), c.expected.has_value());
        if (!c.expected)
            continue;
        EXPECT_EQ(*candidate, (CarvedCandidate{offset, c.expected->length, CarvedType::raf, c.expected->confidence, false}));
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, RAFCarveTest, ::testing::ValuesIn(kCarveCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RAFCarverTest, MatchesTheFifteenCharacterSignature)
{
    RAFCarver carver;
    EXPECT_EQ(carver.headerLength(), 16);
    Bytes header = rafHeader({});
    EXPECT_TRUE(carver.matches(ByteSpan(header).first(16)));
    // The first fifteen bytes suffice and fourteen do not, and byte 14, the fifteenth, must match
    // too.
    EXPECT_TRUE(carver.matches(ByteSpan(header).first(15)));
    EXPECT_FALSE(carver.matches(ByteSpan(header).first(14)));
    header[14] = 'w';
    EXPECT_FALSE(carver.matches(header));
}

TEST(RAFCarverTest, RealSample)
{
    Bytes file;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(file, "exiftool_FujiFilm.raf");
    ASSERT_TRUE(RAFCarver().matches(file));
    // The sample's sensor data ends 22 bytes before the file does.
    constexpr std::int64_t kDeclaredEnd = 38'430;
    ASSERT_GE(static_cast<std::int64_t>(file.size()), kDeclaredEnd);
    test::DiskImageBuilder image;
    image.place(512, file);
    // The find stops at the declared end, 38'430, though the file runs on.
    EXPECT_EQ(RAFCarver().carve(*image.reader(), 512), (CarvedCandidate{512, kDeclaredEnd, CarvedType::raf, Confidence::intact, false}));

    DataByteReader cut(test::truncated(file, 20'000));
    // A cut at 20'000 bytes keeps all of them as a partial find.
    EXPECT_EQ(RAFCarver().carve(cut, 0), (CarvedCandidate{0, 20'000, CarvedType::raf, Confidence::partial, false}));
}

}

}  // namespace raf_carver_tests
