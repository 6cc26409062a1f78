/*
 * Drives `DeviceImager::image` against an in-memory source that fails on chosen 512-byte sectors
 * and cuts chosen reads short. The tests check four kinds of behaviour: the image equals the
 * source with each unreadable block zeroed, and the result and last progress report agree on
 * totals; reads stay within one chunk, and retries stay within one block; cancellation keeps what
 * was already written; and create and write failures surface as errors.
 */
#include "Model/DeviceImager.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace tarnwick::device_imager_tests {
namespace {

// Sizes in the cases are built from this, so bad sectors can sit on chunk and block boundaries.
constexpr std::int64_t kMiB = 1024 * 1024;

// Deterministic content, so the expected image can be rebuilt from `reader.data()`.
Bytes patternedBytes(std::int64_t size)
{
    Bytes bytes(static_cast<std::size_t>(size));
    std::uint32_t state = 0x12345678;
    for (auto& byte : bytes) {
        state = state * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>((state >> 24) | 1); // never zero, so zero-fill shows
    }
    return bytes;
}

/// A source that throws for every read touching a bad 512-byte sector, and gives fewer bytes than asked
/// for reads starting at chosen offsets.
class FaultyReader final : public ByteReader {
public:
    // `shortReads` maps a read's start offset to the most bytes that read may return.
    FaultyReader(Bytes data, std::set<std::int64_t> badSectors, std::map<std::int64_t, std::int64_t> shortReads = {})
        : m_data(std::move(data))
        , m_badSectors(std::move(badSectors))
        , m_shortReads(std::move(shortReads))
    {
    }

    std::int64_t size() const override { return static_cast<std::int64_t>(m_data.size()); }

    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // A read at or past the end gives an empty buffer instead of a negative size, and the
        // buffer is then cut to what `readInto` delivered.
        Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(length, size() - at))));
        out.resize(static_cast<std::size_t>(readInto(at, out)));
        return out;
    }

    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        auto length = static_cast<std::int64_t>(out.size());
        // Every read length is recorded, so the tests can tell chunk reads from block retries.
        m_largestRead = std::max(m_largestRead, length);
        m_readLengths.insert(length);
        for (std::int64_t sector : m_badSectors) {
            // Half-open overlap of [at, at + length) with the sector. A read at 512 of length 512
            // does not touch a bad sector at 1024.
            if (sector < at + length && at < sector + 512)
                throw ByteReaderError::readFailed(at, EIO);
        }
        std::int64_t count = std::clamp<std::int64_t>(size() - at, 0, length);
        // A short read applies only to a read that starts exactly at the listed offset, not to one
        // that merely covers it.
        if (auto shortRead = m_shortReads.find(at); shortRead != m_shortReads.end())
            count = std::min(count, shortRead->second);
        std::memcpy(out.data(), m_data.data() + at, static_cast<std::size_t>(count));
        return count;
    }

    const Bytes& data() const { return m_data; }
    std::int64_t largestRead() const { return m_largestRead; }
    const std::set<std::int64_t>& readLengths() const { return m_readLengths; }

private:
    Bytes m_data;
    std::set<std::int64_t> m_badSectors;
    std::map<std::int64_t, std::int64_t> m_shortReads;
    std::int64_t m_largestRead = 0;
    std::set<std::int64_t> m_readLengths;
};

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ImagingRun {
    ImagingResult result;
    std::vector<ImagingProgress> progress;
};

// By default nothing is cancelled; every progress report is kept in call order.
ImagingRun runImager(ByteReader& reader, const std::filesystem::path& to, std::int64_t blockSize,
    std::function<bool()> isCancelled = [] { return false; })
{
    ImagingRun run;
    run.result = DeviceImager::image(
        reader, to, blockSize, [&](const ImagingProgress& progress) { run.progress.push_back(progress); },
        isCancelled);
    return run;
}

struct BadBlockCase {
    const char* name;
    std::int64_t sourceSize;
    std::int64_t blockSize;
    // The retry block size the imager is expected to settle on: zero, tiny, odd or oversized
    // requests fall back to 512.
    std::int64_t effectiveBlock;
    std::vector<std::int64_t> badSectors;
};

