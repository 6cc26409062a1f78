/*
 * Tests QuickTimeDate::header, which walks an MP4 or QuickTime candidate's boxes to moov and its
 * mvhd and returns the creation time and duration. Helpers build version-0 and version-1 mvhd
 * boxes and wrap them in an ftyp, mdat and moov file, and a table checks presence, creation and
 * duration, including out-of-range values. ScriptedReader counts reads and throws from a chosen
 * offset on. The later tests use it to bound how many reads a walk takes and to check that read
 * failures yield an absent header rather than an exception.
 */
#include "MediaMeta/QuickTimeDate.hpp"

#include "TiffBuilder.hpp"

#include <gtest/gtest.h>

namespace quick_time_date_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

Bytes mvhd0(std::uint32_t creation, std::uint32_t timescale, std::uint32_t duration)
{
    // Version and flags come first. Creation is written twice so it also fills the modification
    // field, then come timescale and duration, and the payload is padded to the 100 bytes of a
    // version-0 mvhd.
    Bytes payload = {0, 0, 0, 0};
    appendU32BE(payload, creation);
    appendU32BE(payload, creation);
    appendU32BE(payload, timescale);
    appendU32BE(payload, duration);
    payload.resize(100, 0);
    return box("mvhd", payload);
}

Bytes mvhd1(std::uint64_t creation, std::uint32_t timescale, std::uint64_t duration)
{
    // Version 1 widens creation, modification and duration to 64 bits, so the padded payload is
    // 112 bytes.
    Bytes payload = {1, 0, 0, 0};
    appendU64BE(payload, creation);
    appendU64BE(payload, creation);
    appendU32BE(payload, timescale);
    appendU64BE(payload, duration);
    payload.resize(112, 0);
    return box("mvhd", payload);
}

Bytes movie(const Bytes& mvhd)
{
    return concat({box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}), box("mdat", Bytes(300, 0x42)),
        box("moov", concat({mvhd, box("trak", Bytes(20, 0))}))});
}

std::optional<QuickTimeHeader> headerOf(const Bytes& file)
{
    DataByteReader reader(file);
    CarvedCandidate candidate{0, static_cast<std::int64_t>(file.size()), CarvedType::mp4};
    return QuickTimeDate::header(reader, candidate);
}

// Seconds count from the Unix epoch, so a QuickTime creation of 1 becomes -2,082,844,799 in the
// BeforeUnixEpoch case.
UtcTime seconds(std::int64_t value) { return UtcTime(std::chrono::seconds(value)); }

struct HeaderCase {
    const char* name;
    Bytes file;
    bool present;
    std::optional<std::int64_t> creation;
    std::optional<double> duration;
};

Bytes withControlByteInType()
{
    Bytes file = movie(mvhd0(3'600'000'000u, 600, 36'000));
    // mdat's header starts at 16, so bytes 20 to 23 are its type, and a control byte there makes
    // the header absent.
    file[16 + 4] = 0x1F; // mdat's type, right after a valid ftyp
    return file;
}

// This is the number of seconds from the QuickTime epoch to the last second of year 9999: the Unix
// value plus the 2,082,844,800-second gap between the two epochs.
const std::uint64_t kTo9999 = 253'402'300'799ull + 2'082'844'800ull;

