/*
 * Google Test suites for file recovery, layer by layer. RecoveryFiles names, creates and fills
 * output files. RecoveryRun copies a list of finds into a folder layout, counts the outcomes and
 * writes the reports. AppModel checks whether a recovery may start, runs it on another thread, and
 * reacts to a cancel or to the user leaving the source. Small ByteReader wrappers shape the
 * source: RecordingReader logs request sizes and shortens reads, FailingReader throws past an
 * offset, and GateReader stalls a copy mid-run. Clocks are injected so that progress throttling is
 * deterministic, and each test works inside its own TempFolder.
 */
#include "AppModel/RecoveryRun.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "CarveKit/ByteReader.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"
#include "RecoveryTestSupport.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

namespace recovery_tests {

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

using test::TempFolder;

// Byte i is (i * 31 + seed) mod 256, so seed 5 gives 5, 36, 67, and so on. The content varies from
// byte to byte, so a copy taken from the wrong offset fails the exact comparison.
Bytes patternBytes(std::size_t count, std::uint8_t seed)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
    return bytes;
}

// Binary mode, so the text lands on disk with no newline translation.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// Only the index, candidate and display name are set; the candidate fields are offset, length,
// type and confidence, in that order, and the defaults make an intact JPEG.
CarvedItem makeItem(std::int64_t index, std::int64_t offset, std::int64_t length, std::string name,
                    CarvedType type = CarvedType::jpeg, Confidence confidence = Confidence::intact)
{
    CarvedItem item;
    item.index = index;
    item.candidate = CarvedCandidate {offset, length, type, confidence, false};
    item.displayName = std::move(name);
    return item;
}

/// Records each read's length; serves fewer bytes than asked at every third read.
class RecordingReader final : public ByteReader {
public:
    // Serves the bytes from memory through a DataByteReader, adding only the length log and the
    // short reads.
    explicit RecordingReader(Bytes bytes) : m_inner(std::move(bytes)) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // The requested length is logged before it is halved, so lengths() shows what the copier
        // asked for, not what it got.
        m_lengths.push_back(length);
        // Reads 3, 6, 9 and so on are halved; a 4 MiB request returns 2 MiB, which makes the
        // copier loop on short reads. The length > 1 check keeps a 1-byte read from becoming an
        // empty one.
        if (m_lengths.size() % 3 == 0 && length > 1)
            length /= 2;
        return m_inner.read(at, length);
    }
    const std::vector<std::int64_t>& lengths() const { return m_lengths; }

private:
    DataByteReader m_inner;
    std::vector<std::int64_t> m_lengths;
};

/// Fails every read at or past `badFrom`.
class FailingReader final : public ByteReader {
public:
    FailingReader(Bytes bytes, std::int64_t badFrom) : m_inner(std::move(bytes)), m_badFrom(badFrom) { }
    std::int64_t size() const override { return m_inner.size(); }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // The check uses the end of the read, so any read that ends past badFrom throws, even one
        // that starts before it; with badFrom 2000, a read of (0, 5000) throws EIO.
        if (at + length > m_badFrom)
            throw ByteReaderError::readFailed(at, EIO);
        return m_inner.read(at, length);
    }

private:
    DataByteReader m_inner;
    std::int64_t m_badFrom;
};

using test::GateReader;

// ---- Destination folder names ----

struct FolderNameCase {
    // Serves both as the generated test name and as the PrintTo text.
    const char* label;
    std::string source;
    std::string expected;
};

// Google Test calls this to print a parameter in failure messages; printing only the label keeps
// control bytes out of the log.
void PrintTo(const FolderNameCase& value, std::ostream* out) { *out << value.label; }

class DestinationFolderNameTest : public ::testing::TestWithParam<FolderNameCase> { };

TEST_P(DestinationFolderNameTest, IsOneSafeComponent)
{
    std::string name = RecoveryFiles::destinationFolderName(GetParam().source);
    EXPECT_EQ(name, GetParam().expected);
    // Beyond the exact value, the result must never contain '/', so it stays a single path
    // component.
    EXPECT_EQ(name.find('/'), std::string::npos);
}

// The expected values show separators and control characters each becoming one hyphen. In "Card:
// 2024/05", the colon and the slash turn into hyphens while the space stays. DEL and the two-byte
// C1 sequence each become a single hyphen. Names that are empty, blank, "." or ".." fall back to
// "Recovered", and non-ASCII UTF-8 text is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Names, DestinationFolderNameTest,
    ::testing::ValuesIn(std::vector<FolderNameCase> {
        {"SeparatorsBecomeHyphens", "Card: 2024/05", "Card- 2024-05"},
        {"BackslashBecomesHyphen", "A\\B", "A-B"},
        {"OnlyASlash", "/", "-"},
        {"SpacesOnly", "   ", "Recovered"},
        {"Empty", "", "Recovered"},
        {"TabsAndSpacesTrimmed", "\t EOS_DIGITAL \t", "EOS_DIGITAL"},
        {"Dot", ".", "Recovered"},
        {"DotDot", "..", "Recovered"},
        {"DotDotInsideSpaces", "  ..  ", "Recovered"},
        {"LineBreakAndEscape", "Card\n\x1b[31m", "Card--[31m"},
        {"DeleteAndC1Control", "A\x7f" "B\xc2\x85" "C", "A-B-C"},
        {"UnicodeKept", "Fotos \xc3\xa9t\xc3\xa9", "Fotos \xc3\xa9t\xc3\xa9"},
    }),
    [](const ::testing::TestParamInfo<FolderNameCase>& info) { return std::string(info.param.label); });

