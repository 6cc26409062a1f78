/*
 * Tests for the TIFF-family raw carver, which takes a reader and the offset of a TIFF-like header
 * and returns a candidate with offset, length, type, confidence and a thumbnail flag. Most cases
 * build a small file with TiffBuilder, pad it to a chosen size and check that the carved length
 * equals the furthest byte reached by any directory, strip, tile, embedded JPEG or out-of-line
 * value. Parameterised tables cover header matching, the type decision, the walk, per-type size
 * caps, malformed input and reader failures. Plain tests cover the directory limit, the read
 * budget and where the carver sits in the default list. MeteringReader counts the bytes read and
 * can fail reads from a set position, and SparseByteReader gives a source of a set size with built
 * bytes placed in it.
 */
#include "CarveKit/TIFFRawCarver.hpp"

#include "CarveKit/BMFFCarver.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/JPEGCarver.hpp"
#include "CarveKit/PNGCarver.hpp"
#include "CarveKit/RAFCarver.hpp"

#include "CarverTestHelpers.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestReaders.hpp"
#include "TiffBuilder.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tiff_raw_carver_tests {

using namespace tarnwick;
using tarnwick::test::MeteringReader;
using tarnwick::test::TiffBuilder;
using tarnwick::test::TiffEntry;
using tarnwick::testing_helpers::SparseByteReader;

