#include "CarveKit/Scanner.hpp"

#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/JPEGCarver.hpp"
#include "CarveKit/WindowedReader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace scanner_tests {

using namespace tarnwick;

namespace {

constexpr std::int64_t kChunk = 8'388'608;

// A source of `size` bytes (byte i is i * 31 mod 251) that logs its reads and can fail from a given read on.
class LoggingReader : public ByteReader {
public:
    explicit LoggingReader(std::int64_t size) : m_size(size) { }

    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(length, m_size - at))));
        out.resize(static_cast<std::size_t>(readInto(at, out)));
        return out;
    }
    std::int64_t readInto(std::int64_t at, std::span<std::uint8_t> out) override
    {
        reads.push_back({at, static_cast<std::int64_t>(out.size())});
        if ((failFromRead >= 0 && static_cast<int>(reads.size()) > failFromRead)
            || (at < m_size && at + static_cast<std::int64_t>(out.size()) > failFrom))
            throw ByteReaderError::readFailed(at, 5);
        if (at < 0)
            throw ByteReaderError::negativeOffset(at);
        std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(out.size()), m_size - at));
        if (at >= emptyFrom)
            n = 0;
        for (std::int64_t i = 0; i < n; ++i)
            out[static_cast<std::size_t>(i)] = byteAt(at + i);
        return n;
    }

    static std::uint8_t byteAt(std::int64_t offset) { return static_cast<std::uint8_t>((offset * 31) % 251); }

    struct Read {
        std::int64_t at;
        std::int64_t length;
        bool operator==(const Read&) const = default;
    };
    std::vector<Read> reads;
    int failFromRead = -1;               // 0-based index of the first read that fails
    std::int64_t failFrom = INT64_MAX;   // reads that reach this offset fail
    std::int64_t emptyFrom = INT64_MAX;  // reads at or past this offset come back empty

private:
    std::int64_t m_size;
};

// Shared by a scan's carvers so that the order of their calls is visible.
struct CallLog {
    std::vector<std::string> events;
    std::vector<std::int64_t> probes;       // offsets the first carver was asked to carve
    std::vector<std::size_t> headerSizes;   // header sizes the first carver was shown
};

// Matches every probe; carves only the scripted offsets.
class ScriptedCarver : public Carver {
public:
    ScriptedCarver(std::string name, CallLog& log, std::ptrdiff_t headerLength = 3)
        : m_name(std::move(name)), m_log(log), m_headerLength(headerLength)
    {
    }

    ScriptedCarver& at(std::int64_t offset, std::int64_t length, Confidence confidence, CarvedType type = CarvedType::jpeg)
    {
        m_finds[offset] = {length, confidence, type};
        return *this;
    }
    ScriptedCarver& recordProbes()
    {
        m_recordsProbes = true;
        return *this;
    }
    /// The walk at `offset` notes `positions` and `ranges` as its file's own pieces.
    ScriptedCarver& pieces(std::int64_t offset, std::vector<CarveMemo::Position> positions,
                           std::vector<CarveMemo::Range> ranges = {})
    {
        m_pieces[offset] = {std::move(positions), std::move(ranges)};
        return *this;
    }
    /// The walk at `offset` reads only its file's header.
    ScriptedCarver& headerOnly(std::int64_t offset)
    {
        m_headerOnly.insert(offset);
        return *this;
    }
    /// The walk at `offset` rejoins the structure first walked from `origin`.
    ScriptedCarver& repeating(std::int64_t offset, std::int64_t origin)
    {
        m_repeats[offset] = origin;
        return *this;
    }

    std::ptrdiff_t headerLength() const override { return m_headerLength; }
    bool matches(ByteSpan header) const override
    {
        if (m_recordsProbes)
            m_log.headerSizes.push_back(header.size());
        return !header.empty();
    }
    std::optional<CarvedCandidate> carve(ByteReader&, std::int64_t offset) const override
    {
        m_log.events.push_back(m_name + "@" + std::to_string(offset));
        if (m_recordsProbes)
            m_log.probes.push_back(offset);
        auto it = m_finds.find(offset);
        if (it == m_finds.end())
            return std::nullopt;
        return CarvedCandidate{offset, it->second.length, it->second.type, it->second.confidence, false};
    }