TEST(DestinationFolderName, LongNameIsCutAtACharacterBoundary)
{
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "\xc3\xa9"; // 400 bytes of two-byte characters.
    // The input is 401 bytes: one ASCII byte, then 200 two-byte characters. Cutting it to 255
    // bytes keeps "x" plus 127 whole pairs (254 bytes). A cut in the middle of a character would
    // end in the lead byte 0xC3, not the trailing byte 0xA9.
    std::string name = RecoveryFiles::destinationFolderName("x" + longName);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(static_cast<unsigned char>(name.back()), 0xA9);
}

// ---- Unique files ----

TEST(RecoveryFilesTest, NumberedNamesFollowTheBaseAndExtension)
{
    // The number goes before the last dot only, so "a.tar.gz" keeps ".tar" in its base. A name
    // without a dot still gets a trailing dot.
    EXPECT_EQ(RecoveryFiles::numberedName("IMG.jpg", 2), "IMG_2.jpg");
    EXPECT_EQ(RecoveryFiles::numberedName("a.tar.gz", 3), "a.tar_3.gz");
    EXPECT_EQ(RecoveryFiles::numberedName("NOEXT", 2), "NOEXT_2.");
    EXPECT_EQ(RecoveryFiles::numberedName("trailing.", 2), "trailing_2.");
}

TEST(RecoveryFilesTest, CreateUniqueNeverOpensWhatIsThere)
{
    TempFolder folder;
    writeText(folder.path() / "IMG.jpg", "old");
    // A link left in the folder is not followed: its target must stay untouched and uncreated.
    fs::create_symlink(folder.path() / "target.jpg", folder.path() / "IMG_2.jpg");

    std::vector<std::string> made;
    for (int i = 0; i < 2; ++i)
        made.push_back(RecoveryFiles::createUnique(folder.path(), "IMG.jpg", "Recovered_000001.jpg").path.filename());
    // NOEXT is free the first time. The second call must number it, giving "NOEXT_2.", as
    // numberedName shows.
    made.push_back(RecoveryFiles::createUnique(folder.path(), "NOEXT", "x").path.filename());
    made.push_back(RecoveryFiles::createUnique(folder.path(), "NOEXT", "x").path.filename());

    EXPECT_EQ(made, (std::vector<std::string> {"IMG_3.jpg", "IMG_4.jpg", "NOEXT", "NOEXT_2."}));
    EXPECT_EQ(test::readText(folder.path() / "IMG.jpg"), "old");
    // The link's target still not existing shows that creating past IMG_2.jpg did not open the
    // link.
    EXPECT_FALSE(fs::exists(folder.path() / "target.jpg"));
}

struct UnusableNameCase {
    const char* label;
    std::string name;
};

void PrintTo(const UnusableNameCase& value, std::ostream* out) { *out << value.label; }

class UnusableNameTest : public ::testing::TestWithParam<UnusableNameCase> { };

TEST_P(UnusableNameTest, FallsBackToTheNumberedName)
{
    TempFolder root;
    fs::path folder = root.path() / "dest";
    fs::create_directory(folder);
    // Each parameter is a name that createUnique rejects, so it uses the fallback. The second call
    // finds the fallback taken and numbers it before the extension.
    auto first = RecoveryFiles::createUnique(folder, GetParam().name, "Recovered_000007.jpg");
    auto second = RecoveryFiles::createUnique(folder, GetParam().name, "Recovered_000007.jpg");
    EXPECT_EQ(first.path, folder / "Recovered_000007.jpg");
    EXPECT_EQ(second.path, folder / "Recovered_000007_2.jpg");
    // Nothing escaped the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnusableNameTest,
    ::testing::ValuesIn(std::vector<UnusableNameCase> {
        {"Empty", ""},
        {"DotDot", ".."},
        {"ClimbsOut", "../escape.jpg"},
        {"HasAFolder", "sub/x.jpg"},
        {"TooLong", std::string(300, 'a') + ".jpg"},
        {"NulInside", std::string("a\0b.jpg", 7)},
    }),
    [](const ::testing::TestParamInfo<UnusableNameCase>& info) { return std::string(info.param.label); });

TEST(RecoveryFilesTest, CreateUniqueInAMissingFolderThrows)
{
    TempFolder folder;
    // A missing folder is not created; the failure surfaces as std::system_error.
    EXPECT_THROW(RecoveryFiles::createUnique(folder.path() / "missing", "a.jpg", "b.jpg"), std::system_error);
}

TEST(RecoveryFilesTest, ExistingAncestorWalksUpToWhatExists)
{
    TempFolder folder;
    // An existing path is its own ancestor. Missing levels are stripped until one exists, and "/"
    // ends the walk for a path with no existing part.
    EXPECT_EQ(RecoveryFiles::existingAncestor(folder.path()), folder.path());
    EXPECT_EQ(RecoveryFiles::existingAncestor(folder.path() / "a" / "b" / "c"), folder.path());
    EXPECT_EQ(RecoveryFiles::existingAncestor("/tarnwick-surely-missing/x"), fs::path("/"));
}