namespace {

// Tag numbers written into the built directories; the walk reads the strip, tile, JPEG,
// sub-directory and RawDataOffset tags, and the type decision reads Make and DNGVersion.
constexpr std::uint16_t kImageWidth = 256;
constexpr std::uint16_t kMake = 271;
constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kRawDataOffset = 280;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kSubIFDs = 330;
constexpr std::uint16_t kJpegOffset = 513;
constexpr std::uint16_t kJpegLength = 514;
constexpr std::uint16_t kExifIFD = 34665;
constexpr std::uint16_t kDNGVersion = 50706;
// Value for a strip, tile or JPEG offset that the walk skips. The walk cases show that such an
// entry adds nothing to the end, and neither does its paired count.
constexpr std::uint32_t kAbsent = 0xFFFF'FFFF;
constexpr std::int64_t kMiB = 1'048'576;

// Four-byte headers for little-endian, big-endian and the Panasonic variant; the header and type
// tests accept all three.
const std::string kLittle("II*\0", 4);
const std::string kBig("MM\0*", 4);
const std::string kPanasonic("IIU\0", 4);

// DNG version tag as a byte-typed entry whose four values fit inline. Its presence makes the type
// dng even when a Make would give another type.
TiffEntry dngVersion() { return TiffEntry{kDNGVersion, 1, 4, {1, 4, 0, 0}, {}}; }

// Carves with a default-constructed carver over an in-memory reader; offset is where the header
// starts within bytes.
std::optional<CarvedCandidate> carveBytes(const Bytes& bytes, std::int64_t offset = 0)
{
    DataByteReader reader(bytes);
    return TIFFRawCarver().carve(reader, offset);
}

// ---- Header test ----

struct HeaderCase {
    const char* name;
    std::string bytes;
    // Expected result of matches for this header.
    bool matches;
};

// Exactly five headers match: the two byte orders, the Panasonic variant and the two Olympus ones.
// The Olympus letters count only after II, and the swapped magic, the BigTIFF magic and input
// shorter than four bytes all fail.
const HeaderCase kHeaderCases[] = {
    {"BigEndian", kBig, true},
    {"LittleEndian", kLittle, true},
    {"PanasonicVariant", kPanasonic, true},
    {"OlympusRO", "IIRO", true},
    {"OlympusRS", "IIRS", true},
    {"BigEndianOlympusStyle", "MMOR", false},
    {"SwappedMagic", std::string("II\0*", 4), false},
    {"BigTiff", std::string("II+\0", 4), false},
    {"ThreeBytes", std::string("II*", 3), false},
    {"Empty", "", false},
};

class TIFFHeaderTest : public ::testing::TestWithParam<HeaderCase> { };

TEST_P(TIFFHeaderTest, MatchesOnlyTheFiveHeaders)
{
    const HeaderCase& c = GetParam();
    Bytes header(c.bytes.begin(), c.bytes.end());
    // Non-empty headers are padded with zeros to eight bytes, so matches sees a full header behind
    // the four bytes under test.
    if (!header.empty())
        header.resize(8, 0);
    // Inputs under four bytes are cut back to their own length, so ThreeBytes is tested with three
    // bytes and Empty with none.
    if (c.bytes.size() < 4)
        header.resize(c.bytes.size());
    EXPECT_EQ(TIFFRawCarver().matches(header), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Headers, TIFFHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Type decision ----

struct TypeCase {
    const char* name;
    std::string header;
    bool crMarker;
    const char* make;
    bool dng;
    CarvedType expected;
};

// The cases fix this order: the CR marker beats Make, the Olympus and Panasonic headers beat Make,
// and the DNG version tag beats Make. Make is matched regardless of case and within longer text,
// so Nikon Corporation and NIKON both give nef, while Canon alone gives plain tiff.
const TypeCase kTypeCases[] = {
    {"PlainTiff", kLittle, false, nullptr, false, CarvedType::tiff},
    {"BigEndianTiff", kBig, false, nullptr, false, CarvedType::tiff},
    {"CanonMakeAlone", kLittle, false, "Canon", false, CarvedType::tiff},
    {"NikonAmongOtherWords", kLittle, false, "Nikon Corporation", false, CarvedType::nef},
    {"Sony", kBig, false, "SONY", false, CarvedType::arw},
    {"Olympus", kLittle, false, "OLYMPUS IMAGING CORP.", false, CarvedType::orf},
    {"OmDigital", kLittle, false, "OM Digital Solutions", false, CarvedType::orf},
    {"Panasonic", kLittle, false, "Panasonic", false, CarvedType::rw2},
    {"CrMarkerBeatsMake", kLittle, true, "NIKON", false, CarvedType::cr2},
    {"OlympusROHeaderBeatsMake", "IIRO", false, "SONY", false, CarvedType::orf},
    {"OlympusRSHeader", "IIRS", false, nullptr, false, CarvedType::orf},
    {"PanasonicHeaderBeatsMake", kPanasonic, false, "NIKON", false, CarvedType::rw2},
    {"DngAlone", kLittle, false, nullptr, true, CarvedType::dng},
    {"DngVersionBeatsNikonMake", kLittle, false, "NIKON", true, CarvedType::dng},
    {"DngVersionBeatsPanasonicMake", kBig, false, "Panasonic", true, CarvedType::dng},
};

class TIFFTypeTest : public ::testing::TestWithParam<TypeCase> { };

TEST_P(TIFFTypeTest, DecidesTypeByFirstRuleThatApplies)
{
    const TypeCase& c = GetParam();
    TiffBuilder tiff(c.header);
    // The marker goes right after the eight-byte header, before any directory the builder adds.
    if (c.crMarker)
        tiff.append(std::string("CR\x02\0\0\0\0\0", 8));
    std::vector<TiffEntry> entries = {tiff.shorts(kImageWidth, {64})};
    if (c.make)
        entries.push_back(tiff.ascii(kMake, c.make));
    entries.push_back(tiff.longs(kStripOffsets, {200}));
    entries.push_back(tiff.longs(kStripByteCounts, {1000}));
    if (c.dng)
        entries.push_back(dngVersion());
    tiff.setFirstDirectory(tiff.addDirectory(entries));
    // The strip at 200 with 1000 bytes ends at 1200. The structure must stay below 200 so that the
    // strip, not the directory, sets the end, and padTo makes that end equal to the source size.
    ASSERT_LE(tiff.size(), 200u);
    tiff.padTo(1200);

    auto candidate = carveBytes(tiff.bytes());
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->type, c.expected);
    // The whole candidate must match: offset 0, length 1200, intact and not a thumbnail.
    EXPECT_EQ(*candidate, (CarvedCandidate{0, 1200, c.expected, Confidence::intact, false}));
}

INSTANTIATE_TEST_SUITE_P(Types, TIFFTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What the walk takes into account ----

struct WalkCase {
    const char* name;
    std::function<Bytes()> build;
    std::int64_t offset;
    std::optional<std::int64_t> length; // nothing: no candidate
    Confidence confidence;
};

// Builds one directory with ImageWidth and the given strip lists, paired by index, and pads it to
// sourceSize.
Bytes stripFile(const std::string& header, std::vector<std::uint64_t> offsets, std::vector<std::uint64_t> counts,
                std::size_t sourceSize)
{
    TiffBuilder tiff(header);
    tiff.setFirstDirectory(tiff.addDirectory({tiff.shorts(kImageWidth, {64}), tiff.longs(kStripOffsets, offsets),
                                              tiff.longs(kStripByteCounts, counts)}));
    tiff.padTo(sourceSize);
    return tiff.bytes();
}

// OneStrip ends at 100 + 1000 = 1100. With only 800 source bytes the end is cut to 800 and marked
// partial. An absent offset, or an offset with no count, is skipped together with its partner, so
// the remaining pair alone decides 1100.
const WalkCase kWalkCases[] = {
    {"OneStrip", [] { return stripFile(kLittle, {100}, {1000}, 1100); }, 0, 1100, Confidence::intact},
    {"BigEndianValues", [] { return stripFile(kBig, {100}, {1000}, 1100); }, 0, 1100, Confidence::intact},
    {"StripPastSourceEnd", [] { return stripFile(kLittle, {100}, {1000}, 800); }, 0, 800, Confidence::partial},
    {"AbsentStripOffsetIgnored", [] { return stripFile(kLittle, {kAbsent, 100}, {5000, 1000}, 1100); }, 0, 1100,
     Confidence::intact},
    {"OffsetWithoutByteCountIgnored", [] { return stripFile(kLittle, {100, 3000}, {1000}, 1100); }, 0, 1100,
     Confidence::intact},
    {"ShortStripValues",
     [] {
         // Short-typed strip lists are read as well: the second strip ends at 600 + 700 = 1300.
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.shorts(kStripOffsets, {100, 600}),
                                                   tiff.shorts(kStripByteCounts, {500, 700})}));
         tiff.padTo(1300);
         return tiff.bytes();
     },
     0, 1300, Confidence::intact},
    {"Tiles",
     [] {
         // Tiles are walked like strips and give 700 + 600 = 1300. The absent third tile keeps its
         // 9000-byte count from counting.
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kTileOffsets, {200, 700, kAbsent}),
                                                   tiff.longs(kTileByteCounts, {400, 600, 9000})}));
         tiff.padTo(1300);
         return tiff.bytes();
     },
     0, 1300, Confidence::intact},
    {"EmbeddedJpeg",
     [] {
         // Embedded JPEG offset and length form a span like a strip: 300 + 900 = 1200.
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kJpegOffset, {300}), tiff.longs(kJpegLength, {900})}));
         tiff.padTo(1200);
         return tiff.bytes();
     },
     0, 1200, Confidence::intact},
    {"JpegOffsetWithoutLength",
     [] {
         // A JPEG offset with no length adds nothing, so the strip end of 100 + 300 = 400 decides
         // the length in a 5000-byte source.
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripOffsets, {100}), tiff.longs(kStripByteCounts, {300}),
                                                   tiff.longs(kJpegOffset, {300})}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 400, Confidence::intact},
    {"AbsentJpegOffset",
     [] {
         // An absent JPEG offset drops its 900-byte length as well, which leaves the strip end of
         // 400.
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripOffsets, {100}), tiff.longs(kStripByteCounts, {300}),
                                                   tiff.longs(kJpegOffset, {kAbsent}), tiff.longs(kJpegLength, {900})}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 400, Confidence::intact},
    {"OutOfLineValue",
     [] {
         TiffBuilder tiff;
         // Type-7 entry of 2000 bytes, too large to sit inline. Its data follows the directory, so
         // the end is header 8 + count 2 + one 12-byte entry + next pointer 4 + 2000 = 2026.
         TiffEntry blob{700, 7, 2000, Bytes(2000, 0x5A), {}};
         tiff.setFirstDirectory(tiff.addDirectory({blob}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 8 + 2 + 12 + 4 + 2000, Confidence::intact},
    {"SubDirectoryStrip",
     [] {
         TiffBuilder tiff;
         // Sub-directories are reached through the SubIFDs list, whose zero entry does not stop
         // the walk, and through the Exif pointer. The Exif JPEG ends at 500 + 2500 = 3000, beyond
         // the sub strip end of 1000 + 1000 = 2000.
         auto sub = tiff.addDirectory({tiff.longs(kStripOffsets, {1000}), tiff.longs(kStripByteCounts, {1000})});
         auto exif = tiff.addDirectory({tiff.longs(kJpegOffset, {500}), tiff.longs(kJpegLength, {2500})});
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kSubIFDs, {0, sub}), tiff.longs(kExifIFD, {exif})}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 3000, Confidence::intact},
    {"NextDirectoryStrip",
     [] {
         TiffBuilder tiff;
         // The first directory's next pointer leads to the second, whose strip gives 1000 + 500 =
         // 1500.
         auto second = tiff.addDirectory({tiff.longs(kStripOffsets, {1000}), tiff.longs(kStripByteCounts, {500})});
         tiff.setFirstDirectory(tiff.addDirectory({tiff.shorts(kImageWidth, {64})}, second));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 1500, Confidence::intact},
    {"NextDirectoryPointsBackToFirst",
     [] {
         TiffBuilder tiff;
         auto first = tiff.addDirectory({tiff.shorts(kImageWidth, {64})});
         tiff.setFirstDirectory(first);
         // A next pointer back to the first directory must not loop, so the end is that one
         // directory: 8 + 2 + 12 + 4 = 26.
         tiff.setNext(first, first);
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 8 + 2 + 12 + 4, Confidence::intact},
    {"PositionsCountFromTheHeader",
     [] { return testing_helpers::surrounded(stripFile(kLittle, {100}, {1000}, 1100), 4096, 3000, 0xEE); },
     4096, 1100, Confidence::intact},
    {"PanasonicRawDataOffset",
     [] {
         // Under the Panasonic header RawDataOffset pairs with the strip byte count: 300 + 700 =
         // 1000.
         TiffBuilder tiff(kPanasonic);
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripByteCounts, {700}), tiff.longs(kRawDataOffset, {300})}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 1000, Confidence::intact},
    {"PanasonicRawDataOffsetForAbsentStrips",
     [] {
         TiffBuilder tiff(kPanasonic);
         // Even when the StripOffsets entry is absent, RawDataOffset pairs with the count and
         // gives the same 1000.
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripOffsets, {kAbsent}),
                                                   tiff.longs(kStripByteCounts, {700}), tiff.longs(kRawDataOffset, {300})}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 1000, Confidence::intact},
    {"RawDataOffsetOnlyForPanasonic",
     [] {
         // Under a plain header RawDataOffset is ignored, so the count has no offset. The end is
         // then the directory's own: 8 + 2 + 2 × 12 + 4 = 38.
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripByteCounts, {700}), tiff.longs(kRawDataOffset, {300})}));
         tiff.padTo(5000);
         return tiff.bytes();
     },
     0, 8 + 2 + 24 + 4, Confidence::intact},
};

