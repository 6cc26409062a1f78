/*
 * Tests RecoveryScorer, which scans an image with a carver list, hashes each find and compares the
 * digests, and optional offsets, with what is expected. The generated-image test lays out JPEG and
 * TIFF-family files, one straddling chunks and one cut, and checks counts by type and confidence,
 * nested previews, matches and progress. Smaller tests cover duplicate and unknown digests, an
 * empty expected set, cancellation, expected files known only by offset, and the nesting rule on a
 * hand-built report. A last test requires the scorer's default carvers to equal the application's
 * list.
 */
#include "CarveKit/RecoveryScorer.hpp"

#include "CarveKit/ContentHash.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/JPEGCarver.hpp"
#include "CarveKit/TIFFRawCarver.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TiffBuilder.hpp"

#include <gtest/gtest.h>

namespace recovery_scorer_tests {

using namespace tarnwick;
using tarnwick::test::DiskImageBuilder;
using tarnwick::test::TiffBuilder;

namespace {

// A TIFF-family file whose one strip is `stripBytes` of seeded noise right after its directory.
Bytes tiffFile(const std::string& header, const char* make, bool dng, std::size_t stripBytes, std::uint64_t seed)
{
    // Tag 271 is Make, left out when make is null; tags 273 and 279 describe one strip of
    // stripBytes bytes at offset 512.
    TiffBuilder tiff(header);
    std::vector<tarnwick::test::TiffEntry> entries;
    if (make)
        entries.push_back(tiff.ascii(271, make));
    entries.push_back(tiff.longs(273, {512}));
    entries.push_back(tiff.longs(279, {stripBytes}));
    // Tag 50706 with four bytes marks the file as a DNG.
    if (dng)
        entries.push_back(tarnwick::test::TiffEntry{50706, 1, 4, {1, 4, 0, 0}, {}});
    tiff.setFirstDirectory(tiff.addDirectory(entries));
    // Pads to 512 so the noise lands where the strip offset says.
    tiff.padTo(512);
    Bytes noise = tarnwick::test::randomBytes(stripBytes, seed);
    tiff.bytes().insert(tiff.bytes().end(), noise.begin(), noise.end());
    return tiff.bytes();
}

struct Placed {
    Bytes bytes;
    CarvedType type;
};

// Only the JPEG and TIFF-family carvers are used, so the files here are scored with no other
// formats in play.
RecoveryScorer jpegAndTiffScorer()
{
    CarverList carvers;
    carvers.push_back(std::make_unique<JPEGCarver>(268'435'456, 131'072));
    carvers.push_back(std::make_unique<TIFFRawCarver>());
    return RecoveryScorer(std::move(carvers));
}

TEST(RecoveryScorerTest, RecoversEveryIntactFileOfAGeneratedImage)
{
    // The expected type follows from header and Make: II*\0 with no make is tiff, MM with NIKON
    // CORPORATION nef, SONY arw, IIRO orf, Google with the DNG tag dng, IIU\0 rw2.
    std::vector<Placed> files = {
        {tarnwick::test::encodeJpeg(320, 240, 1), CarvedType::jpeg},
        {tiffFile(std::string("II*\0", 4), nullptr, false, 70'000, 2), CarvedType::tiff},
        {tiffFile(std::string("MM\0*", 4), "NIKON CORPORATION", false, 200'000, 3), CarvedType::nef},
        {tarnwick::test::encodeJpeg(640, 480, 4), CarvedType::jpeg},
        {tiffFile(std::string("II*\0", 4), "SONY", false, 90'001, 5), CarvedType::arw},
        {tiffFile("IIRO", "OLYMPUS", false, 33'333, 6), CarvedType::orf},
        {tiffFile(std::string("II*\0", 4), "Google", true, 300'000, 7), CarvedType::dng},
        {tiffFile(std::string("IIU\0", 4), "Panasonic", false, 123'456, 8), CarvedType::rw2},
    };
    // The CR2 sample joins only when its file can be read.
    if (auto cr2 = tarnwick::test::readMediaFixture("rawtran_IMG_5952.CR2"))
        files.push_back({std::move(*cr2), CarvedType::cr2});

    DiskImageBuilder image(64 * 1024);
    std::set<std::string> expected;
    std::map<CarvedType, std::ptrdiff_t> types;
    for (std::size_t i = 0; i < files.size(); ++i) {
        image.append(files[i].bytes, 512, static_cast<std::int64_t>(1'000 * i));
        // Digests of each whole file: a find matches only if its bytes are exactly that file.
        expected.insert(ContentHash::sha256Hex(files[i].bytes));
        ++types[files[i].type];
    }
    // One more file across a boundary between the scan's chunks, and one cut by the image's end: found,
    // but partial, so no digest is expected of it.
    Bytes straddling = tiffFile(std::string("II*\0", 4), nullptr, false, 100'000, 9);
    // Its digest is expected, because a file across chunks must still be found whole.
    image.placeStraddling(straddling, 50 * 512, 2 * tarnwick::test::kScanChunkSize);
    expected.insert(ContentHash::sha256Hex(straddling));
    ++types[CarvedType::tiff];
    Bytes cut = tiffFile(std::string("II*\0", 4), nullptr, false, 80'000, 10);
    // The cut half is counted by type but has no digest, since its find cannot match the whole
    // file.
    image.append(tarnwick::test::truncated(cut, 40'000), 512, 4'096);
    ++types[CarvedType::tiff];

    auto reader = image.reader();
    std::vector<ScanProgress> progress;
    RecoveryReport report = jpegAndTiffScorer().score(
        *reader, expected, [&](const ScanProgress& p) { progress.push_back(p); }, [] { return false; });

    // Raw files carry JPEG previews, found as files of their own inside them; everything else is a placement.
    const auto placed = static_cast<std::ptrdiff_t>(files.size()) + 2;
    std::vector<CarvedCandidate> outer;
    // Finds come in offset order. One starting before the furthest end seen so far lies inside an
    // earlier find and must be a JPEG preview, e.g. a preview at 3000 inside a raw find spanning 0
    // to 10'000.
    std::int64_t reach = -1;
    for (const CarvedCandidate& candidate : report.candidates) {
        if (candidate.offset < reach) {
            EXPECT_EQ(candidate.type, CarvedType::jpeg);
            ++types[CarvedType::jpeg];
        } else {
            outer.push_back(candidate);
        }
        reach = std::max(reach, candidate.endOffset());
    }
    const auto nested = static_cast<std::ptrdiff_t>(report.candidates.size() - outer.size());
    EXPECT_EQ(report.candidateCount, placed + nested);
    EXPECT_EQ(report.nestedCandidateCount(), nested);
    EXPECT_EQ(report.byType, types);
    EXPECT_EQ(report.byConfidence[Confidence::partial], 1);
    // placed - 1 because the cut file has no expected digest; every expected digest matches, so
    // the rate is 1.
    EXPECT_EQ(report.expectedCount, placed - 1);
    EXPECT_EQ(report.matchedCount, placed - 1);
    EXPECT_TRUE(report.missedHashes.empty());
    EXPECT_EQ(report.recoveryRate(), 1.0);
    ASSERT_EQ(report.candidateHashes.size(), report.candidates.size());
    // The outer finds line up one-to-one with the builder's placements, in order, by offset and
    // length.
    ASSERT_EQ(outer.size(), image.placements().size());
    for (std::size_t i = 0; i < outer.size(); ++i) {
        EXPECT_EQ(outer[i].offset, image.placements()[i].offset) << "find " << i;
        EXPECT_EQ(outer[i].length, image.placements()[i].length) << "find " << i;
    }
    ASSERT_FALSE(progress.empty());
    // The last progress report covers the whole image and every find, nested ones included.
    EXPECT_EQ(progress.back(), (ScanProgress{image.size(), image.size(), placed + nested}));
}

// Three distinct small TIFF files.
struct ThreeFiles {
    Bytes a = tiffFile(std::string("II*\0", 4), nullptr, false, 5'000, 11);
    Bytes b = tiffFile(std::string("II*\0", 4), nullptr, false, 5'000, 12);
    Bytes c = tiffFile(std::string("II*\0", 4), nullptr, false, 5'000, 13);
};

TEST(RecoveryScorerTest, CountsDigestsNotFinds)
{
    // Finds A, A and C against the expected A and B.
    auto [a, b, c] = ThreeFiles();
    DiskImageBuilder image;
    image.append(a);
    image.append(a);
    image.append(c);
    image.resize(image.size() + 512);
    auto reader = image.reader();
    const std::string hashA = ContentHash::sha256Hex(a);
    const std::string hashB = ContentHash::sha256Hex(b);
    const std::string hashC = ContentHash::sha256Hex(c);

    RecoveryReport report = jpegAndTiffScorer().score(*reader, {hashA, hashB}, nullptr, [] { return false; });
    EXPECT_EQ(report.candidateCount, 3);
    EXPECT_EQ(report.candidateHashes, (std::vector<std::string>{hashA, hashA, hashC}));
    EXPECT_EQ(report.recoveredHashes, (std::set<std::string>{hashA, hashC}));
    EXPECT_EQ(report.expectedCount, 2);
    EXPECT_EQ(report.matchedCount, 1);
    EXPECT_EQ(report.missedHashes, (std::set<std::string>{hashB}));
    EXPECT_DOUBLE_EQ(report.recoveryRate(), 0.5);

    // Nothing expected: a rate of 0, not a division by zero.
    report = jpegAndTiffScorer().score(*reader, {}, nullptr, [] { return false; });
    EXPECT_EQ(report.candidateCount, 3);
    EXPECT_EQ(report.recoveryRate(), 0.0);

    // Cancelled at the first probe: scored with no finds, every expected digest missed.
    report = jpegAndTiffScorer().score(*reader, {hashA, hashB}, nullptr, [] { return true; });
    EXPECT_EQ(report.candidateCount, 0);
    EXPECT_TRUE(report.byType.empty());
    EXPECT_EQ(report.matchedCount, 0);
    EXPECT_EQ(report.missedHashes, (std::set<std::string>{hashA, hashB}));
}

TEST(RecoveryScorerTest, ReportsFindsOfNoKnownFileAndKnownFilesWithoutAFind)
{
    auto [a, b, c] = ThreeFiles();
    DiskImageBuilder image;
    image.append(a);
    const std::int64_t offsetC = image.append(c);
    image.resize(image.size() + 512);
    auto reader = image.reader();
    const std::string hashA = ContentHash::sha256Hex(a);
    const std::string hashB = ContentHash::sha256Hex(b);

    // C is known to nobody; B is known at an offset where no file starts.
    RecoveryReport report =
        jpegAndTiffScorer().scoreFiles(*reader, {{hashA, std::nullopt}, {hashB, 7}}, nullptr, [] { return false; });
    EXPECT_EQ(report.expectedCount, 2);
    EXPECT_EQ(report.matchedCount, 1);
    ASSERT_EQ(report.unmatchedCandidates.size(), 1u);
    EXPECT_EQ(report.unmatchedCandidates[0].offset, offsetC);
    EXPECT_EQ(report.filesWithoutFind, (std::vector<ExpectedFile>{{hashB, 7}}));

    // A damaged file known only by its offset matches the find there without being expected byte-exact.
    report = jpegAndTiffScorer().scoreFiles(*reader, {{hashA, 0}, {std::nullopt, offsetC}}, nullptr, [] { return false; });
    // Only the entry with a digest counts as expected, yet the offset-only entry still claims the
    // find at offsetC, leaving nothing unmatched.
    EXPECT_EQ(report.expectedCount, 1);
    EXPECT_EQ(report.matchedCount, 1);
    EXPECT_TRUE(report.unmatchedCandidates.empty());
    EXPECT_TRUE(report.filesWithoutFind.empty());
}

TEST(RecoveryReportTest, NestedFindsStartInsideAnEarlierOne)
{
    RecoveryReport report;
    report.candidates = {{0, 100, CarvedType::tiff, Confidence::partial, false},
                         {50, 10, CarvedType::jpeg, Confidence::intact, false},
                         {100, 10, CarvedType::jpeg, Confidence::intact, false},
                         {200, 10, CarvedType::jpeg, Confidence::intact, false}};
    // Only the find at 50 is nested, starting inside 0 to 100; the one at 100 starts at that
    // find's end, and the one at 200 starts after it.
    EXPECT_EQ(report.nestedCandidateCount(), 1);
}

TEST(RecoveryScorerTest, DefaultCarversAreTheApplicationList)
{
    CarverList scorer = RecoveryScorer::defaultCarvers();
    CarverList application = DefaultCarvers::make();
    ASSERT_EQ(scorer.size(), application.size());
    for (std::size_t i = 0; i < scorer.size(); ++i) {
        // Same carver classes in the same order, with equal header lengths.
        EXPECT_EQ(typeid(*scorer[i]), typeid(*application[i]));
        EXPECT_EQ(scorer[i]->headerLength(), application[i]->headerLength());
    }
}

}

}  // namespace recovery_scorer_tests