const BadBlockCase kBadBlockCases[] = {
    {"OneSectorAtTenMiB", 20 * kMiB, 512, 512, {10 * kMiB}},
    {"SectorsInTwoChunksAndTheFirst", 20 * kMiB, 512, 512, {0, 3 * kMiB + 1024, 17 * kMiB - 512}},
    {"BlockSizeZeroIsSectorSized", 20 * kMiB, 0, 512, {10 * kMiB}},
    {"BlockSizeFourIsSectorSized", 9 * kMiB, 4, 512, {8 * kMiB + 512}},
    {"BlockSize4096RetriesWholeBlocks", 20 * kMiB, 4096, 4096, {10 * kMiB + 1024}},
    {"BlockSize64KiBIsKept", 9 * kMiB, 65536, 65536, {65536 + 512}},
    {"BlockSizeOverHelperCapIsSectorSized", 20 * kMiB, 128 * kMiB, 512, {10 * kMiB}},
    {"BlockSizeOddlyLargeIsSectorSized", 9 * kMiB, 65537, 512, {4 * kMiB}},
    {"ShortLastChunkEndsInShortBlock", 8 * kMiB + 1000, 4096, 4096, {8 * kMiB + 512}},
    {"NoFaults", 8 * kMiB + 3, 512, 512, {}},
};

class DeviceImagerBadBlocks : public ::testing::TestWithParam<BadBlockCase> { };

TEST_P(DeviceImagerBadBlocks, ImageIsSourceWithUnreadableBlocksZeroed)
{
    const BadBlockCase& row = GetParam();
    FaultyReader reader(patternedBytes(row.sourceSize),
        std::set<std::int64_t>(row.badSectors.begin(), row.badSectors.end()));
    test::TempFolder folder;
    auto path = folder.path() / "card.img";

    ImagingRun run = runImager(reader, path, row.blockSize);

    Bytes expected = reader.data();
    std::set<std::int64_t> zeroedBlocks;
    std::int64_t zeroedBytes = 0;
    for (std::int64_t sector : row.badSectors) {
        // Each bad sector zeroes the aligned block that holds it, once per block. The end is
        // clipped to the source, so in "ShortLastChunkEndsInShortBlock" the block at 8 MiB loses
        // only its 1000 bytes.
        std::int64_t start = sector / row.effectiveBlock * row.effectiveBlock;
        if (!zeroedBlocks.insert(start).second)
            continue;
        std::int64_t end = std::min(start + row.effectiveBlock, row.sourceSize);
        std::fill(expected.begin() + start, expected.begin() + end, 0);
        zeroedBytes += end - start;
    }
    EXPECT_TRUE(readFile(path) == expected);
    // The bad-sector count is the number of distinct zeroed blocks, not the number of bad sectors
    // listed.
    EXPECT_EQ(run.result, (ImagingResult{path, row.sourceSize, static_cast<int>(zeroedBlocks.size()), zeroedBytes}));
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back().bytesImaged, row.sourceSize);
    EXPECT_EQ(run.progress.back().totalBytes, row.sourceSize);
    EXPECT_EQ(run.progress.back().badSectors, static_cast<int>(zeroedBlocks.size()));
    // One chunk at most in memory, and a retry never asks for more than one block.
    EXPECT_LE(reader.largestRead(), DeviceImager::kChunkSize);
    std::int64_t chunk = DeviceImager::kChunkSize;
    // The full chunk length and the tail length are the only chunk reads; when the size is a whole
    // number of chunks, the tail length is 0.
    std::set<std::int64_t> chunkLengths{chunk, row.sourceSize % chunk};
    for (std::int64_t length : reader.readLengths()) {
        if (!chunkLengths.contains(length)) {
            EXPECT_LE(length, row.effectiveBlock);
        }
    }
    // A bad sector in the tail may be retried only in blocks cut short by the source end, so a
    // full-block read is demanded only for bad sectors inside full chunks.
    bool badInFullChunk = std::any_of(row.badSectors.begin(), row.badSectors.end(),
        [&](std::int64_t sector) { return sector < row.sourceSize / chunk * chunk; });
    if (badInFullChunk) {
        EXPECT_TRUE(reader.readLengths().contains(row.effectiveBlock));
    }
}