class TIFFWalkTest : public ::testing::TestWithParam<WalkCase> { };

TEST_P(TIFFWalkTest, EndIsTheFurthestByteReached)
{
    const WalkCase& c = GetParam();
    // The candidate keeps the offset it was given. In PositionsCountFromTheHeader the file sits
    // behind 4096 filler bytes and still has length 1100, because offsets inside the file count
    // from its header and not from the start of the source.
    auto candidate = carveBytes(c.build(), c.offset);
    // Cases with no expected length must give no candidate at all.
    ASSERT_EQ(candidate.has_value(), c.length.has_value());
    if (!c.length)
        return;
    EXPECT_EQ(candidate->offset, c.offset);
    EXPECT_EQ(candidate->length, *c.length);
    EXPECT_EQ(candidate->confidence, c.confidence);
    EXPECT_FALSE(candidate->isEmbeddedThumbnail);
}

INSTANTIATE_TEST_SUITE_P(Walks, TIFFWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Strip lists longer than the per-tag value limit ----

TEST(TIFFRawCarverTest, TakesEveryStripOfAFileWithOneStripPerRow)
{
    // Both row counts give strip lists far longer than the table cases. Every strip must be taken
    // for the end to come out right.
    for (std::uint64_t rows : {4'097ull, 100'000ull}) {
        SCOPED_TRACE(rows);
        TiffBuilder tiff;
        std::vector<std::uint64_t> offsets;
        std::vector<std::uint64_t> counts(rows, 10);
        // Offsets and counts sit before the strips, so only the last strip marks the end.
        const std::uint64_t first = 16 + 8 * rows + 64;
        for (std::uint64_t row = 0; row < rows; ++row)
            offsets.push_back(first + 10 * row);
        tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripOffsets, offsets), tiff.shorts(kStripByteCounts, counts)}));
        // Guards the premise of the layout: 8 bytes per row covers a 4-byte offset and a 2-byte
        // count, so the builder's arrays end before the first strip.
        ASSERT_LE(tiff.size(), first);
        // With 4,097 rows, first = 16 + 32,776 + 64 = 32,856 and the end is 32,856 + 40,970 =
        // 73,826. The 5000 bytes of padding after it must not count.
        const auto end = static_cast<std::int64_t>(first + 10 * rows);
        tiff.padTo(static_cast<std::size_t>(end) + 5000);

        auto candidate = carveBytes(tiff.bytes());
        ASSERT_TRUE(candidate);
        EXPECT_EQ(candidate->length, end);
        EXPECT_EQ(candidate->confidence, Confidence::intact);
    }
}