// ---- Copying ----

TEST(RecoveryFilesTest, CopyReadsAtMostFourMebibytesAndContinuesAfterShortReads)
{
    // The source is 9 MiB + 700 bytes. The copy runs from offset 300 and stops 100 bytes before
    // the end, so it spans well over two maximal reads, and some of them come back halved.
    Bytes source = patternBytes(9 * 1024 * 1024 + 700, 5);
    RecordingReader reader(source);
    TempFolder folder;
    const std::int64_t offset = 300;
    const std::int64_t length = static_cast<std::int64_t>(source.size()) - 400;
    RecoveryFiles::copyOut(reader, offset, length, folder.path() / "out");

    Bytes copied = test::readFile(folder.path() / "out");
    EXPECT_EQ(copied, Bytes(source.begin() + offset, source.begin() + offset + length));
    ASSERT_FALSE(reader.lengths().empty());
    // Checks the requested length, as logged before halving, against the cap.
    for (std::int64_t asked : reader.lengths())
        EXPECT_LE(asked, RecoveryFiles::kCopyReadLength);
}

TEST(RecoveryFilesTest, CopyStopsQuietlyAtTheSourceEndAndThrowsOnAReadError)
{
    Bytes source = patternBytes(5000, 1);
    TempFolder folder;

    DataByteReader reader(source);
    // The range 4000 + 3000 ends 2000 bytes past the 5000-byte source. Only the 1000 available
    // bytes are written, and no error is raised.
    RecoveryFiles::copyOut(reader, 4000, 3000, folder.path() / "short"); // Runs past the end.
    EXPECT_EQ(fs::file_size(folder.path() / "short"), 1000u);

    // A zero-length copy still creates the output file.
    RecoveryFiles::copyOut(reader, 10, 0, folder.path() / "empty");
    EXPECT_TRUE(fs::exists(folder.path() / "empty"));
    EXPECT_EQ(fs::file_size(folder.path() / "empty"), 0u);

    FailingReader failing(source, 2000);
    // The read error propagates as ByteReaderError itself, not as a system_error.
    EXPECT_THROW(RecoveryFiles::copyOut(failing, 0, 5000, folder.path() / "failed"), ByteReaderError);
}

