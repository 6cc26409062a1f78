/*
 * Checks ScanFingerprint against expectations worked out independently. offsets() must place one
 * 65,536-byte sample at 0 for sizes up to that length, and otherwise 16 samples spread evenly from
 * 0 to size minus 65,536. compute() must hash each sample with plain 64-bit FNV-1a, read through a
 * ByteReader. A byte-by-byte reference hash and a seeded byte pattern give exact expected values.
 * Two test readers probe edge cases: one whose reads return nothing, and one that throws at a
 * single offset to show that a failed sample yields no fingerprint and ends reading.
 */
#include "Model/ScanFingerprint.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace scan_fingerprint_tests {

using namespace tarnwick;

namespace {

// Written from the published definition, byte by byte, without sharing code with the library.
std::uint64_t referenceFnv1a(const std::uint8_t* bytes, std::size_t count)
{
    // The 128-bit accumulator lets the multiply run at full width; masking to the low 64 bits then
    // makes the wraparound explicit instead of relying on unsigned overflow.
    unsigned __int128 hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < count; ++i) {
        // Narrowing before the XOR keeps only the 64-bit state, so each byte lands in its lowest
        // eight bits.
        hash = static_cast<std::uint64_t>(hash) ^ bytes[i];
        hash = (hash * 0x100000001b3ull) & 0xffffffffffffffffull;
    }
    return static_cast<std::uint64_t>(hash);
}

Bytes patternBytes(std::size_t size)
{
    Bytes bytes(size);
    // A fixed seed gives the same bytes on every run, and successive samples differ, so a wrong
    // offset changes the hash.
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

// Fails reads that start at one offset; counts every call.
class FlakyReader : public ByteReader {
public:
    FlakyReader(Bytes data, std::int64_t failAt) : m_inner(std::move(data)), m_failAt(failAt) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Counted before the failure check, so the throwing call is included in the total.
        ++calls;
        if (at == m_failAt)
            throw ByteReaderError::readFailed(at, 5);
        return m_inner.read(at, length);
    }
    int calls = 0;

private:
    DataByteReader m_inner;
    std::int64_t m_failAt;
};

class EmptyReader : public ByteReader {
public:
    // 1 MiB is larger than one sample, so compute plans all 16 samples even though every read
    // comes back empty.
    std::int64_t size() const override { return 1 << 20; }
    Bytes read(std::int64_t, std::int64_t) override { return {}; }
};

struct OffsetCase {
    const char* name;
    std::int64_t size;
};

// Sizes around the 65,536-byte sample length and at the ends of std::int64_t; zero and negative
// sizes must give no samples.
const OffsetCase kOffsetCases[] = {
    {"Empty", 0},
    {"Negative", -5},
    {"OneByte", 1},
    {"ExactlyOneSample", 65'536},
    {"OneByteOverOneSample", 65'537},
    {"OneMillion", 1'000'000},
    {"SixteenSamples", 16 * 65'536},
    {"Terabyte", 1'000'000'000'000},
    {"NearLargestSize", std::numeric_limits<std::int64_t>::max() - 7},
};

class FingerprintOffsetsTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(FingerprintOffsetsTest, SpreadsSamplesEvenlyWithoutOverflow)
{
    const std::int64_t size = GetParam().size;
    auto offsets = ScanFingerprint::offsets(size);
    if (size <= 0) {
        EXPECT_TRUE(offsets.empty());
        return;
    }
    if (size <= 65'536) {
        EXPECT_EQ(offsets, std::vector<std::int64_t>{0});
        return;
    }
    ASSERT_EQ(offsets.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // Offset i is (size - 65,536) * i / 15, rounded down; for 1,000,000 and i = 1 that is
        // 934,464 / 15 = 62,297. The 128-bit product keeps NearLargestSize from overflowing.
        __int128 expected = static_cast<__int128>(size - 65'536) * i / 15;
        EXPECT_EQ(offsets[i], static_cast<std::int64_t>(expected)) << "sample " << i;
    }
    // The last sample must end exactly at the end of the data.
    EXPECT_EQ(offsets.back() + 65'536, size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FingerprintOffsetsTest, ::testing::ValuesIn(kOffsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FingerprintOffsetsTest, KnownValues)
{
    auto justOver = ScanFingerprint::offsets(65'537);
    // For 65,537 the spread is 1, so only i = 15 reaches 1 * 15 / 15 = 1; every earlier quotient
    // floors to 0.
    EXPECT_EQ(justOver, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    auto million = ScanFingerprint::offsets(1'000'000);
    EXPECT_EQ(million[1], 62'297);
    EXPECT_EQ(million[2], 124'595);
    EXPECT_EQ(million[15], 934'464);
}

TEST(ScanFingerprintTest, Fnv1aMatchesPublishedVectors)
{
    auto hashOf = [](const char* text) {
        return ScanFingerprint::fnv1a64(ByteSpan(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)));
    };
    EXPECT_EQ(hashOf(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(hashOf("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(hashOf("foobar"), 0x85944171f73967e8ull);
}

TEST(ScanFingerprintTest, HashesEachSampleLikeAnIndependentFnv1a)
{
    for (std::size_t size : {std::size_t(1), std::size_t(65'536), std::size_t(65'537), std::size_t(1'000'000)}) {
        Bytes data = patternBytes(size);
        DataByteReader reader(data);
        auto fingerprint = ScanFingerprint::compute(reader, static_cast<std::int64_t>(size));
        ASSERT_TRUE(fingerprint.has_value());
        auto offsets = ScanFingerprint::offsets(static_cast<std::int64_t>(size));
        ASSERT_EQ(fingerprint->size(), offsets.size()) << size;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            // For size 1 the only sample covers one byte; larger sizes always give full
            // 65,536-byte samples, since the last offset is size minus 65,536.
            std::size_t length = std::min<std::size_t>(size - offsets[i], 65'536);
            EXPECT_EQ((*fingerprint)[i], referenceFnv1a(data.data() + offsets[i], length)) << size << " #" << i;
        }
    }
    DataByteReader empty(Bytes{});
    // A zero size reads nothing and yields an empty fingerprint, not an absent one.
    EXPECT_EQ(ScanFingerprint::compute(empty, 0), std::vector<std::uint64_t>{});
}

TEST(ScanFingerprintTest, ReadsThatReturnNothingHashToTheOffsetBasis)
{
    EmptyReader reader;
    auto fingerprint = ScanFingerprint::compute(reader, reader.size());
    ASSERT_TRUE(fingerprint.has_value());
    EXPECT_EQ(*fingerprint, std::vector<std::uint64_t>(16, ScanFingerprint::kFnvOffsetBasis));
}

TEST(ScanFingerprintTest, FailedSampleMakesItUnverifiableAndStopsReading)
{
    auto offsets = ScanFingerprint::offsets(1'000'000);
    FlakyReader reader(patternBytes(1'000'000), offsets[3]);
    EXPECT_FALSE(ScanFingerprint::compute(reader, 1'000'000).has_value());
    // Offsets 0 to 2 are read once each, the read at offsets[3] throws, and no later sample is
    // requested: four calls in all.
    EXPECT_EQ(reader.calls, 4);
}

}

}  // namespace scan_fingerprint_tests