// ---- Directory limits and the work budget ----

Bytes directoryChain(std::size_t count)
{
    // Builds count one-entry directories linked by next pointers, the first right after the header
    // at 8. Each is 2 + 12 + 4 = 18 bytes.
    TiffBuilder tiff;
    tiff.setFirstDirectory(8);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto directory = tiff.addDirectory({tiff.shorts(kImageWidth, {64})});
        // The first directory has no predecessor, so only the later ones are linked.
        if (previous != 0)
            tiff.setNext(previous, directory);
        previous = directory;
    }
    // The 1000 trailing bytes keep the source larger than the chain, so a short length can come
    // only from the walk stopping.
    tiff.padTo(tiff.size() + 1000);
    return tiff.bytes();
}

TEST(TIFFRawCarverTest, ChainUpToTheDirectoryLimitIsWalkedWhole)
{
    constexpr std::int64_t kDirectorySize = 2 + 12 + 4;
    // At the limit the walk reaches every directory: length 8 + 18 × kDirectoryLimit, intact.
    auto candidate = carveBytes(directoryChain(TIFFRawCarver::kDirectoryLimit));
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->length, 8 + kDirectorySize * std::int64_t(TIFFRawCarver::kDirectoryLimit));
    EXPECT_EQ(candidate->confidence, Confidence::intact);

    // One more than the walk looks at: the end it found may fall short, so the find is partial.
    candidate = carveBytes(directoryChain(TIFFRawCarver::kDirectoryLimit + 1));
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->length, 8 + kDirectorySize * std::int64_t(TIFFRawCarver::kDirectoryLimit));
    EXPECT_EQ(candidate->confidence, Confidence::partial);
}