// As a worked example, creation 3,600,000,000 minus 2,082,844,800 gives Unix 1,517,155,200, and
// 36,000 units at timescale 600 give 60 seconds. A duration needs a nonzero value and timescale
// and must stay under 48 hours: 172,800 at timescale 1 is dropped, while 172,799 is kept. A zero
// or post-9999 creation drops only the creation.
const HeaderCase kHeaderCases[] = {
    {"Version0", movie(mvhd0(3'600'000'000u, 600, 36'000)), true, 1'517'155'200, 60.0},
    {"Version1", movie(mvhd1(3'600'000'000ull, 90'000, 90'000ull * 5)), true, 1'517'155'200, 5.0},
    {"CreationZeroKeepsDuration", movie(mvhd0(0, 600, 600)), true, std::nullopt, 1.0},
    {"DurationOf48Hours", movie(mvhd0(3'600'000'000u, 1, 172'800)), true, 1'517'155'200, std::nullopt},
    {"DurationJustUnder48Hours", movie(mvhd0(3'600'000'000u, 1, 172'799)), true, 1'517'155'200, 172'799.0},
    {"DurationZero", movie(mvhd0(3'600'000'000u, 600, 0)), true, 1'517'155'200, std::nullopt},
    {"TimescaleZero", movie(mvhd0(3'600'000'000u, 0, 600)), true, 1'517'155'200, std::nullopt},
    {"BeforeUnixEpoch", movie(mvhd0(1, 600, 600)), true, -2'082'844'799, 1.0},
    {"LastFourDigitYear", movie(mvhd1(kTo9999, 600, 600)), true, 253'402'300'799, 1.0},
    {"BeyondYear9999", movie(mvhd1(kTo9999 + 1, 600, 600)), true, std::nullopt, 1.0},
    {"Largest64BitCreation", movie(mvhd1(~0ull, 600, 600)), true, std::nullopt, 1.0},
    {"ControlByteInType", withControlByteInType(), false, std::nullopt, std::nullopt},
    {"NoMoov", concat({box("ftyp", Bytes(8, 0)), box("mdat", Bytes(30, 0))}), false, std::nullopt, std::nullopt},
    {"MoovWithoutMvhd", concat({box("ftyp", Bytes(8, 0)), box("moov", box("trak", Bytes(8, 0)))}), false,
        std::nullopt, std::nullopt},
    {"MvhdCutBeforeCreation", concat({box("moov", Bytes{0, 0, 0, 12, 'm', 'v', 'h', 'd', 0, 0, 0, 0})}), false,
        std::nullopt, std::nullopt},
    {"Empty", {}, false, std::nullopt, std::nullopt},
};

class QuickTimeHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(QuickTimeHeaderTest, ReadsMvhd)
{
    const HeaderCase& c = GetParam();
    auto header = headerOf(c.file);
    ASSERT_EQ(header.has_value(), c.present);
    if (!header)
        return;
    EXPECT_EQ(header->creation, c.creation ? std::optional(seconds(*c.creation)) : std::nullopt);
    EXPECT_EQ(header->duration, c.duration);
}

INSTANTIATE_TEST_SUITE_P(Movies, QuickTimeHeaderTest, ::testing::ValuesIn(kHeaderCases),
    [](const auto& info) { return std::string(info.param.name); });

// Counts reads and can fail from a given offset on.
class ScriptedReader : public ByteReader {
public:
    // Wraps a DataByteReader over the bytes. failFrom defaults to INT64_MAX, so no read fails
    // until a test lowers it.
    explicit ScriptedReader(Bytes data) : m_inner(std::move(data)) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        ++reads;
        // A read fails by where it starts, so a read that begins before failFrom but runs past it
        // still succeeds.
        if (at >= failFrom)
            throw ByteReaderError::readFailed(at, 5);
        return m_inner.read(at, length);
    }
    int reads = 0;
    std::int64_t failFrom = INT64_MAX;

private:
    DataByteReader m_inner;
};

TEST(QuickTimeDateTest, BoxCountLimitAndHeaderOnlyReads)
{
    Bytes many;
    // Each empty free box is an 8-byte header, so 4,095 of them make moov the 4,096th top-level
    // box, which is still found.
    for (int i = 0; i < 4'095; ++i)
        many = concat({many, box("free", {})});
    Bytes found = concat({many, box("moov", mvhd0(3'600'000'000u, 600, 600))});
    ScriptedReader reader(found);
    auto header = QuickTimeDate::header(reader, {0, static_cast<std::int64_t>(found.size()), CarvedType::mov});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->creation, seconds(1'517'155'200));
    // Two reads per plain header, none of any box's contents.
    EXPECT_LE(reader.reads, 2 * 4'097 + 4);

    // One more free box makes moov the 4,097th box, past the walk's limit, so nothing is found.
    Bytes tooMany = concat({box("free", {}), found});
    DataByteReader far(tooMany);
    EXPECT_EQ(QuickTimeDate::header(far, {0, static_cast<std::int64_t>(tooMany.size()), CarvedType::mov}), std::nullopt);
}

TEST(QuickTimeDateTest, ReadErrorsGiveAbsentNotThrow)
{
    Bytes file = movie(mvhd0(3'600'000'000u, 600, 36'000));
    // ftyp 0-16, mdat 16-324, moov from 324, mvhd from 332, its data from 340: version, creation at 344.
    for (std::int64_t failFrom : {0, 8, 30, 324, 332, 340, 344}) {
        ScriptedReader reader(file);
        reader.failFrom = failFrom;
        std::optional<QuickTimeHeader> header;
        EXPECT_NO_THROW(header = QuickTimeDate::header(reader, {0, static_cast<std::int64_t>(file.size()), CarvedType::mp4}));
        EXPECT_EQ(header, std::nullopt) << failFrom;
    }
    // A failure after the creation time only loses the duration.
    ScriptedReader late(file);
    // 352 is where the timescale follows the modification time, so a read starting there throws
    // after creation at 344 has been read.
    late.failFrom = 352;
    auto header = QuickTimeDate::header(late, {0, static_cast<std::int64_t>(file.size()), CarvedType::mp4});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->creation, seconds(1'517'155'200));
    EXPECT_EQ(header->duration, std::nullopt);
}

TEST(QuickTimeDateTest, CandidateInsideALargerSourceAndHugeSizes)
{
    Bytes film = movie(mvhd0(3'600'000'000u, 600, 1200));
    Bytes source = concat({Bytes(1000, 0xEE), film, Bytes(500, 0)});
    DataByteReader reader(source);
    auto header = QuickTimeDate::header(reader, {1000, static_cast<std::int64_t>(film.size()), CarvedType::mov});
    ASSERT_TRUE(header);
    // 1,200 units at timescale 600 give 2 seconds, with boxes walked from the candidate's start at
    // 1000. The next check's length of 320 ends the candidate at 1320, four bytes before moov.
    EXPECT_EQ(header->duration, 2.0);

    // The candidate ends before moov: not found, even though the source goes on.
    EXPECT_EQ(QuickTimeDate::header(reader, {1000, 320, CarvedType::mov}),
        std::nullopt);

    // A 64-bit size near 2^63 and a candidate length near the limit do not overflow.
    Bytes huge = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    // A size field of 1 means a 64-bit size follows, and this one is INT64_MAX, so the box reaches
    // far past the data.
    appendU64BE(huge, 0x7FFF'FFFF'FFFF'FFFFull);
    Bytes shifted = concat({Bytes(100, 0), huge, Bytes(16, 0)});
    DataByteReader hugeReader(shifted);
    // Offset 100 plus length INT64_MAX minus 100 puts the candidate's end at exactly INT64_MAX.
    // The negative offset on the next line must also give no header.
    EXPECT_EQ(QuickTimeDate::header(hugeReader, {100, INT64_MAX - 100, CarvedType::mp4}), std::nullopt);
    EXPECT_EQ(QuickTimeDate::header(hugeReader, {-5, 100, CarvedType::mp4}), std::nullopt);

    Bytes smallLarge = {0, 0, 0, 1, 'm', 'o', 'o', 'v'};
    // A 64-bit size of 15 is smaller than the 16-byte header that declares it, so the box is
    // rejected.
    appendU64BE(smallLarge, 15);
    EXPECT_EQ(headerOf(concat({smallLarge, Bytes(32, 0)})), std::nullopt);
}

}

}  // namespace quick_time_date_tests
