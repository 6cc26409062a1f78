/*
 * Checks ContentHash::sha256Hex on in-memory bytes and on a ByteReader, either whole or by start
 * and length, against known digests and against each other. MeteringReader records the size of
 * each read, so the tests can pin down the piece sizes. ShortSource claims more bytes than it
 * returns. Together they cover ranges that run past the end, sources that end early, and reader
 * errors.
 */
#include "CarveKit/ContentHash.hpp"

#include "TestReaders.hpp"

#include <gtest/gtest.h>

namespace content_hash_tests {

using namespace tarnwick;
using tarnwick::test::MeteringReader;

namespace {

// The digest the Empty case expects; any range that holds no bytes must also hash to it.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The values repeat every 251 bytes, a period unrelated to any piece size, so a piece read at the
// wrong offset, or read twice, changes the digest.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + 7) % 251);
    return bytes;
}

struct DigestCase {
    const char* name;
    Bytes bytes;
    const char* digest;
};

const DigestCase kDigestCases[] = {
    {"Empty", {}, kEmptyDigest},
    {"Abc", {'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"MillionA", Bytes(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class KnownDigestTest : public ::testing::TestWithParam<DigestCase> { };

TEST_P(KnownDigestTest, BufferAndReaderGiveTheStandardDigest)
{
    const DigestCase& c = GetParam();
    EXPECT_EQ(ContentHash::sha256Hex(c.bytes), c.digest);
    DataByteReader reader(c.bytes);
    // The lone number is the piece size. A request of 1,000 is raised to 64 KiB, as the next
    // test's read sizes show.
    EXPECT_EQ(ContentHash::sha256Hex(reader, 1'000), c.digest);
    EXPECT_EQ(ContentHash::sha256Hex(reader, 0, reader.size(), 4 * 1'048'576), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Digests, KnownDigestTest, ::testing::ValuesIn(kDigestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ContentHashTest, ReadsInPiecesOfAtLeast64KiB)
{
    Bytes bytes = pattern(300'000);
    DataByteReader data(bytes);

    MeteringReader small(data);
    EXPECT_EQ(ContentHash::sha256Hex(small, 10, 200'000, 1'000),
              ContentHash::sha256Hex(ByteSpan(bytes).subspan(10, 200'000)));
    // 200,000 bytes in 64 KiB pieces: three full pieces make 196,608 bytes, which leaves 3,392 for
    // the last read.
    EXPECT_EQ(small.readSizes, (std::vector<std::int64_t>{65'536, 65'536, 65'536, 3'392}));

    MeteringReader large(data);
    EXPECT_EQ(ContentHash::sha256Hex(large, 150'000), ContentHash::sha256Hex(bytes));
    // A piece size above 64 KiB is kept as given, so 300,000 bytes are read as two pieces of
    // 150,000.
    EXPECT_EQ(large.readSizes, (std::vector<std::int64_t>{150'000, 150'000}));
}

TEST(ContentHashTest, RangePastTheEndCoversTheBytesUpToTheEnd)
{
    Bytes bytes = pattern(100'000);
    DataByteReader reader(bytes);
    // Start 90,000 plus length 50,000 passes the 100,000-byte end, so only the last 10,000 bytes
    // are hashed.
    EXPECT_EQ(ContentHash::sha256Hex(reader, 90'000, 50'000, 65'536),
              ContentHash::sha256Hex(ByteSpan(bytes).subspan(90'000)));
    EXPECT_EQ(ContentHash::sha256Hex(reader, 500, 0, 65'536), kEmptyDigest);
    EXPECT_EQ(ContentHash::sha256Hex(reader, 200'000, 10, 65'536), kEmptyDigest);
}

// Claims more bytes than it delivers, as a device can when its end is unreadable.
class ShortSource final : public ByteReader {
public:
    ShortSource(Bytes data, std::int64_t claimedSize) : m_data(std::move(data)), m_claimedSize(claimedSize) { }
    std::int64_t size() const override { return m_claimedSize; }
    Bytes read(std::int64_t at, std::int64_t length) override { return m_data.read(at, length); }

private:
    DataByteReader m_data;
    std::int64_t m_claimedSize;
};

TEST(ContentHashTest, EmptyPieceEndsTheReading)
{
    Bytes bytes = pattern(100'000);
    ShortSource reader(bytes, 1'000'000);
    // The source claims 1,000,000 bytes but returns nothing past 100,000. Hashing stops at the
    // first empty piece and gives the digest of the bytes actually held.
    EXPECT_EQ(ContentHash::sha256Hex(reader, 65'536), ContentHash::sha256Hex(bytes));
}

TEST(ContentHashTest, ReaderFailurePassesThrough)
{
    Bytes bytes = pattern(200'000);
    DataByteReader data(bytes);
    MeteringReader reader(data, 100'000);
    // Reading through this MeteringReader must raise ByteReaderError, and sha256Hex lets it reach
    // the caller instead of returning a digest. The second call throws because of its negative
    // start.
    EXPECT_THROW(ContentHash::sha256Hex(reader, 65'536), ByteReaderError);
    EXPECT_THROW(ContentHash::sha256Hex(reader, -1, 10, 65'536), ByteReaderError);
}

}

}  // namespace content_hash_tests