TEST(TIFFRawCarverTest, SubDirectoryListIsBoundedByTheDirectoryLimit)
{
    // 5,000 distinct sub-directories listed by one tag, plus repeats of the first.
    TiffBuilder tiff;
    std::vector<std::uint64_t> subs;
    for (int i = 0; i < 5'000; ++i)
        subs.push_back(tiff.addDirectory({tiff.shorts(kImageWidth, {64})}));
    // Lists the first 3,000 distinct sub-directories, then 1,000 repeats of subs[0], all under one
    // SubIFDs tag.
    std::vector<std::uint64_t> listed(subs.begin(), subs.begin() + 3'000);
    listed.insert(listed.end(), 1'000, subs[0]);
    tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kSubIFDs, listed)}));
    tiff.padTo(tiff.size() + 100);

    auto candidate = carveBytes(tiff.bytes());
    ASSERT_TRUE(candidate);
    // Repeats take no room, so all 3,000 listed directories fit and the walk is whole.
    EXPECT_EQ(candidate->confidence, Confidence::intact);

    listed.assign(subs.begin(), subs.end());
    // The copy keeps all 5,000 directories and adds a new first directory that lists every one of
    // them. The walk cannot visit them all, so the result is partial.
    TiffBuilder crowded = tiff;
    crowded.setFirstDirectory(crowded.addDirectory({crowded.longs(kSubIFDs, listed)}));
    candidate = carveBytes(crowded.bytes());
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->confidence, Confidence::partial);
}

TEST(TIFFRawCarverTest, CraftedDirectoriesCostABoundedRead)
{
    // Every directory lists Make texts that cannot be decoded, placed far apart so that each one costs
    // a fresh window; unbounded, the walk would read many gigabytes.
    constexpr int kDirectories = 400;
    constexpr int kEntries = 400;
    TiffBuilder tiff;
    // Make texts sit at 4 MiB or 6 MiB plus up to 63 × 256 bytes. Neighbouring entries alternate
    // between the two regions and the positions repeat every 64 entries.
    const std::uint32_t farA = 4 * kMiB;
    const std::uint32_t farB = 6 * kMiB;
    std::uint32_t previous = 0;
    for (int d = 0; d < kDirectories; ++d) {
        std::vector<TiffEntry> entries;
        for (int e = 0; e < kEntries; ++e)
            entries.push_back(TiffBuilder::raw(kMake, 2, 200, (e % 2 ? farA : farB) + 256 * (e % 64)));
        auto directory = tiff.addDirectory(entries);
        if (previous == 0)
            tiff.setFirstDirectory(directory);
        else
            tiff.setNext(previous, directory);
        previous = directory;
    }
    // All directories must lie below farA, so the fill that follows cannot overwrite them.
    ASSERT_LT(tiff.size(), farA);
    tiff.padTo(8 * kMiB);
    // Everything from 4 MiB to the 8 MiB end becomes 0xC3, which makes each Make text fail to
    // decode.
    std::fill(tiff.bytes().begin() + farA, tiff.bytes().end(), 0xC3);

    DataByteReader data(tiff.bytes());
    MeteringReader reader(data);
    auto candidate = TIFFRawCarver().carve(reader, 0);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->confidence, Confidence::partial);
    // The walk must stop near kReadBudget and report partial, with at most 2 MiB read past the
    // budget. Without that bound, 400 × 400 = 160,000 Make reads would each touch far-off bytes.
    EXPECT_LE(reader.bytesRead, TIFFRawCarver::kReadBudget + 2 * kMiB);
}

