/*
 * Tests WindowedReader, which serves byte ranges, big-endian integers and four-character codes
 * from a cached window over a ByteReader. A reader that counts read calls and keeps the last
 * offset makes refills visible. The tests cover short reads at the source's end, refills that
 * start at the requested offset, failures that keep the old window usable, and printable-ASCII
 * checks on four-character codes through both the free function and the window.
 */
#include "CarveKit/WindowedReader.hpp"

#include <gtest/gtest.h>

namespace windowed_reader_tests {

using namespace tarnwick;

namespace {

// Counts reads so that refills are visible.
class CountingReader : public ByteReader {
public:
    explicit CountingReader(Bytes data) : m_inner(std::move(data)) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Only read is counted, so these tests see refills made through read alone.
        ++reads;
        lastAt = at;
        return m_inner.read(at, length);
    }
    int reads = 0;
    std::int64_t lastAt = -1;

private:
    DataByteReader m_inner;
};

Bytes counting(std::size_t n)
{
    // Byte i holds i, so expected values follow from offsets: u16BE(98) is 0x62, 0x63.
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(WindowedReaderTest, ShortReadsAtTheEndOfTheSource)
{
    CountingReader source(counting(100));
    WindowedReader window(source, 16);
    // Only byte 99 remains, so bytes returns that one byte, while u32BE needs all four and answers
    // nothing.
    EXPECT_EQ(window.bytes(99, 4).size(), 1u);
    EXPECT_EQ(window.u32BE(99), std::nullopt);
    EXPECT_EQ(window.u16BE(98), std::optional<std::uint16_t>(0x6263));
    EXPECT_TRUE(window.bytes(100, 4).empty());
    EXPECT_TRUE(window.bytes(-1, 4).empty());
    EXPECT_TRUE(window.bytes(10, 0).empty());
}

TEST(WindowedReaderTest, RefillStartsAtTheRequestedOffset)
{
    CountingReader source(counting(100));
    WindowedReader window(source, 16);
    EXPECT_EQ(window.u32BE(0), std::optional<std::uint32_t>(0x00010203));
    EXPECT_EQ(source.reads, 1);
    // The first read filled 0 to 15, so bytes 8 to 15 come from the window with no new read.
    EXPECT_EQ(window.u64BE(8), std::optional<std::uint64_t>(0x08090A0B0C0D0E0F));
    EXPECT_EQ(source.reads, 1);
    // Straddles the window's end: a new window from 14.
    EXPECT_EQ(window.u32BE(14), std::optional<std::uint32_t>(0x0E0F1011));
    EXPECT_EQ(source.reads, 2);
    EXPECT_EQ(source.lastAt, 14);
    // Before the window's start.
    EXPECT_EQ(window.bytes(2, 1)[0], 2);
    EXPECT_EQ(source.lastAt, 2);
    // A request larger than the window size reads all of it at once.
    EXPECT_EQ(window.bytes(20, 50).size(), 50u);
    EXPECT_EQ(source.lastAt, 20);
}

TEST(WindowedReaderTest, FailuresPassThroughAndKeepTheOldWindow)
{
    DataByteReader data(counting(100));
    struct Failing : ByteReader {
        DataByteReader& inner;
        bool fail = false;
        explicit Failing(DataByteReader& r) : inner(r) { }
        std::int64_t size() const override { return inner.size(); }
        Bytes read(std::int64_t at, std::int64_t length) override
        {
            if (fail)
                throw ByteReaderError::readFailed(at, 5);
            return inner.read(at, length);
        }
    } source(data);
    WindowedReader window(source, 16);
    EXPECT_EQ(window.bytes(0, 4).size(), 4u);
    source.fail = true;
    // Failing stays set after this, so the following success shows that offset 2 came from the
    // kept window without touching the source.
    EXPECT_THROW(window.bytes(50, 4), ByteReaderError);
    EXPECT_EQ(window.u16BE(2), std::optional<std::uint16_t>(0x0203));
}

struct FourCCCase {
    const char* name;
    Bytes bytes;
    std::size_t at;
    std::optional<std::string> expected;
};

// Space counts as printable, 0x1F and 0x7F do not; fewer than four bytes from the offset, or an
// offset past the data, give nothing.
const FourCCCase kFourCCCases[] = {
    {"Ftyp", {'f', 't', 'y', 'p'}, 0, "ftyp"},
    {"TrailingSpace", {'c', 'r', 'x', ' '}, 0, "crx "},
    {"Offset", {0, 'm', 'o', 'o', 'v'}, 1, "moov"},
    {"UnitSeparator", {'f', 't', 0x1F, 'p'}, 0, std::nullopt},
    {"Delete", {'f', 't', 0x7F, 'p'}, 0, std::nullopt},
    {"Short", {'f', 't', 'y'}, 0, std::nullopt},
    {"PastEnd", {'f', 't', 'y', 'p'}, 9, std::nullopt},
};

class FourCCTest : public ::testing::TestWithParam<FourCCCase> {};

TEST_P(FourCCTest, AcceptsOnlyPrintableAscii)
{
    const FourCCCase& c = GetParam();
    EXPECT_EQ(fourCC(c.bytes, c.at), c.expected);
    DataByteReader reader(c.bytes);
    WindowedReader window(reader, 8);
    EXPECT_EQ(window.fourCC(static_cast<std::int64_t>(c.at)), c.expected);
}

// Each case's name becomes the test suffix, so names must be unique and usable in identifiers.
INSTANTIATE_TEST_SUITE_P(Codes, FourCCTest, ::testing::ValuesIn(kFourCCCases),
    [](const auto& info) { return std::string(info.param.name); });

}

}  // namespace windowed_reader_tests