// Each instance is named after its row, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceImagerBadBlocks, ::testing::ValuesIn(kBadBlockCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceImager, ShortBlockReadKeepsWhatCameAndZeroFillsTheRest)
{
    // The whole chunk fails on the bad sector; the block at 4096 then comes back with only 100 bytes.
    FaultyReader reader(patternedBytes(kMiB), {kMiB - 512}, {{4096, 100}});
    test::TempFolder folder;
    auto path = folder.path() / "card.img";

    ImagingRun run = runImager(reader, path, 512);

    Bytes expected = reader.data();
    // The short block keeps its first 100 bytes, and only the 412 it did not return are zeroed.
    std::fill(expected.begin() + 4096 + 100, expected.begin() + 4096 + 512, 0);
    std::fill(expected.end() - 512, expected.end(), 0);
    EXPECT_TRUE(readFile(path) == expected);
    // The short block and the failing block each count as one bad sector.
    EXPECT_EQ(run.result.badSectors, 2);
    EXPECT_EQ(run.result.unreadableBytes, 412 + 512);
}

TEST(DeviceImager, EmptySourceGivesEmptyImageAndOneReport)
{
    FaultyReader reader({}, {});
    test::TempFolder folder;
    auto path = folder.path() / "empty.img";
    // The stale contents show that an existing file is truncated, not appended to.
    std::ofstream(path) << "old contents";

    ImagingRun run = runImager(reader, path, 512);

    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(run.result, (ImagingResult{path, 0, 0, 0}));
    // Even with nothing to copy, exactly one progress report is made.
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0].bytesImaged, 0);
    EXPECT_EQ(run.progress[0].totalBytes, 0);
    EXPECT_EQ(run.progress[0].badSectors, 0);
}

TEST(DeviceImager, CancelledRunKeepsWhatItWrote)
{
    FaultyReader reader(patternedBytes(20 * kMiB), {});
    test::TempFolder folder;
    auto path = folder.path() / "card.img";
    int asked = 0;

    try {
        // The third check cancels, which stops the run after two chunks.
        runImager(reader, path, 512, [&] { return ++asked > 2; });
        FAIL() << "expected cancellation";
    } catch (const ImagingError& error) {
        EXPECT_EQ(error, ImagingError::cancelled());
        EXPECT_STREQ(error.what(), "Imaging was cancelled.");
    }
    Bytes written = readFile(path);
    // The file keeps exactly the two finished chunks, byte for byte as the source.
    ASSERT_EQ(written.size(), static_cast<std::size_t>(2 * DeviceImager::kChunkSize));
    EXPECT_TRUE(std::equal(written.begin(), written.end(), reader.data().begin()));
}

TEST(DeviceImager, CancelledDuringRetryKeepsTheBlocksAlreadyWritten)
{
    FaultyReader reader(patternedBytes(kMiB), {0});
    test::TempFolder folder;
    auto path = folder.path() / "card.img";
    int asked = 0;

    // Asked once before the chunk, then once per retry block: stop before the fourth block.
    EXPECT_THROW(runImager(reader, path, 512, [&] { return ++asked > 4; }), ImagingError);
    Bytes written = readFile(path);
    // The first chunk failed, so block 0 was zeroed and blocks at 512 and 1024 were read before
    // the fifth check stopped the run.
    ASSERT_EQ(written.size(), 3u * 512);
    Bytes expected(reader.data().begin(), reader.data().begin() + 3 * 512);
    std::fill(expected.begin(), expected.begin() + 512, 0);
    EXPECT_TRUE(written == expected);
}

TEST(DeviceImager, FileThatCannotBeCreatedNamesIt)
{
    FaultyReader reader(patternedBytes(4096), {});
    test::TempFolder folder;
    // The parent folder does not exist, so creating the file fails.
    auto path = folder.path() / "missing" / "card.img";

    try {
        runImager(reader, path, 512);
        FAIL() << "expected createFailed";
    } catch (const ImagingError& error) {
        EXPECT_EQ(error.kind(), ImagingError::Kind::createFailed);
        // The error carries only the file's name, not its folder.
        EXPECT_EQ(error.fileName(), "card.img");
        EXPECT_EQ(error.errorDescription(), "Couldn't create the image file \u201Ccard.img\u201D.");
    }
}

TEST(DeviceImager, WriteFailureIsPassedOn)
{
    // Every write to /dev/full fails with ENOSPC. The test expects that error to reach the caller
    // as a `std::system_error`, not wrapped as an `ImagingError`.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FaultyReader reader(patternedBytes(4096), {});
    try {
        runImager(reader, "/dev/full", 512);
        FAIL() << "expected a write error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC);
    }
}

}
}