// ---- Size caps per type ----

struct CapCase {
    const char* name;
    std::string header;
    bool crMarker;
    const char* make;
    bool dng;
    // Passed to the carver's constructor; the default list uses 2 GiB.
    std::int64_t maxLength;
    // Where the single strip ends. The strip starts at 100 and holds reach − 100 bytes.
    std::int64_t reach;
    // Size of the sparse source. In every case it exceeds reach, so any cut comes from a cap and
    // not from the end of the source.
    std::int64_t sourceSize;
    CarvedType type;
    std::int64_t length;
    Confidence confidence;
};

constexpr std::int64_t kGiB = 1024 * kMiB;

// The caps these cases fix: dng and rw2 at 400 MiB; nef, arw, orf and cr2 at 150 MiB; tiff at
// maxLength. A reach equal to the cap stays intact, and one beyond it is cut to the cap and marked
// partial. For example, DNG reaching 500 MiB gives 400 MiB partial, while CR2 at exactly 150 MiB
// stays intact.
const CapCase kCapCases[] = {
    {"DngOverItsCap", kLittle, false, nullptr, true, 2 * kGiB, 500 * kMiB, 600 * kMiB, CarvedType::dng, 400 * kMiB,
     Confidence::partial},
    {"DngUnderItsCap", kLittle, false, nullptr, true, 2 * kGiB, 300 * kMiB, 600 * kMiB, CarvedType::dng, 300 * kMiB,
     Confidence::intact},
    {"Rw2OverItsCap", kPanasonic, false, nullptr, false, 2 * kGiB, 450 * kMiB, 600 * kMiB, CarvedType::rw2, 400 * kMiB,
     Confidence::partial},
    {"NefOverItsCap", kLittle, false, "NIKON", false, 2 * kGiB, 200 * kMiB, 600 * kMiB, CarvedType::nef, 150 * kMiB,
     Confidence::partial},
    {"ArwOverItsCap", kLittle, false, "SONY", false, 2 * kGiB, 151 * kMiB, 600 * kMiB, CarvedType::arw, 150 * kMiB,
     Confidence::partial},
    {"OrfOverItsCap", "IIRO", false, nullptr, false, 2 * kGiB, 151 * kMiB, 600 * kMiB, CarvedType::orf, 150 * kMiB,
     Confidence::partial},
    {"Cr2OverItsCap", kLittle, true, nullptr, false, 2 * kGiB, 151 * kMiB, 600 * kMiB, CarvedType::cr2, 150 * kMiB,
     Confidence::partial},
    {"Cr2AtItsCap", kLittle, true, nullptr, false, 2 * kGiB, 150 * kMiB, 600 * kMiB, CarvedType::cr2, 150 * kMiB,
     Confidence::intact},
    {"TiffAtMaxLength", kBig, false, nullptr, false, 2 * kGiB, 2 * kGiB, 3 * kGiB, CarvedType::tiff, 2 * kGiB,
     Confidence::intact},
    {"TiffPastTheWalkReach", kBig, false, nullptr, false, 2 * kGiB, 3 * kGiB, 4 * kGiB, CarvedType::tiff, 2 * kGiB,
     Confidence::partial},
    {"TiffOverASmallMaxLength", kLittle, false, nullptr, false, kMiB, 2 * kMiB, 600 * kMiB, CarvedType::tiff, kMiB,
     Confidence::partial},
};

class TIFFCapTest : public ::testing::TestWithParam<CapCase> { };

TEST_P(TIFFCapTest, LengthAboveTheTypeCapIsCutAndPartial)
{
    const CapCase& c = GetParam();
    TiffBuilder tiff(c.header);
    if (c.crMarker)
        tiff.append(std::string("CR\x02\0\0\0\0\0", 8));
    std::vector<TiffEntry> entries;
    if (c.make)
        entries.push_back(tiff.ascii(kMake, c.make));
    entries.push_back(tiff.longs(kStripOffsets, {100}));
    // A strip count of reach − 100 makes the strip end exactly at reach.
    entries.push_back(tiff.longs(kStripByteCounts, {static_cast<std::uint64_t>(c.reach - 100)}));
    if (c.dng)
        entries.push_back(dngVersion());
    tiff.setFirstDirectory(tiff.addDirectory(entries));

    // Source of sourceSize bytes with the built file placed at 0, so the source size is set apart
    // from the few bytes actually built.
    SparseByteReader reader(c.sourceSize);
    reader.place(0, tiff.bytes());
    auto candidate = TIFFRawCarver(c.maxLength).carve(reader, 0);
    ASSERT_TRUE(candidate);
    EXPECT_EQ(*candidate, (CarvedCandidate{0, c.length, c.type, c.confidence, false}));
}