    std::unique_ptr<CarveMemo> makeMemo() const override { return std::make_unique<CarveMemo>(1, 1); }
    std::optional<CarvedCandidate> carveInScan(ByteReader& reader, std::int64_t offset, CarveMemo* memo) const override
    {
        if (auto it = m_pieces.find(offset); it != m_pieces.end()) {
            for (const CarveMemo::Position& position : it->second.first)
                memo->noteInner(position.at, position.admits);
            for (const CarveMemo::Range& range : it->second.second)
                memo->noteInnerRange(range.from, range.to, range.admits);
        }
        if (auto it = m_repeats.find(offset); it != m_repeats.end())
            memo->noteRepeatOf(it->second);
        if (m_headerOnly.contains(offset))
            memo->noteHeaderOnly();
        return carve(reader, offset);
    }

private:
    std::string m_name;
    CallLog& m_log;
    std::ptrdiff_t m_headerLength;
    bool m_recordsProbes = false;
    struct Find {
        std::int64_t length;
        Confidence confidence;
        CarvedType type;
    };
    std::map<std::int64_t, Find> m_finds;
    std::map<std::int64_t, std::pair<std::vector<CarveMemo::Position>, std::vector<CarveMemo::Range>>> m_pieces;
    std::map<std::int64_t, std::int64_t> m_repeats;
    std::set<std::int64_t> m_headerOnly;
};

struct ScanRun {
    std::vector<CarvedCandidate> finds;
    std::vector<ScanProgress> progress;
    int cancelChecks = 0;
};

ScanRun runScan(const Scanner& scanner, ByteReader& reader, int cancelAfterChecks = -1)
{
    ScanRun run;
    run.finds = scanner.scan(
        reader, nullptr, nullptr, [&](const ScanProgress& p) { run.progress.push_back(p); },
        [&] { return cancelAfterChecks >= 0 && run.cancelChecks++ >= cancelAfterChecks; });
    return run;
}

CarverList single(std::unique_ptr<Carver> carver)
{
    CarverList list;
    list.push_back(std::move(carver));
    return list;
}

TEST(ScannerTest, EmptySourceReportsOnceAndReadsNothing)
{
    CallLog log;
    Scanner scanner(single(std::make_unique<ScriptedCarver>("a", log)));
    LoggingReader source(0);
    int cancelChecks = 0;
    std::vector<ScanProgress> progress;
    auto finds = scanner.scan(source, nullptr, nullptr, [&](const ScanProgress& p) { progress.push_back(p); },
                              [&] { ++cancelChecks; return false; });
    EXPECT_TRUE(finds.empty());
    EXPECT_TRUE(source.reads.empty());
    EXPECT_EQ(cancelChecks, 0);
    EXPECT_EQ(progress, (std::vector<ScanProgress>{{0, 0, 0}}));
}

TEST(ScannerTest, TinySourceIsOneReadAndOneShortHeader)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log, 16);
    carver->recordProbes();
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(10);
    ScanRun run = runScan(scanner, source);
    EXPECT_EQ(source.reads.size(), 1u);
    EXPECT_EQ(source.reads[0].at, 0);
    EXPECT_EQ(log.probes, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(log.headerSizes, (std::vector<std::size_t>{10}));
    EXPECT_EQ(run.progress, (std::vector<ScanProgress>{{0, 10, 0}, {10, 10, 0}}));
}

struct NextProbeCase {
    const char* name;
    std::int64_t alignment;
    std::int64_t length;
    Confidence confidence;
};

// A find at 1,024: the next probe is the next aligned offset, inside the find whatever it claims.
const NextProbeCase kNextProbeCases[] = {
    {"Intact", 512, 3000, Confidence::intact},
    {"Partial", 512, 3000, Confidence::partial},
    {"IntactShorterThanAlignment", 512, 100, Confidence::intact},
    {"AlignmentOne", 1, 3000, Confidence::intact},
    {"SmallAlignment", 64, 3000, Confidence::intact},
};

class NextProbeTest : public ::testing::TestWithParam<NextProbeCase> {};

TEST_P(NextProbeTest, ProbesInsideEveryFind)
{
    const NextProbeCase& c = GetParam();
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    carver->recordProbes().at(1024, c.length, c.confidence);
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, c.alignment));
    LoggingReader source(16384);
    ScanRun run = runScan(scanner, source);
    ASSERT_EQ(run.finds.size(), 1u);
    auto at = std::find(log.probes.begin(), log.probes.end(), 1024);
    ASSERT_NE(at, log.probes.end());
    ASSERT_NE(at + 1, log.probes.end());
    EXPECT_EQ(*(at + 1), 1024 + c.alignment);
    EXPECT_EQ(*(at - 1), 1024 - c.alignment);
}