TEST(RecoveryFilesTest, CopyNeverWritesThroughOrOverAnExistingName)
{
    Bytes source = patternBytes(5000, 2);
    DataByteReader reader(source);
    TempFolder folder;
    const fs::path target = folder.path() / "elsewhere.txt";
    test::writeFile(target, Bytes {'k', 'e', 'e', 'p'});
    const fs::path link = folder.path() / "link.jpg";
    const fs::path dangling = folder.path() / "dangling.jpg";
    const fs::path existing = folder.path() / "existing.jpg";
    fs::create_symlink(target, link);
    fs::create_symlink(folder.path() / "missing.txt", dangling);
    test::writeFile(existing, Bytes {'o', 'l', 'd'});

    // There are three planted kinds: a link to a real file, a dangling link and a plain file. Each
    // must make copyOut throw without touching the existing data or creating the dangling link's
    // target.
    for (const fs::path& planted : {link, dangling, existing})
        EXPECT_THROW(RecoveryFiles::copyOut(reader, 0, 5000, planted), std::system_error) << planted;
    EXPECT_EQ(test::readFile(target), (Bytes {'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(folder.path() / "missing.txt"));
    EXPECT_EQ(test::readFile(existing), (Bytes {'o', 'l', 'd'}));
}

// ---- Layout folders ----

TEST(RecoveryRunTest, LayoutFoldersAreUtcDaysTypesOrNone)
{
    test::ScopedTimeZone farEast("Pacific/Kiritimati"); // UTC+14: a local day would be the next one.
    DataByteReader reader(patternBytes(4096, 3));
    CarvedItem dated = makeItem(0, 0, 1024, "a.jpg");
    dated.captureDate = Date::fromUnixSeconds(1'714'606'200); // 2024-05-01 23:30 UTC.
    CarvedItem undated = makeItem(1, 1024, 1024, "b.png", CarvedType::png);

    // byType uses the upper-case type name as the folder, and the flat layout gives an empty name,
    // so files land directly in the destination.
    EXPECT_EQ(RecoveryRun::folderName(dated, RecoveryLayout::byDate, reader), "2024-05-01");
    EXPECT_EQ(RecoveryRun::folderName(undated, RecoveryLayout::byDate, reader), "Undated");
    EXPECT_EQ(RecoveryRun::folderName(dated, RecoveryLayout::byType, reader), "JPEG");
    EXPECT_EQ(RecoveryRun::folderName(undated, RecoveryLayout::byType, reader), "PNG");
    EXPECT_EQ(RecoveryRun::folderName(dated, RecoveryLayout::flat, reader), "");
}

TEST(RecoveryRunTest, UndatedFindTakesTheDateItsBytesCarry)
{
    Bytes jpeg;
    // The test is skipped when the fixture cannot be loaded. The item has no captureDate, so the
    // byDate folder comes from metadata read through the reader.
    TARNWICK_LOAD_FIXTURE_OR_SKIP(jpeg, "exiv2_exiv2-bug876.jpg");
    DataByteReader reader(jpeg);
    CarvedItem item = makeItem(0, 0, static_cast<std::int64_t>(jpeg.size()), "x.jpg");
    EXPECT_EQ(RecoveryRun::folderName(item, RecoveryLayout::byDate, reader), "2013-01-11");
}

TEST(RecoveryRunTest, CountsStillsAndProgressFollowTheFinds)
{
    Bytes source = patternBytes(64 * 1024, 9);
    auto reader = std::make_shared<FailingReader>(source, 60 * 1024);
    TempFolder folder;
    // The expected counts follow from this list. bad.jpg starts at 60416 and ends at 64512, past
    // 61440, so its read throws, and it is the only failure. cut.jpg is partial by confidence. The
    // other six are written: a, movie, empty, b, c and d.
    std::vector<CarvedItem> items {
        makeItem(0, 0, 1000, "a.jpg"),
        makeItem(1, 1000, 1000, "movie.mov", CarvedType::mov),
        makeItem(2, 2000, 1000, "cut.jpg", CarvedType::jpeg, Confidence::partial),
        makeItem(3, 3000, 0, "empty.jpg"),
        makeItem(4, 3000, 1000, "b.png", CarvedType::png, Confidence::unreadable),
        makeItem(5, 59 * 1024, 4096, "bad.jpg"), // Its read fails half way.
        makeItem(6, 4000, 1000, "c.tif", CarvedType::tiff),
        makeItem(7, 5000, 1000, "d.jpg"),
    };
    // Every call moves the clock by a second, so each find is reported.
    auto now = std::chrono::steady_clock::time_point {};
    // The options are reader, destination, finds, layout and source name. The second argument
    // replaces the clock that throttles progress.
    RecoveryRun run({reader, folder.path() / "dest", items, RecoveryLayout::flat, "Card"},
                    [&now] { return now += std::chrono::seconds(1); });
    std::vector<std::int64_t> progress;
    std::vector<std::int64_t> flushing;
    // Reports with flushing false come one per find here; the flushing report comes after the last
    // copy.
    RecoveryRun::Result result = run.run([&](const RecoveryProgress& report) {
        EXPECT_EQ(report.total, 8);
        (report.flushing ? flushing : progress).push_back(report.done);
    });

    const fs::path dest = folder.path() / "dest";
    EXPECT_EQ(result.outcome.written, 6);
    EXPECT_EQ(result.outcome.partial, 1);
    EXPECT_EQ(result.outcome.failed, 1);
    EXPECT_EQ(result.outcome.folder, dest);
    EXPECT_EQ(result.outcome.report, dest / "recovery-report.csv");
    // At most three, never a movie or a partial find; an unreadable copy still counts as written.
    EXPECT_EQ(result.outcome.stills, (std::vector<fs::path> {dest / "a.jpg", dest / "empty.jpg", dest / "b.png"}));
    EXPECT_EQ(progress, (std::vector<std::int64_t> {1, 2, 3, 4, 5, 6, 7, 8}));
    // Then once, while the drive takes the last copies.
    EXPECT_EQ(flushing, (std::vector<std::int64_t> {8}));
    EXPECT_EQ(fs::file_size(dest / "empty.jpg"), 0u);
    // The failed copy's partial file stays; its row carries the display name.
    EXPECT_TRUE(fs::exists(dest / "bad.jpg"));
    ASSERT_EQ(result.rows.size(), 8u);
    EXPECT_FALSE(result.rows[5].ok);
    EXPECT_EQ(result.rows[5].name, "bad.jpg");
    EXPECT_TRUE(fs::exists(dest / "recovery-report.txt"));
    // Nine CSV lines: the header plus one row per find, failed ones included.
    EXPECT_EQ(test::textLines(test::readText(dest / "recovery-report.csv")).size(), 9u);
}

TEST(RecoveryRunTest, ProgressIsThrottledButTheLastFindIsAlwaysReported)
{
    Bytes source = patternBytes(8192, 2);
    auto reader = std::make_shared<DataByteReader>(source);
    TempFolder folder;
    std::vector<CarvedItem> items;
    for (int i = 0; i < 5; ++i)
        items.push_back(makeItem(i, i * 1000, 1000, "f.jpg"));
    auto now = std::chrono::steady_clock::time_point {};
    // The expected 1, 4, 5 rests on the clock being read once per find, as the comment below
    // traces.
    RecoveryRun run({reader, folder.path(), items, RecoveryLayout::flat, "Card"},
                    [&now] { return now += std::chrono::milliseconds(40); });
    std::vector<std::int64_t> progress;
    run.run([&](const RecoveryProgress& report) {
        if (!report.flushing)
            progress.push_back(report.done);
    });
    // Clock at 40, 80, 120, 160, 200 ms: the first, the first more than 100 ms later (160), and the last.
    EXPECT_EQ(progress, (std::vector<std::int64_t> {1, 4, 5}));
}

TEST(RecoveryRunTest, MissingDestinationFailsEveryCopyButStillEnds)
{
    TempFolder folder;
    writeText(folder.path() / "file", "x");
    auto reader = std::make_shared<DataByteReader>(patternBytes(4096, 1));
    // A destination below a plain file can never be made.
    RecoveryRun run({reader, folder.path() / "file" / "dest", {makeItem(0, 0, 100, "a.jpg"), makeItem(1, 100, 100, "b.jpg")},
                     RecoveryLayout::byType, "Card"});
    RecoveryRun::Result result = run.run({});
    EXPECT_EQ(result.outcome.failed, 2);
    EXPECT_EQ(result.outcome.written, 0);
    // Neither report could be written either, and the outcome says so.
    EXPECT_EQ(result.outcome.reportsFailed, 2);
    EXPECT_TRUE(result.outcome.report.empty());
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[1].name, "b.jpg");
}

TEST(RecoveryRunTest, SourceEndingMidCopyGivesPartialAndFailedFinds)
{
    // The image shrank after the scan: it ends inside the second find, before the third.
    auto reader = std::make_shared<DataByteReader>(patternBytes(5'000, 4));
    TempFolder folder;
    const fs::path dest = folder.path() / "dest";
    // Against a 5000-byte source: whole.jpg (0 to 1000) fits; cut.jpg (4000 to 7000) gets only its
    // first 1000 bytes; gone.jpg starts at 6000, past the end, and gets nothing.
    std::vector<CarvedItem> items {
        makeItem(1, 0, 1'000, "whole.jpg"),
        makeItem(2, 4'000, 3'000, "cut.jpg"),
        makeItem(3, 6'000, 1'000, "gone.jpg"),
    };
    RecoveryRun::Result result = RecoveryRun({reader, dest, items, RecoveryLayout::flat, "Card"}).run({});

    EXPECT_EQ(result.outcome.written, 1);
    EXPECT_EQ(result.outcome.partial, 1);
    EXPECT_EQ(result.outcome.failed, 1);
    EXPECT_EQ(result.outcome.stills, (std::vector<fs::path> {dest / "whole.jpg"}));
    EXPECT_EQ(result.outcome.reportsFailed, 0);
    EXPECT_EQ(fs::file_size(dest / "cut.jpg"), 1'000u);
    const std::vector<std::string> csv = test::textLines(test::readText(result.outcome.report));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[1], "whole.jpg,JPEG,1000,Intact,,,0,1000,yes,");
    // The row keeps the find's own offset and length (4000, 3000). Its confidence column reads
    // Partial even though the item was made intact, because the copy fell short.
    EXPECT_EQ(csv[2], "cut.jpg,JPEG,1000,Partial,,,4000,3000,partial,");
    EXPECT_EQ(csv[3], "gone.jpg,JPEG,1000,Intact,,,6000,1000,no,The source ended before this file");
}

TEST(RecoveryRunTest, SecondRunIntoTheSameFolderKeepsTheFirstRunsFilesAndReports)
{
    auto reader = std::make_shared<DataByteReader>(patternBytes(4'096, 6));
    TempFolder folder;
    const fs::path dest = folder.path() / "dest";
    auto runOnce = [&](std::vector<CarvedItem> items) {
        return RecoveryRun({reader, dest, std::move(items), RecoveryLayout::flat, "Card"}).run({});
    };
    RecoveryRun::Result first = runOnce({makeItem(1, 0, 100, "a.jpg")});
    // The second run finds a.jpg and both reports already present, so it numbers them. a.jpg
    // becomes a_2.jpg and the reports become *_2, and nothing from the first run is overwritten.
    RecoveryRun::Result second = runOnce({makeItem(1, 0, 100, "a.jpg"), makeItem(2, 100, 100, "b.jpg")});

    EXPECT_EQ(first.outcome.report, dest / "recovery-report.csv");
    EXPECT_EQ(second.outcome.report, dest / "recovery-report_2.csv");
    EXPECT_EQ(test::textLines(test::readText(first.outcome.report)).size(), 2u);
    // Two lines for the first run (header plus one row) and three for the second (header plus
    // two).
    EXPECT_EQ(test::textLines(test::readText(second.outcome.report)).size(), 3u);
    EXPECT_TRUE(fs::exists(dest / "recovery-report.txt"));
    EXPECT_TRUE(fs::exists(dest / "recovery-report_2.txt"));
    EXPECT_EQ(second.rows[0].name, "a_2.jpg");
}

TEST(RecoveryRunTest, PlantedLinkInPlaceOfALayoutFolderIsNotFollowed)
{
    auto reader = std::make_shared<DataByteReader>(patternBytes(4'096, 8));
    TempFolder folder;
    const fs::path dest = folder.path() / "dest";
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(dest);
    fs::create_directories(elsewhere);
    // A link to "elsewhere" is planted where the byType layout would make its JPEG folder.
    fs::create_directory_symlink(elsewhere, dest / "JPEG");

    RecoveryRun::Result result =
        RecoveryRun({reader, dest, {makeItem(1, 0, 100, "a.jpg")}, RecoveryLayout::byType, "Card"}).run({});

    EXPECT_EQ(result.outcome.written, 1);
    // "elsewhere" stays empty, and the file lands in dest itself rather than through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::exists(dest / "a.jpg"));
}

TEST(RecoveryRunTest, UnusableNameFallsBackToTheFindsOwnNumber)
{
    auto reader = std::make_shared<DataByteReader>(patternBytes(4'096, 2));
    TempFolder folder;
    // Finds are numbered from 1 in the scan; the fallback name carries that number, as the scan's names do.
    RecoveryRun::Result result =
        RecoveryRun({reader, folder.path(), {makeItem(5, 0, 100, "../a.jpg")}, RecoveryLayout::flat, "Card"}).run({});
    ASSERT_EQ(result.rows.size(), 1u);
    // "../a.jpg" is unusable, so the fallback is used. It carries the item's index 5 padded to six
    // digits, and it ends in ".jpeg", not the display name's ".jpg".
    EXPECT_EQ(result.rows[0].name, "Recovered_000005.jpeg");
}

// ---- The model's recovery ----

class ModelRecoveryTest : public ::testing::Test {
protected:
    // A Qt application object must exist before waitFor can pump events and before the model is
    // made.
    void SetUp() override { test::ensureApplication(); }

    // The settings, the database and the recovery base all point inside the test's TempFolder, and
    // sleep holds go to a recording inhibitor the tests can inspect.
    std::unique_ptr<AppModel> makeModel()
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "settings.json").string()));
        dependencies.sleepInhibitor = m_inhibitor;
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        auto model = std::make_unique<AppModel>(std::move(dependencies));
        model->setRecoveryBase(m_folder.path() / "Recovered");
        return model;
    }

    static DiskInfo disk(std::string bsdName, std::string mediaName)
    {
        DiskInfo info;
        info.bsdName = std::move(bsdName);
        info.mediaName = std::move(mediaName);
        // Sets a non-zero size; the device name and media name are the parts the tests vary.
        info.sizeBytes = 1'000'000;
        return info;
    }

    /// A model over an image source whose finds are `items`, read from `reader`.
    std::unique_ptr<AppModel> stagedModel(std::shared_ptr<ByteReader> reader, std::vector<CarvedItem> items)
    {
        auto model = makeModel();
        DiskImageSource image;
        image.url = m_folder.path() / "card.img";
        image.size = reader->size();
        // The source, readers and items are set through test access before the stage moves to
        // results; the recovery tests depend on all three being present.
        AppModelTestAccess::setSource(*model, image);
        AppModelTestAccess::setReaders(*model, std::move(reader));
        AppModelTestAccess::replaceItems(*model, std::move(items));
        model->setStage(AppModel::Stage::results);
        return model;
    }

    /// Five finds of 4096 bytes, one after the other.
    static std::vector<CarvedItem> fiveFinds()
    {
        std::vector<CarvedItem> items;
        for (int i = 0; i < 5; ++i)
            items.push_back(makeItem(i, i * 4096, 4096, "f" + std::to_string(i) + ".jpg"));
        return items;
    }

    /// The source of fiveFinds(), whose second find's first read waits at the gate: a cancel or a departure
    /// lands while that find is being copied.
    static std::shared_ptr<GateReader> fiveFindsGatedAtTheSecond()
    {
        // Offset 4096 is where the second find begins, so the first find copies in full and the
        // copy of the second stalls at its first read.
        return std::make_shared<GateReader>(std::make_shared<DataByteReader>(patternBytes(5 * 4096, 4)), 4096);
    }

    TempFolder m_folder;
    std::shared_ptr<RecordingSleepInhibitor> m_inhibitor = std::make_shared<RecordingSleepInhibitor>();
};

TEST_F(ModelRecoveryTest, DestinationIsNamedAfterTheSource)
{
    auto model = makeModel();
    const fs::path base = m_folder.path() / "Recovered";
    // With no source, the folder is base/"Recovered". A disk is named by its media name after
    // sanitizing, so ".." falls back to "Recovered". An image is named by its file name, spaces
    // kept.
    EXPECT_EQ(model->recoveryDestination(), base / "Recovered");

    AppModelTestAccess::setSource(*model, disk("sdz", "Card: 2024/05"));
    EXPECT_EQ(model->recoveryDestination(), base / "Card- 2024-05");
    AppModelTestAccess::setSource(*model, disk("sdz", ".."));
    EXPECT_EQ(model->recoveryDestination(), base / "Recovered");

    DiskImageSource image;
    image.url = "/images/card one.img";
    AppModelTestAccess::setSource(*model, image);
    EXPECT_EQ(model->recoveryDestination(), base / "card one.img");
}

TEST_F(ModelRecoveryTest, ChosenFolderBecomesTheStoredBaseAndCancelKeepsIt)
{
    auto model = stagedModel(std::make_shared<DataByteReader>(patternBytes(100, 1)), {});
    std::vector<AppModel::Dependencies::FolderPanel> shown;
    std::optional<fs::path> answer = m_folder.path() / "Backup";
    // The chooser records each panel it is shown and returns `answer`; an empty optional stands
    // for the user cancelling.
    model->setFolderChooser([&](const AppModel::Dependencies::FolderPanel& panel) {
        shown.push_back(panel);
        return answer;
    });

    model->chooseRecoveryBase();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Choose where to save"));
    EXPECT_EQ(shown[0].message, QStringLiteral("Tarnwick makes a folder named \u201ccard.img\u201d here. Pick a "
                                               "different drive than the card."));
    EXPECT_EQ(shown[0].prompt, QStringLiteral("Choose"));
    EXPECT_EQ(shown[0].startAt, m_folder.path() / "Recovered");
    EXPECT_EQ(model->recoveryBase(), m_folder.path() / "Backup");
    // A fresh Settings read from the same file shows that the choice was written to disk, not only
    // kept in memory.
    EXPECT_EQ(Settings(QString::fromStdString((m_folder.path() / "settings.json").string())).recoveryBase(),
              QString::fromStdString((m_folder.path() / "Backup").string()));

    answer.reset();
    model->chooseRecoveryBase();
    EXPECT_EQ(shown.size(), 2u);
    // A cancelled panel leaves the earlier choice in place, both in the model and in storage.
    EXPECT_EQ(model->recoveryBase(), m_folder.path() / "Backup");
}

TEST_F(ModelRecoveryTest, DecisionRefusesTheSourceDiskAndTooLittleRoom)
{
    auto model = makeModel();
    model->setDestDiskOverride("sdz");
    model->setFreeBytesOverride(104);

    DiskImageSource image;
    image.url = m_folder.path() / "card.img";
    AppModelTestAccess::setSource(*model, image);
    // A disk image is never the destination's disk, whatever its name.
    EXPECT_EQ(model->recoveryDecision(100), RecoveryGuard::Decision::insufficientSpace(105, 104));
    model->setFreeBytesOverride(105);
    EXPECT_EQ(model->recoveryDecision(100), RecoveryGuard::Decision::ok());
    EXPECT_EQ(model->recoveryFreeBytes(), 105);

    AppModelTestAccess::setSource(*model, disk("sdz", "Card"));
    model->setFreeBytesOverride(1'000'000'000);
    // The destination disk override equals the source's device name, so the decision is sameDisk
    // even with ample space; a different name then passes.
    EXPECT_EQ(model->recoveryDecision(100), RecoveryGuard::Decision::sameDisk());
    model->setDestDiskOverride("sdy");
    EXPECT_EQ(model->recoveryDecision(100), RecoveryGuard::Decision::ok());
}

TEST_F(ModelRecoveryTest, RefusalIsPublishedAndNothingIsWritten)
{
    auto model = stagedModel(std::make_shared<DataByteReader>(patternBytes(4096, 1)),
                             {makeItem(0, 0, 100, "a.jpg"), makeItem(1, 100, 100, "b.jpg")});
    model->setFreeBytesOverride(209);
    // Two 100-byte finds need 210 bytes, one more than the 209 free.
    model->recover(model->items());

    ASSERT_TRUE(model->recoveryBlock());
    EXPECT_EQ(model->recoveryBlock()->decision, RecoveryGuard::Decision::insufficientSpace(210, 209));
    EXPECT_EQ(model->recoveryBlock()->message, QStringLiteral("Not enough space: needs 210 bytes, 209 bytes free."));
    EXPECT_FALSE(model->recoveryProgress());
    EXPECT_FALSE(fs::exists(m_folder.path() / "Recovered"));
    // A refused start never takes a sleep hold and never creates the recovery base.
    EXPECT_TRUE(m_inhibitor->reasons().empty());
}

TEST_F(ModelRecoveryTest, NothingHappensWithoutAReaderOrFinds)
{
    auto model = makeModel();
    // This model has no reader, so the recovery does not start even with a find given.
    model->recover({makeItem(0, 0, 100, "a.jpg")});
    EXPECT_FALSE(model->recoveryProgress());

    auto staged = stagedModel(std::make_shared<DataByteReader>(patternBytes(100, 1)), {});
    staged->recover({});
    EXPECT_FALSE(staged->recoveryProgress());
    EXPECT_FALSE(fs::exists(m_folder.path() / "Recovered"));
}

// With no selection, the targets are the finds that pass the current filter. With a selection, the
// filter no longer applies, unknown ids are ignored, and the order follows the items, not the
// selection set.
TEST_F(ModelRecoveryTest, TargetsAreTheSelectionInItemOrderElseTheFilteredFinds)
{
    std::vector<CarvedItem> items {makeItem(0, 0, 100, "a.jpg"), makeItem(1, 100, 100, "b.mov", CarvedType::mov),
                                   makeItem(2, 200, 100, "c.jpg")};
    auto model = stagedModel(std::make_shared<DataByteReader>(patternBytes(400, 1)), items);

    ResultsFilters videos;
    videos.show = ShowFilter::videos;
    model->setFilters(videos);
    std::vector<CarvedItem> targets = model->recoveryTargets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].displayName, "b.mov");

    // The random id matches no find and must simply drop out.
    model->setSelection({items[2].id, items[0].id, QUuid::createUuid()});
    targets = model->recoveryTargets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].displayName, "a.jpg");
    EXPECT_EQ(targets[1].displayName, "c.jpg");
}

TEST_F(ModelRecoveryTest, CancellingAfterTwoOfFiveEndsAtDoneWithTwoRows)
{
    auto gate = fiveFindsGatedAtTheSecond();
    auto model = stagedModel(gate, fiveFinds());
    // A selection is set so that the end of the run can be checked for clearing it.
    model->setSelection({model->items()[0].id});
    model->setRecoveryLayout(RecoveryLayout::flat);

    model->recover(model->items());
    ASSERT_TRUE(model->recoveryProgress());
    // Progress reads 0 of 5 right after the start, before any copy finishes.
    EXPECT_EQ(*model->recoveryProgress(), (RecoveryProgress {0, 5}));
    EXPECT_EQ(m_inhibitor->reasons(), (std::vector<std::string> {"Recovering files"}));
    EXPECT_EQ(m_inhibitor->activeHolds(), 1);
    // A second start while one runs changes nothing.
    model->recover(model->items());

    ASSERT_TRUE(test::waitFor([&] { return gate->reached(); }));
    // The cancel is sent while the second find is parked, and the gate opens only afterwards. That
    // copy finishes (f1.jpg exists), and the run then stops before f2, leaving three finds not
    // attempted.
    model->cancelRecovery();
    gate->open();
    ASSERT_TRUE(test::waitFor([&] { return model->recoveryOutcome().has_value(); }));

    EXPECT_EQ(model->stage(), AppModel::Stage::done);
    EXPECT_FALSE(model->recoveryProgress());
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    const RecoveryOutcome& outcome = *model->recoveryOutcome();
    EXPECT_EQ(outcome.written, 2);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_EQ(outcome.notAttempted, 3);
    EXPECT_EQ(outcome.layout, RecoveryLayout::flat);
    const fs::path dest = m_folder.path() / "Recovered" / "card.img";
    EXPECT_EQ(outcome.folder, dest);
    // Three lines: the header plus the two written finds.
    EXPECT_EQ(test::textLines(test::readText(dest / "recovery-report.csv")).size(), 3u);
    EXPECT_TRUE(fs::exists(dest / "f1.jpg"));
    EXPECT_FALSE(fs::exists(dest / "f2.jpg"));
}

/// What takes the user away from the source a recovery copies from.
enum class Departure { reset, newScan, restore };

// Provides the names of the parameterized tests below and their output in failure messages.
void PrintTo(Departure departure, std::ostream* out)
{
    switch (departure) {
    case Departure::reset: *out << "reset"; break;
    case Departure::newScan: *out << "newScan"; break;
    case Departure::restore: *out << "restore"; break;
    }
}

class RecoveryDepartureTest : public ModelRecoveryTest, public ::testing::WithParamInterface<Departure> { };

// Each departure happens while the second find's copy is parked. Unlike a cancel, the stage must
// not jump to done, and the selection must not be cleared.
TEST_P(RecoveryDepartureTest, LeavingTheSourceCancelsTheRecoveryWithoutPullingTheScreensBack)
{
    auto gate = fiveFindsGatedAtTheSecond();
    auto model = stagedModel(gate, fiveFinds());
    model->setRecoveryLayout(RecoveryLayout::flat);
    model->recover(model->items());
    ASSERT_TRUE(test::waitFor([&] { return gate->reached(); }));

    auto other = std::make_shared<DataByteReader>(patternBytes(4096, 7));
    switch (GetParam()) {
    case Departure::reset:
        model->reset();
        break;
    case Departure::newScan: {
        DiskImageSource image;
        image.url = m_folder.path() / "other.img";
        image.size = other->size();
        // Starts a scan of another image, so the scan worker has to be waited for before the
        // checks.
        AppModelTestAccess::beginScan(*model, other, image);
        break;
    }
    case Departure::restore: {
        SavedScan saved;
        DiskInfo card = disk("sdq", "Other");
        saved.meta.identityKey = identityKey(card);
        saved.items = {toSavedItem(makeItem(0, 0, 4096, "other.jpg"))};
        // Restores a saved scan of a different card over the running recovery.
        AppModelTestAccess::restoreScan(*model, saved, card, other, std::nullopt);
        break;
    }
    }
    // The selection is set after the departure and before the gate opens, so the end of the
    // recovery must leave it as it stands.
    const QSet<QUuid> selection {QUuid::createUuid()};
    model->setSelection(selection);
    gate->open();
    ASSERT_TRUE(test::waitFor([&] { return !model->recoveryProgress().has_value(); }));
    AppModelTestAccess::waitUntilScanWorkerEnds(*model);
    ASSERT_TRUE(test::waitFor([&] { return !model->isScanRunning(); }));

    // The copy under way finishes; no further find is started.
    ASSERT_TRUE(model->recoveryOutcome());
    EXPECT_EQ(model->recoveryOutcome()->written, 2);
    EXPECT_NE(model->stage(), AppModel::Stage::done);
    EXPECT_EQ(model->selection(), selection);
    EXPECT_EQ(m_inhibitor->activeHolds(), 0);
    // The next recovery may start.
    if (model->reader() && !model->items().empty()) {
        model->recover(model->items());
        EXPECT_TRUE(model->recoveryProgress());
        ASSERT_TRUE(test::waitFor([&] { return !model->recoveryProgress().has_value(); }));
    }
}

// The third argument names each instance through PrintTo, which yields reset, newScan and restore.
INSTANTIATE_TEST_SUITE_P(Departures, RecoveryDepartureTest, ::testing::Values(Departure::reset, Departure::newScan, Departure::restore),
                         [](const ::testing::TestParamInfo<Departure>& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}

}  // namespace recovery_tests