INSTANTIATE_TEST_SUITE_P(Caps, TIFFCapTest, ::testing::ValuesIn(kCapCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Garbage and reader failures ----

struct GarbageCase {
    const char* name;
    std::function<Bytes()> build;
    std::optional<std::int64_t> length;
};

// Header that points to a directory at 8 whose entry count is set but has no entries written after
// it; padded to sourceSize.
Bytes withEntryCount(std::uint32_t count, std::size_t sourceSize)
{
    TiffBuilder tiff;
    tiff.setFirstDirectory(8);
    tiff.put16(8, count);
    tiff.padTo(sourceSize);
    return tiff.bytes();
}

// These give no candidate: a source too short for the header and first pointer, a zero or
// out-of-range first directory, and a directory with zero or 4,097 entries. Ten entries need 8 + 2
// + 120 + 4 = 134 bytes, so with only 50 bytes the carve is kept, cut to 50 and partial.
const GarbageCase kGarbageCases[] = {
    {"HeaderOnly", [] { return Bytes{'I', 'I', 0x2A, 0}; }, std::nullopt},
    {"FirstDirectoryOffsetCut", [] { return Bytes{'I', 'I', 0x2A, 0, 8, 0}; }, std::nullopt},
    {"FirstDirectoryZero", [] { TiffBuilder tiff; tiff.padTo(4000); return tiff.bytes(); }, std::nullopt},
    {"FirstDirectoryPastSource",
     [] {
         TiffBuilder tiff;
         tiff.setFirstDirectory(5000);
         tiff.padTo(4000);
         return tiff.bytes();
     },
     std::nullopt},
    {"NoEntries", [] { return withEntryCount(0, 4000); }, std::nullopt},
    {"TooManyEntries", [] { return withEntryCount(4'097, 100'000); }, std::nullopt},
    {"DirectoryCutBySourceEnd", [] { return withEntryCount(10, 50); }, 50},
};

class TIFFGarbageTest : public ::testing::TestWithParam<GarbageCase> { };

TEST_P(TIFFGarbageTest, RefusesOrCutsMalformedStructures)
{
    const GarbageCase& c = GetParam();
    auto candidate = carveBytes(c.build());
    ASSERT_EQ(candidate.has_value(), c.length.has_value());
    if (!c.length)
        return;
    EXPECT_EQ(candidate->length, *c.length);
    EXPECT_EQ(candidate->confidence, Confidence::partial);
}

INSTANTIATE_TEST_SUITE_P(Garbage, TIFFGarbageTest, ::testing::ValuesIn(kGarbageCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::function<Bytes()> build;
    // Position from which the metering reader's reads fail.
    std::int64_t failFrom;
    // Whether the failure must leave carve as a ByteReaderError rather than a result.
    bool throws;
    std::optional<CarvedType> type;
};

// Failing from 0 gives no candidate and throws nothing. A failed read of the strip offset list, 8
// bytes at 70,000, ends the carve with the error. An unreadable Make counts as no Make, and
// unreadable byte-typed counts are dropped; both still leave a tiff candidate.
const FailureCase kFailureCases[] = {
    {"FirstBytesGiveNothing", [] { return stripFile(kLittle, {100}, {1000}, 1100); }, 0, false, std::nullopt},
    {"StripListReadEndsTheCarve",
     [] {
         TiffBuilder tiff;
         // Long-typed list of two offsets stored out of line at 70,000, past the point where reads
         // fail.
         auto directory = tiff.addDirectory({TiffBuilder::raw(kStripOffsets, 4, 2, 70'000),
                                             tiff.longs(kStripByteCounts, {10, 10})});
         tiff.setFirstDirectory(directory);
         tiff.padTo(80'000);
         return tiff.bytes();
     },
     65'536, true, std::nullopt},
    {"UnreadableMakeIsNoMake",
     [] {
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({TiffBuilder::raw(kMake, 2, 20, 70'000), tiff.longs(kStripOffsets, {100}),
                                                   tiff.longs(kStripByteCounts, {100})}));
         tiff.padTo(80'000);
         return tiff.bytes();
     },
     65'536, false, CarvedType::tiff},
    {"UnreadableByteValuesAreLeftOut",
     [] {
         TiffBuilder tiff;
         tiff.setFirstDirectory(tiff.addDirectory({tiff.longs(kStripOffsets, {100, 200}),
                                                   TiffBuilder::raw(kStripByteCounts, 1, 8, 70'000)}));
         tiff.padTo(80'000);
         return tiff.bytes();
     },
     65'536, false, CarvedType::tiff},
};

class TIFFReaderFailureTest : public ::testing::TestWithParam<FailureCase> { };

TEST_P(TIFFReaderFailureTest, OnlyTheWalksOwnReadsEndTheCarve)
{
    const FailureCase& c = GetParam();
    DataByteReader data(c.build());
    MeteringReader reader(data, c.failFrom);
    if (c.throws) {
        EXPECT_THROW(TIFFRawCarver().carve(reader, 0), ByteReaderError);
        return;
    }
    auto candidate = TIFFRawCarver().carve(reader, 0);
    ASSERT_EQ(candidate.has_value(), c.type.has_value());
    if (c.type) {
        EXPECT_EQ(candidate->type, *c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, TIFFReaderFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Real camera files ----

struct FixtureCase {
    const char* name;
    const char* file;
    CarvedType type;
    std::int64_t length; // stripped samples keep offsets that point past their shortened end
    Confidence confidence;
};

// Lengths and confidences are pinned to each sample; partial samples are not tested again at an
// offset.
const FixtureCase kFixtureCases[] = {
    {"CanonEos30D", "rawtran_IMG_5952.CR2", CarvedType::cr2, 7'523'286, Confidence::intact},
    {"CanonStripped", "exiftool_CanonRaw.cr2", CarvedType::cr2, 8'706, Confidence::intact},
    {"NikonStripped", "exiftool_Nikon.nef", CarvedType::nef, 6'188, Confidence::intact},
    {"PanasonicStripped", "exiftool_Panasonic.rw2", CarvedType::rw2, 12'344, Confidence::partial},
    {"ConvertedDng", "exiftool_DNG.dng", CarvedType::dng, 13'662, Confidence::intact},
    {"PhoneDng", "exiv2_IMG_1361.dng", CarvedType::dng, 64'104, Confidence::partial},
    {"PhaseOneTiff", "mei_Issue_16.tif", CarvedType::tiff, 1'849'134, Confidence::intact},
};

class TIFFFixtureTest : public ::testing::TestWithParam<FixtureCase> { };

TEST_P(TIFFFixtureTest, CarvesRealFileInsideAnImage)
{
    const FixtureCase& c = GetParam();
    auto path = test::mediaFixture(c.file);
    // A sample that is not present is skipped rather than failed.
    if (!path)
        GTEST_SKIP() << "no fixture " << c.file;
    FileByteReader file(path->string());
    TIFFRawCarver carver;
    EXPECT_EQ(carver.carve(file, 0), (CarvedCandidate{0, c.length, c.type, c.confidence, false}));

    // Inside an image, after unrelated bytes; a whole file stays whole however much follows it.
    if (c.confidence != Confidence::intact)
        return;
    // 4,096 bytes of 0x5A come before the file and 64 KiB after it. matches must accept the eight
    // header bytes at kAt, and the carve there must give the same length, type and confidence with
    // offset kAt.
    constexpr std::int64_t kAt = 8 * 512;
    Bytes image = testing_helpers::surrounded(test::readFile(*path), kAt, 64 * 1024, 0x5A);
    DataByteReader reader(image);
    ASSERT_TRUE(carver.matches(ByteSpan(image).subspan(kAt, 8)));
    EXPECT_EQ(carver.carve(reader, kAt), (CarvedCandidate{kAt, c.length, c.type, c.confidence, false}));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TIFFFixtureTest, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TIFFRawCarverTest, DefaultListHasItAfterJpegBoxesAndPngAndBeforeRaf)
{
    // Finds the first TIFFRawCarver in the default list; its cap must be 2 GiB, that is
    // 2,147,483,648 bytes.
    CarverList carvers = DefaultCarvers::make();
    auto tiff = std::find_if(carvers.begin(), carvers.end(),
                             [](const auto& carver) { return dynamic_cast<TIFFRawCarver*>(carver.get()); });
    ASSERT_NE(tiff, carvers.end());
    EXPECT_EQ(static_cast<TIFFRawCarver*>(tiff->get())->maxLength(), 2'147'483'648);
    // Every carver before it is a JPEG, BMFF or PNG carver, and every carver after it is a RAF
    // carver.
    for (auto it = carvers.begin(); it != tiff; ++it) {
        Carver* carver = it->get();
        EXPECT_TRUE(dynamic_cast<JPEGCarver*>(carver) || dynamic_cast<BMFFCarver*>(carver) || dynamic_cast<PNGCarver*>(carver));
    }
    for (auto it = std::next(tiff); it != carvers.end(); ++it)
        EXPECT_TRUE(dynamic_cast<RAFCarver*>(it->get()));
}

}

}  // namespace tiff_raw_carver_tests