INSTANTIATE_TEST_SUITE_P(Finds, NextProbeTest, ::testing::ValuesIn(kNextProbeCases),
    [](const auto& info) { return std::string(info.param.name); });

struct Placed {
    std::int64_t offset;
    std::int64_t length;
    bool operator==(const Placed&) const = default;
};

std::vector<Placed> placed(const std::vector<CarvedCandidate>& finds)
{
    std::vector<Placed> out;
    for (const CarvedCandidate& find : finds)
        out.push_back({find.offset, find.length});
    return out;
}

// The finds, and the number of bytes handed with each.
std::pair<std::vector<CarvedCandidate>, std::vector<std::size_t>> scanCountingBytes(const Scanner& scanner, ByteReader& source)
{
    std::vector<std::size_t> byteCounts;
    auto finds = scanner.scan(
        source, nullptr, [&](const CarvedCandidate&, ByteSpan bytes) { byteCounts.push_back(bytes.size()); }, nullptr,
        [] { return false; });
    return {finds, byteCounts};
}

TEST(ScannerTest, PartialFindsEndWhereTheNextFileBegins)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    // Three recordings that each claim the rest of the source, an intact file inside the last one, and a
    // partial file whose claim ends before anything else begins.
    carver->at(0, 65'536, Confidence::partial)
        .at(2048, 63'488, Confidence::partial)
        .at(8192, 57'344, Confidence::partial)
        .at(9216, 1000, Confidence::intact)
        .at(20'480, 1000, Confidence::partial)
        .at(30'720, 34'816, Confidence::partial);
    LoggingReader source(65'536);
    auto [finds, byteCounts] = scanCountingBytes(Scanner(single(std::move(carver))), source);
    EXPECT_EQ(placed(finds), (std::vector<Placed>{{0, 2048}, {2048, 6144}, {8192, 1024}, {9216, 1000}, {20'480, 1000},
                                                  {30'720, 34'816}}));
    // A partial find's bytes stop at its end; an intact one's run to the chunk's end.
    EXPECT_EQ(byteCounts, (std::vector<std::size_t>{2048, 6144, 1024, 65'536 - 9216, 1000, 34'816}));
}

TEST(ScannerTest, AHeaderAloneInsideAPartialFindDoesNotEndIt)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    // A recording that claims the rest of the source, two headers inside it that chance could make (one of
    // them claiming past the next file), and the next recording.
    carver->at(0, 65'536, Confidence::partial)
        .at(4096, 20, Confidence::intact)
        .headerOnly(4096)
        .at(10'240, 30'000, Confidence::partial)
        .headerOnly(10'240)
        .at(32'768, 32'768, Confidence::partial);
    LoggingReader source(65'536);
    auto [finds, byteCounts] = scanCountingBytes(Scanner(single(std::move(carver))), source);
    EXPECT_EQ(placed(finds), (std::vector<Placed>{{0, 32'768}, {4096, 20}, {10'240, 22'528}, {32'768, 32'768}}));
    EXPECT_EQ(byteCounts, (std::vector<std::size_t>{32'768, 20, 22'528, 32'768}));
}

TEST(ScannerTest, AHeldBackFindOutlivesItsChunkAndReachesTheCallerBeforeAFailure)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    carver->at(1024, 200'000, Confidence::partial).at(70'144, 100, Confidence::intact);
    Scanner scanner(single(std::move(carver)), ScanConfig(65'536, 512));
    LoggingReader source(300'000);
    source.failFromRead = 2;
    std::vector<CarvedCandidate> delivered;
    bool bytesMatchSource = true;
    EXPECT_THROW(scanner.scan(
                     source, [&](const CarvedCandidate& c) { delivered.push_back(c); },
                     [&](const CarvedCandidate& c, ByteSpan bytes) {
                         for (std::size_t i = 0; i < bytes.size(); ++i)
                             bytesMatchSource &= bytes[i] == LoggingReader::byteAt(c.offset + static_cast<std::int64_t>(i));
                     },
                     nullptr, [] { return false; }),
                 ByteReaderError);
    // The find at 1,024 was held across the second chunk and cut there; the one made in the second chunk
    // came out with it; the third read's failure still hands nothing held to the void.
    ASSERT_EQ(placed(delivered), (std::vector<Placed>{{1024, 69'120}, {70'144, 100}}));
    EXPECT_TRUE(bytesMatchSource);

    // Without a failure, a find held to the end of the scan still comes out, before the final report.
    LoggingReader whole(300'000);
    CallLog log2;
    auto held = std::make_unique<ScriptedCarver>("a", log2);
    held->at(1024, 400'000, Confidence::partial);
    ScanRun run = runScan(Scanner(single(std::move(held))), whole);
    EXPECT_EQ(placed(run.finds), (std::vector<Placed>{{1024, 400'000}}));
    EXPECT_EQ(run.progress.back(), (ScanProgress{300'000, 300'000, 1}));
}

TEST(ScannerTest, PiecesOfAnEnclosingFileAreNotFinds)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    // A file at 0 whose structure places a preview at 4,096 and metadata from 6,500 to 7,200; the preview's
    // own later picture at 5,120; distinct files at 6,144 and 8,192 outside both, and one inside the metadata.
    carver->at(0, 16'384, Confidence::intact)
        .pieces(0, {{4096}}, {{6'500, 7'200}})
        .at(4096, 2000, Confidence::intact)
        .pieces(4096, {{5120}})
        .at(5120, 900, Confidence::intact)
        .at(6144, 100, Confidence::intact)
        .at(7168, 100, Confidence::intact)
        .at(8192, 100, Confidence::intact);
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(16'384);
    ScanRun run = runScan(scanner, source);
    EXPECT_EQ(placed(run.finds), (std::vector<Placed>{{0, 16'384}, {6144, 100}, {8192, 100}}));
    EXPECT_EQ(run.progress.back().candidatesFound, 3);
}

TEST(ScannerTest, APlaceHoldsAsPiecesOnlyTheKindsOfFileItsStructurePutsThere)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    // A file at 0 with metadata from 1,024 to 2,048, a JPEG picture at 4,096 and at 5,120, JPEG data from 8,192
    // to 12,288 and metadata again from 12,000 to 12,800. Metadata holds pieces of every kind; a PNG where a
    // JPEG belongs, or a raw file inside JPEG data, reused the file's clusters and is a file of its own.
    carver->at(0, 16'384, Confidence::intact)
        .pieces(0, {{4096, kJPEGPieces}, {5120, kJPEGPieces}},
                {{1024, 2048}, {8192, 12'288, kJPEGPieces}, {12'000, 12'800}})
        .at(1536, 100, Confidence::intact, CarvedType::tiff)
        .at(4096, 100, Confidence::intact, CarvedType::png)
        .at(5120, 100, Confidence::intact, CarvedType::jpeg)
        .at(8704, 100, Confidence::intact, CarvedType::jpeg)
        .at(9728, 100, Confidence::intact, CarvedType::cr2)
        .at(12'288, 100, Confidence::intact, CarvedType::heic)
        .at(13'312, 100, Confidence::intact, CarvedType::jpeg);
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(16'384);
    ScanRun run = runScan(scanner, source);
    EXPECT_EQ(placed(run.finds), (std::vector<Placed>{{0, 16'384}, {4096, 100}, {9728, 100}, {13'312, 100}}));
}

TEST(ScannerTest, ARepeatOfAnEnclosingStructureIsNotAFind)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    // Probes 512 and 1,024 rejoin the structure walked from 0; 9,216 rejoins it too, but after the file at
    // 8,192 ended it, so it stands on its own.
    carver->at(0, 20'000, Confidence::partial)
        .at(512, 19'488, Confidence::partial)
        .repeating(512, 0)
        .at(1024, 18'976, Confidence::partial)
        .repeating(1024, 0)
        .at(8192, 100, Confidence::intact)
        .at(9216, 10'784, Confidence::partial)
        .repeating(9216, 0);
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(20'000);
    ScanRun run = runScan(scanner, source);
    EXPECT_EQ(placed(run.finds), (std::vector<Placed>{{0, 8192}, {8192, 100}, {9216, 10'784}}));
}

TEST(ScannerTest, FindsInsideIntactAndPartialFindsAreStillMade)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    carver->at(0, 6000, Confidence::intact).at(1024, 1000, Confidence::intact).at(2048, 100, Confidence::partial);
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(8192);
    ScanRun run = runScan(scanner, source);
    ASSERT_EQ(run.finds.size(), 3u);
    EXPECT_EQ(run.finds[0].offset, 0);
    EXPECT_EQ(run.finds[1].offset, 1024);
    EXPECT_EQ(run.finds[2].offset, 2048);
    EXPECT_EQ(run.progress.back(), (ScanProgress{8192, 8192, 3}));
}

TEST(ScannerTest, EarlierCarverWinsAndALaterOneGetsWhatItDeclines)
{
    CallLog log;
    auto first = std::make_unique<ScriptedCarver>("first", log);
    auto second = std::make_unique<ScriptedCarver>("second", log);
    first->at(512, 10, Confidence::partial);
    second->at(0, 10, Confidence::partial).at(512, 10, Confidence::partial);
    CarverList carvers;
    carvers.push_back(std::move(first));
    carvers.push_back(std::move(second));
    Scanner scanner(std::move(carvers));
    LoggingReader source(1024);
    ScanRun run = runScan(scanner, source);
    EXPECT_EQ(log.events, (std::vector<std::string>{"first@0", "second@0", "first@512"}));
    EXPECT_EQ(run.finds.size(), 2u);
}

TEST(ScannerTest, MaxHeaderIsTheLongestCarverHeader)
{
    CallLog log;
    CarverList carvers;
    carvers.push_back(std::make_unique<ScriptedCarver>("a", log, 3));
    carvers.push_back(std::make_unique<ScriptedCarver>("b", log, 16));
    carvers.push_back(std::make_unique<ScriptedCarver>("c", log, 8));
    EXPECT_EQ(Scanner(std::move(carvers)).maxHeader(), 16);
}

TEST(ScannerTest, CancelledAtTheFirstProbeReadsNothing)
{
    CallLog log;
    Scanner scanner(single(std::make_unique<ScriptedCarver>("a", log)));
    LoggingReader source(5000);
    ScanRun run = runScan(scanner, source, 0);
    EXPECT_TRUE(run.finds.empty());
    EXPECT_TRUE(source.reads.empty());
    EXPECT_EQ(run.progress, (std::vector<ScanProgress>{{5000, 5000, 0}}));
}

TEST(ScannerTest, CancelIsAskedOncePerProbeAndKeepsFindsSoFar)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    carver->recordProbes().at(512, 600, Confidence::intact).at(2048, 10, Confidence::intact);
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(8192);
    // Probes 0, 512, 1024 are answered "go on"; the fourth question (at 1536) cancels.
    ScanRun run = runScan(scanner, source, 3);
    EXPECT_EQ(run.cancelChecks, 4);
    EXPECT_EQ(log.probes, (std::vector<std::int64_t>{0, 512, 1024}));
    ASSERT_EQ(run.finds.size(), 1u);
    EXPECT_EQ(run.finds[0].offset, 512);
    EXPECT_EQ(run.progress.back(), (ScanProgress{8192, 8192, 1}));
}

TEST(ScannerTest, RefillsWhenTheNextHeaderWouldNotFit)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log, 16);
    carver->recordProbes();
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, 512));
    LoggingReader source(200'005);
    ScanRun run = runScan(scanner, source);
    // Each chunk holds 65,536 + 512 bytes: the probe at its start + 65,536 still sees a whole header, the next
    // refills, and the chunks leave no byte between them.
    std::vector<LoggingReader::Read> expected = {{0, 66048}, {66048, 66048}, {132096, 66048}, {198144, 66048}};
    EXPECT_EQ(source.reads, expected);
    EXPECT_EQ(run.progress, (std::vector<ScanProgress>{{0, 200'005, 0}, {66048, 200'005, 0}, {132096, 200'005, 0},
                                                       {198144, 200'005, 0}, {200'005, 200'005, 0}}));
    for (std::size_t i = 0; i < log.probes.size(); ++i)
        ASSERT_EQ(log.headerSizes[i], std::min<std::size_t>(16, 200'005 - log.probes[i])) << log.probes[i];
}

TEST(ScannerTest, CallbacksComeInOrderWithTheChunkBytesFromTheFind)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log, 16);
    // One find well inside the first chunk, one at its last probe, where only the bytes up to the next remain.
    carver->at(1024, 100, Confidence::intact).at(65536, 5000, Confidence::intact);
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, 512));
    LoggingReader source(100'000);
    std::vector<std::string> events;
    std::vector<std::size_t> byteCounts;
    bool bytesMatchSource = true;
    auto finds = scanner.scan(
        source, [&](const CarvedCandidate& c) { events.push_back("candidate@" + std::to_string(c.offset)); },
        [&](const CarvedCandidate& c, ByteSpan bytes) {
            events.push_back("bytes@" + std::to_string(c.offset));
            byteCounts.push_back(bytes.size());
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytesMatchSource &= bytes[i] == LoggingReader::byteAt(c.offset + static_cast<std::int64_t>(i));
        },
        [&](const ScanProgress& p) { events.push_back("progress@" + std::to_string(p.bytesScanned)); },
        [] { return false; });
    EXPECT_EQ(events, (std::vector<std::string>{"progress@0", "candidate@1024", "bytes@1024", "candidate@65536",
                                                "bytes@65536", "progress@66048", "progress@100000"}));
    EXPECT_EQ(byteCounts, (std::vector<std::size_t>{66048 - 1024, 512}));
    EXPECT_TRUE(bytesMatchSource);
    EXPECT_EQ(finds.size(), 2u);
}

TEST(ScannerTest, ReaderFailureOnTheThirdChunkEndsTheScanAfterTwoReports)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    carver->at(4096, 100, Confidence::intact);
    Scanner scanner(single(std::move(carver)));
    LoggingReader source(3 * kChunk);
    source.failFromRead = 2;
    std::vector<CarvedCandidate> delivered;
    std::vector<ScanProgress> progress;
    EXPECT_THROW(scanner.scan(source, [&](const CarvedCandidate& c) { delivered.push_back(c); }, nullptr,
                              [&](const ScanProgress& p) { progress.push_back(p); }, [] { return false; }),
                 ByteReaderError);
    EXPECT_EQ(progress, (std::vector<ScanProgress>{{0, 3 * kChunk, 0}, {8'389'120, 3 * kChunk, 1}}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].offset, 4096);
}

TEST(ScannerTest, CarveFailureEndsTheScan)
{
    struct Throwing : Carver {
        std::ptrdiff_t headerLength() const override { return 1; }
        bool matches(ByteSpan) const override { return true; }
        std::optional<CarvedCandidate> carve(ByteReader&, std::int64_t offset) const override
        {
            if (offset == 1024)
                throw ByteReaderError::readFailed(offset, 5);
            return std::nullopt;
        }
    };
    Scanner scanner(single(std::make_unique<Throwing>()));
    LoggingReader source(4096);
    std::vector<ScanProgress> progress;
    EXPECT_THROW(scanner.scan(source, nullptr, nullptr, [&](const ScanProgress& p) { progress.push_back(p); },
                              [] { return false; }),
                 ByteReaderError);
    EXPECT_EQ(progress.size(), 1u);
}

TEST(ScannerTest, EmptyChunkReadEndsTheScanNormally)
{
    CallLog log;
    auto carver = std::make_unique<ScriptedCarver>("a", log);
    carver->at(0, 100, Confidence::intact);
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, 512));
    LoggingReader source(200'000);
    source.emptyFrom = 65536;
    ScanRun run = runScan(scanner, source);
    EXPECT_EQ(source.reads.size(), 2u);
    EXPECT_EQ(run.finds.size(), 1u);
    EXPECT_EQ(run.progress.back(), (ScanProgress{200'000, 200'000, 1}));
}

// The carvers' windows come from the scanner's chunk while it holds the bytes, and from the source past it.
TEST(ScannerTest, CarversReadTheChunkWithoutExtraReadsAndTheSourceBeyondIt)
{
    struct SummingCarver : Carver {
        std::int64_t span;
        mutable std::vector<bool> correct;
        explicit SummingCarver(std::int64_t span) : span(span) { }
        std::ptrdiff_t headerLength() const override { return 1; }
        bool matches(ByteSpan) const override { return true; }
        std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override
        {
            if (offset != 1024 && offset != 65024)
                return std::nullopt;
            WindowedReader window(reader, 4096);
            bool ok = true;
            for (std::int64_t at = offset; at < offset + span; at += 7) {
                ByteSpan b = window.bytes(at, 3);
                ok &= b.size() == 3 && b[0] == LoggingReader::byteAt(at) && b[2] == LoggingReader::byteAt(at + 2);
            }
            Bytes copy = reader.read(offset, 64);
            ok &= copy.size() == 64 && copy[63] == LoggingReader::byteAt(offset + 63);
            correct.push_back(ok);
            return CarvedCandidate{offset, span, CarvedType::jpeg, Confidence::intact, false};
        }
    };
    auto carver = std::make_unique<SummingCarver>(2000);
    SummingCarver* raw = carver.get();
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, 512));
    LoggingReader source(140'000);
    runScan(scanner, source);
    EXPECT_EQ(raw->correct, (std::vector<bool>{true, true}));
    // The carve at 1,024 read nothing; the one at 65,024 runs past the first chunk into the second, which it
    // reads whole and the scan then takes over: no byte is read twice.
    EXPECT_EQ(source.reads, (std::vector<LoggingReader::Read>{{0, 66048}, {66048, 66048}, {132096, 66048}}));
}

// One carve at the first chunk's last probes reads the same bytes three ways: a copy, a copy into a buffer,
// and a window that takes a view where it can. With probes 512 bytes apart the first chunk is [0, 66,048)
// and the next [66,048, 132,096); with probes at every byte the chunks overlap by all but one header byte.
struct WalkCase {
    const char* name;
    std::int64_t alignment;
    std::int64_t sourceSize;
    std::int64_t at;
    std::int64_t length;
    std::vector<LoggingReader::Read> reads;
};

const WalkCase kWalkCases[] = {
    {"AcrossTheSeam", 512, 200'000, 65'024, 4096, {{0, 66048}, {66048, 66048}, {132096, 66048}, {198144, 66048}}},
    {"InsideTheNextChunk", 512, 200'000, 70'000, 4096, {{0, 66048}, {66048, 66048}, {132096, 66048}, {198144, 66048}}},
    {"ToTheNextChunksEnd", 512, 200'000, 128'000, 4096, {{0, 66048}, {66048, 66048}, {132096, 66048}, {198144, 66048}}},
    // The next chunk is short where the source ends; the read stops there too.
    {"ToTheSourcesEnd", 512, 100'000, 99'000, 4096, {{0, 66048}, {66048, 66048}}},
    // Bytes the next chunk does not hold come from the source, and the chunk is read when the scan gets there.
    {"PastTheNextChunk", 512, 200'000, 130'000, 4096,
     {{0, 66048}, {130000, 4096}, {130000, 4096}, {130000, 4096}, {66048, 66048}, {132096, 66048}, {198144, 66048}}},
    {"AcrossAnOverlap", 1, 200'000, 65'024, 4096, {{0, 65552}, {65537, 65552}, {131074, 65552}, {196611, 65552}}},
};

class WalkPastTheChunkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkPastTheChunkTest, ReadsTheNextChunkOnceAndServesTheSourcesBytes)
{
    struct WalkingCarver : Carver {
        WalkCase walk;
        mutable std::vector<std::size_t> sizes;
        mutable bool bytesMatchSource = true;
        explicit WalkingCarver(WalkCase walk) : walk(std::move(walk)) { }
        std::ptrdiff_t headerLength() const override { return 16; }
        bool matches(ByteSpan) const override { return true; }
        std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override
        {
            if (offset != 65'024)
                return std::nullopt;
            auto check = [&](ByteSpan bytes) {
                sizes.push_back(bytes.size());
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    bytesMatchSource &= bytes[i] == LoggingReader::byteAt(walk.at + static_cast<std::int64_t>(i));
            };
            Bytes copy = reader.read(walk.at, walk.length);
            check(copy);
            Bytes into(static_cast<std::size_t>(walk.length));
            into.resize(static_cast<std::size_t>(reader.readInto(walk.at, into)));
            check(into);
            WindowedReader window(reader, walk.length);
            check(window.bytes(walk.at, walk.length));
            return CarvedCandidate{offset, 512, CarvedType::jpeg, Confidence::intact, false};
        }
    };
    const WalkCase& walk = GetParam();
    auto carver = std::make_unique<WalkingCarver>(walk);
    WalkingCarver* raw = carver.get();
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, walk.alignment));
    LoggingReader source(walk.sourceSize);
    ScanRun run = runScan(scanner, source);
    const auto expected = static_cast<std::size_t>(std::min(walk.length, walk.sourceSize - walk.at));
    EXPECT_EQ(raw->sizes, (std::vector<std::size_t>(3, expected)));
    EXPECT_TRUE(raw->bytesMatchSource);
    EXPECT_EQ(source.reads, walk.reads);
    EXPECT_EQ(run.finds.size(), 1u);
    EXPECT_EQ(run.progress.back(), (ScanProgress{walk.sourceSize, walk.sourceSize, 1}));
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkPastTheChunkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The next chunk cannot be read: the walk still gets its own bytes, the probes left in the chunk still find,
// and the scan ends on the failure where it would have without the walk.
TEST(ScannerTest, AFailingNextChunkLeavesTheWalkAndTheRestOfTheChunkAsTheyWere)
{
    struct WalkingCarver : Carver {
        mutable bool walked = false;
        std::ptrdiff_t headerLength() const override { return 16; }
        bool matches(ByteSpan) const override { return true; }
        std::optional<CarvedCandidate> carve(ByteReader& reader, std::int64_t offset) const override
        {
            if (offset == 65'024) {
                WindowedReader window(reader, 4096);
                ByteSpan bytes = window.bytes(65'024, 4096);
                walked = bytes.size() == 4096 && bytes[4095] == LoggingReader::byteAt(65'024 + 4095);
            }
            if (offset != 65'024 && offset != 65'536)
                return std::nullopt;
            return CarvedCandidate{offset, 100, CarvedType::jpeg, Confidence::intact, false};
        }
    };
    auto carver = std::make_unique<WalkingCarver>();
    WalkingCarver* raw = carver.get();
    Scanner scanner(single(std::move(carver)), ScanConfig(65536, 512));
    LoggingReader source(200'000);
    source.failFrom = 100'000;
    std::vector<CarvedCandidate> delivered;
    EXPECT_THROW(scanner.scan(source, [&](const CarvedCandidate& c) { delivered.push_back(c); }, nullptr, nullptr,
                              [] { return false; }),
                 ByteReaderError);
    EXPECT_TRUE(raw->walked);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].offset, 65'536);
    EXPECT_EQ(source.reads, (std::vector<LoggingReader::Read>{{0, 66048}, {66048, 66048}, {65024, 4096}, {66048, 66048}}));
}

struct ConfigCase {
    const char* name;
    ScanConfig config;
    std::ptrdiff_t chunkSize;
    std::int64_t alignment;
};

const ConfigCase kConfigCases[] = {
    {"ClampsBoth", ScanConfig(1000, 0), 65536, 1},
    {"SmallestKeptChunk", ScanConfig(65537, 2), 65537, 2},
    {"ChunkJustBelow", ScanConfig(65536, 1), 65536, 1},
    {"NegativeAlignment", ScanConfig(100'000, -5), 100'000, 1},
    {"Default", ScanConfig::defaultConfig(), 8'388'608, 512},
    {"Sector4k", ScanConfig::sector4k(), 8'388'608, 4096},
};

class ScanConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ScanConfigTest, Clamps)
{
    EXPECT_EQ(GetParam().config.chunkSize, GetParam().chunkSize);
    EXPECT_EQ(GetParam().config.alignment, GetParam().alignment);
}

INSTANTIATE_TEST_SUITE_P(Configs, ScanConfigTest, ::testing::ValuesIn(kConfigCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanProgressTest, FractionIsUnclampedAndZeroForAnEmptySource)
{
    EXPECT_EQ((ScanProgress{0, 0, 0}.fraction()), 0.0);
    EXPECT_EQ((ScanProgress{5, -1, 0}.fraction()), 0.0);
    EXPECT_DOUBLE_EQ((ScanProgress{25, 100, 0}.fraction()), 0.25);
    EXPECT_DOUBLE_EQ((ScanProgress{150, 100, 0}.fraction()), 1.5);
}

TEST(DefaultCarversTest, JPEGComesFirstWithTheApplicationSettings)
{
    CarverList carvers = DefaultCarvers::make();
    ASSERT_FALSE(carvers.empty());
    auto* jpeg = dynamic_cast<JPEGCarver*>(carvers.front().get());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->maxLength(), 268'435'456);
    EXPECT_EQ(jpeg->scanChunk(), 131'072);
}

}

}  // namespace scanner_tests
