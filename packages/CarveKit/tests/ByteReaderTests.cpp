/*
 * Holds the file and in-memory byte readers to one read contract: each offset and length row runs
 * against both, comparing read and readInto with the source bytes. Further tests pin the errors
 * for negative offsets and short exact reads, which paths the file reader refuses and with which
 * error number, that its size is fixed when opened and its descriptor closed with it, and that
 * threads reading at once each get their own bytes.
 */
#include "CarveKit/ByteReader.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace byte_reader_tests {

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Byte i is i*7+1 mod 256 (0 gives 1, 1 gives 8, 37 gives 4); as 7 is odd the pattern repeats only
// every 256 bytes, so a read shifted by any smaller amount compares unequal.
Bytes counting(std::size_t n)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place and creates the folder, so each test gets its own
        // folder, removed with its contents on destruction.
        char pattern[] = "/tmp/tarnwick-reader-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(m_path); }
    fs::path path() const { return m_path; }

private:
    fs::path m_path;
};

fs::path writeFile(const fs::path& path, const Bytes& bytes)
{
    // The stream closes when the function returns, so the bytes are written out before a reader
    // opens the returned path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Both readers serve the same 100 bytes so every contract row runs against each.
struct ReaderFactory {
    const char* name;
    std::function<std::unique_ptr<ByteReader>(const TempDir&, const Bytes&)> make;
};

const ReaderFactory kFactories[] = {
    {"File", [](const TempDir& dir, const Bytes& bytes) -> std::unique_ptr<ByteReader> {
         return std::make_unique<FileByteReader>(writeFile(dir.path() / "source.img", bytes).string());
     }},
    {"Data", [](const TempDir&, const Bytes& bytes) -> std::unique_ptr<ByteReader> {
         return std::make_unique<DataByteReader>(bytes);
     }},
};

struct ReadCase {
    const char* name;
    std::int64_t at;
    std::int64_t length;
    std::size_t expectedCount; // bytes from `at`
};

const ReadCase kReadCases[] = {
    {"Start", 0, 10, 10},
    {"Middle", 40, 20, 20},
    {"WholeSource", 0, 100, 100},
    {"ShortAtEnd", 97, 10, 3},
    {"LastByte", 99, 1, 1},
    {"AtEnd", 100, 10, 0},
    {"PastEnd", 1000, 10, 0},
    {"ZeroLength", 10, 0, 0},
    {"NegativeLength", 10, -5, 0},
};

class ReaderContractTest : public ::testing::TestWithParam<std::tuple<ReaderFactory, ReadCase>> {};

TEST_P(ReaderContractTest, ReadsTheRightBytes)
{
    const auto& [factory, c] = GetParam();
    TempDir dir;
    Bytes source = counting(100);
    auto reader = factory.make(dir, source);
    ASSERT_EQ(reader->size(), 100);

    Bytes got = reader->read(c.at, c.length);
    ASSERT_EQ(got.size(), c.expectedCount);
    // min keeps the expected-bytes iterator inside the source on the at-end and past-end rows,
    // where no bytes are compared.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + std::min<std::int64_t>(c.at, 100)));

    // Sized by the requested length, a negative one clamped to zero, and filled with 0xEE; only
    // the first count bytes are compared.
    Bytes into(static_cast<std::size_t>(std::max<std::int64_t>(c.length, 0)), 0xEE);
    std::int64_t count = reader->readInto(c.at, into);
    ASSERT_EQ(count, static_cast<std::int64_t>(c.expectedCount));
    EXPECT_TRUE(std::equal(into.begin(), into.begin() + count, source.begin() + std::min<std::int64_t>(c.at, 100)));
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderContractTest,
    ::testing::Combine(::testing::ValuesIn(kFactories), ::testing::ValuesIn(kReadCases)),
    [](const auto& info) {
        // Names join reader and case, such as FileShortAtEnd.
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

class ReaderErrorTest : public ::testing::TestWithParam<ReaderFactory> {};

TEST_P(ReaderErrorTest, NegativeOffsetAndShortExactReadFail)
{
    TempDir dir;
    auto reader = GetParam().make(dir, counting(100));

    try {
        reader->read(-1, 4);
        FAIL() << "expected negativeOffset";
    } catch (const ByteReaderError& error) {
        EXPECT_EQ(error, ByteReaderError::negativeOffset(-1));
    }
    std::uint8_t out[4];
    EXPECT_THROW(reader->readInto(-1, out), ByteReaderError);

    // Ten bytes from 97 reach past the end at 100 and must throw, while ten from 90 end exactly at
    // it and succeed.
    try {
        reader->readExact(97, 10);
        FAIL() << "expected readFailed";
    } catch (const ByteReaderError& error) {
        EXPECT_EQ(error, ByteReaderError::readFailed(97, 0));
    }
    EXPECT_EQ(reader->readExact(90, 10).size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderErrorTest, ::testing::ValuesIn(kFactories),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DataByteReaderTest, FiveBytesGiveTheTailForAnOverlongRead)
{
    DataByteReader reader(Bytes{10, 11, 12, 13, 14});
    // An overlong read from 2 of five bytes returns the three that exist rather than failing.
    EXPECT_EQ(reader.read(2, 10), (Bytes{12, 13, 14}));
}

struct OpenCase {
    const char* name;
    std::function<std::string(const TempDir&)> makePath;
    int expectedErrno;
};

// Only a regular file is accepted: a FIFO and a character device both fail with ENODEV, a folder
// with EISDIR.
const OpenCase kOpenCases[] = {
    {"Missing", [](const TempDir& dir) { return (dir.path() / "nope.img").string(); }, ENOENT},
    {"Folder", [](const TempDir& dir) { return dir.path().string(); }, EISDIR},
    {"Fifo",
     [](const TempDir& dir) {
         auto path = (dir.path() / "fifo").string();
         ::mkfifo(path.c_str(), 0600);
         return path;
     },
     ENODEV},
    {"CharacterDevice", [](const TempDir&) { return std::string("/dev/null"); }, ENODEV},
};

class FileOpenTest : public ::testing::TestWithParam<OpenCase> {};

// A non-regular path must neither block nor pass as an empty source.
TEST_P(FileOpenTest, RefusesWithTheMatchingErrorNumber)
{
    const OpenCase& c = GetParam();
    TempDir dir;
    std::string path = c.makePath(dir);
    try {
        FileByteReader reader(path);
        FAIL() << "opened " << path;
    } catch (const ByteReaderError& error) {
        EXPECT_EQ(error.kind(), ByteReaderError::Kind::openFailed);
        EXPECT_EQ(error.path(), path);
        EXPECT_EQ(error.errorNumber(), c.expectedErrno);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FileOpenTest, ::testing::ValuesIn(kOpenCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileByteReaderTest, SizeIsFixedAtOpenAndDescriptorClosesOnDestruction)
{
    TempDir dir;
    auto path = writeFile(dir.path() / "grow.img", counting(64));
    int fd = -1;
    {
        FileByteReader reader(path.string());
        fd = reader.fd();
        // Appending while the reader is open must neither grow its size nor let a read at 64
        // return the new bytes.
        std::ofstream(path, std::ios::binary | std::ios::app) << "appended";
        EXPECT_EQ(reader.size(), 64);
        EXPECT_TRUE(reader.read(64, 8).empty());
    }
    struct stat info {};
    // fstat on the number taken earlier fails once the reader is gone, showing the descriptor was
    // closed.
    EXPECT_NE(::fstat(fd, &info), 0);
}

TEST(FileByteReaderTest, ConcurrentReadsSeeTheirOwnOffsets)
{
    TempDir dir;
    Bytes source = counting(1 << 20);
    FileByteReader reader(writeFile(dir.path() / "big.img", source).string());
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t reads the 4096-byte blocks t, t+4, t+8 and on, so the four threads
            // interleave without overlap and together cover all 256 blocks of the 1 MiB source, 64
            // each.
            for (std::int64_t at = t * 4096; at < (1 << 20); at += 4 * 4096) {
                Bytes got = reader.read(at, 4096);
                if (!std::equal(got.begin(), got.end(), source.begin() + at))
                    ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}

}  // namespace byte_reader_tests
