/*
 * Tests JPEGCarver on hand-built byte layouts: a marker walk from the start-of-image bytes,
 * segment lengths, compressed data with its escapes, fill-byte runs, limits, and multi-picture
 * (MPF) indexes that extend a file past its first end-of-image marker. Builders such as
 * appendSegment and mpfJpeg produce each shape and record the expected length and confidence in a
 * table. The table is replayed at two source offsets and three scan chunk sizes. Separate tests
 * cover the header match, a zero chunk size, and end-of-image markers set among dense escape
 * pairs.
 */
#include "CarveKit/JPEGCarver.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace jpeg_carver_tests {

using namespace tarnwick;

namespace {

// The default limit on a carved length, 256 MiB.
constexpr std::int64_t kMaxLength = 268'435'456;

void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }

void appendU16(Bytes& out, std::uint32_t value, bool bigEndian = true)
{
    if (bigEndian)
        append(out, {std::uint8_t(value >> 8), std::uint8_t(value)});
    else
        append(out, {std::uint8_t(value), std::uint8_t(value >> 8)});
}

void appendU32(Bytes& out, std::uint32_t value, bool bigEndian = true)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value >> (bigEndian ? 8 * (3 - i) : 8 * i)));
}

// The length field counts its own two bytes, so a payload of 14 is written as 16 and the segment
// takes 18 bytes in all.
void appendSegment(Bytes& out, std::uint8_t code, std::size_t payloadLength, std::uint8_t fill = 0x11)
{
    append(out, {0xFF, code});
    appendU16(out, static_cast<std::uint32_t>(payloadLength + 2));
    out.insert(out.end(), payloadLength, fill);
}

// Compressed-looking bytes without any FF, so only the markers a test writes can end a scan.
void appendEntropy(Bytes& out, std::size_t count, unsigned seed = 7)
{
    // random() % 255 gives 0 to 254, which never produces 0xFF.
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(random() % 255));
}

Bytes jpegStart() { return {0xFF, 0xD8}; }

// SOI, APP0, SOS, compressed data, EOI.
Bytes smallJpeg(std::size_t entropy = 300)
{
    // Total size with the default 300 bytes of data: 2 + 18 + 14 + 300 + 2 = 336.
    Bytes out = jpegStart();
    appendSegment(out, 0xE0, 14);
    appendSegment(out, 0xDA, 10);
    appendEntropy(out, entropy);
    append(out, {0xFF, 0xD9});
    return out;
}

struct MPFOptions {
    bool bigEndian = true;
    bool secondStartsWithSOI = true;
    bool listsZeroSize = false;
    std::uint32_t listSize = 32;
    std::uint16_t entryCount = 3;
    const char* signature = "MPF";
};

struct MPFFile {
    Bytes bytes;
    std::int64_t firstEnd;   // one past the first picture's EOI
    std::int64_t secondEnd;  // one past the second picture
};

// `first` with an APP2 multi-picture index inserted after its SOI, then 64 zero bytes, then `second`.
MPFFile mpfJpeg(const MPFOptions& options, const Bytes& first, Bytes second)
{
    const bool be = options.bigEndian;
    Bytes index;
    append(index, be ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
    appendU16(index, 42, be);
    appendU32(index, 8, be);
    appendU16(index, options.entryCount, be);
    // The list starts right after the directory: 8 header bytes, a 2-byte count, 12 bytes per
    // entry, and a 4-byte next-directory offset. With 3 entries that is 50.
    const std::uint32_t listOffset = 8 + 2 + 12 * options.entryCount + 4;
    for (std::uint16_t i = 0; i < options.entryCount; ++i) {
        // The last entry is always the 0xB002 list entry; its count is the list size in bytes, and
        // its value is where the list starts.
        const std::uint16_t tag = i == options.entryCount - 1 ? 0xB002 : 0xB000 + i;
        appendU16(index, tag, be);
        appendU16(index, 7, be);
        appendU32(index, tag == 0xB002 ? options.listSize : 4, be);
        appendU32(index, tag == 0xB002 ? listOffset : 0x30313030, be);
    }
    appendU32(index, 0, be);
    const std::size_t firstEntry = index.size();
    // 32 bytes hold two 16-byte picture entries, the default listSize.
    index.resize(index.size() + 32, 0);  // two picture entries, filled in below

    Bytes file = jpegStart();
    const std::int64_t segment = static_cast<std::int64_t>(file.size());
    append(file, {0xFF, 0xE2});
    // The length covers itself, the 4-byte signature with its zero, and the index. With the
    // defaults that is 2 + 4 + 82 = 88.
    appendU16(file, static_cast<std::uint32_t>(2 + 4 + index.size()));
    file.insert(file.end(), options.signature, options.signature + 3);
    file.push_back(0);
    const std::size_t indexAt = file.size();
    file.insert(file.end(), index.begin(), index.end());
    // The first picture's own SOI is skipped, since the file already starts with one.
    file.insert(file.end(), first.begin() + 2, first.end());
    const std::int64_t firstEnd = static_cast<std::int64_t>(file.size());

    file.insert(file.end(), 64, 0x00);
    const std::int64_t secondStart = static_cast<std::int64_t>(file.size());
    if (!options.secondStartsWithSOI)
        second[1] = 0x00;
    file.insert(file.end(), second.begin(), second.end());
    const auto secondSize = static_cast<std::uint32_t>(second.size());

    Bytes entries;
    appendU32(entries, 0x20030000, be);
    // The first entry gives the first picture's size as firstEnd and its offset as 0.
    appendU32(entries, static_cast<std::uint32_t>(firstEnd), be);
    appendU32(entries, 0, be);
    appendU32(entries, 0, be);
    appendU32(entries, 0x00010002, be);
    appendU32(entries, options.listsZeroSize ? 0 : secondSize, be);
    // The second picture's offset counts from the index's byte-order mark, which sits at segment +
    // 8 = 10: the APP2 marker at 2, the length at 4 and the signature at 6 to 9.
    appendU32(entries, static_cast<std::uint32_t>(secondStart - (segment + 8)), be);
    appendU32(entries, 0, be);
    std::copy(entries.begin(), entries.end(), file.begin() + static_cast<std::ptrdiff_t>(indexAt + firstEntry));
    return {file, firstEnd, secondStart + secondSize};
}

MPFFile mpfJpeg(const MPFOptions& options = {})
{
    // The first picture is 2 + 24 + 14 + 500 + 2 = 542 bytes before the index is inserted.
    Bytes first = jpegStart();
    appendSegment(first, 0xDB, 20);
    appendSegment(first, 0xDA, 10);
    appendEntropy(first, 500);
    append(first, {0xFF, 0xD9});
    return mpfJpeg(options, first, smallJpeg(4900));
}

struct Expected {
    std::int64_t length;
    Confidence confidence;
};

struct CarveCase {
    std::string name;
    Bytes bytes;
    std::optional<Expected> expected;
    std::int64_t maxLength = kMaxLength;
};

std::vector<CarveCase> carveCases()
{
    std::vector<CarveCase> cases;
    // Only the 4 bytes up to the end-of-image marker count, not the zeros after it.
    cases.push_back({"SOIThenEOI", {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00}, Expected{4, Confidence::intact}});
    cases.push_back({"SOIThenNonMarker", {0xFF, 0xD8, 0x00, 0xD9, 0x00, 0x00}, std::nullopt});
    cases.push_back({"NotSOI", {0xFF, 0xD9, 0xFF, 0xD9, 0x00, 0x00}, std::nullopt});
    cases.push_back({"SourceEndsThreeBytesLater", {0xFF, 0xD8, 0xFF}, std::nullopt});
    // The end marker is in the source, but a limit of 3 cannot hold the 4 bytes needed, so the
    // carve is rejected.
    cases.push_back({"LimitCloserThanFourBytes", {0xFF, 0xD8, 0xFF, 0xD9, 0x00}, std::nullopt, 3});
    // FF 01 and FF D3 carry no length field, so the walk steps over them to the end marker at 6.
    cases.push_back({"StandaloneMarkers", {0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD3, 0xFF, 0xD9}, Expected{8, Confidence::intact}});

    Bytes complete = smallJpeg();
    Bytes withTail = complete;
    withTail.insert(withTail.end(), 700, 0xAB);
    // The 700 trailing bytes are excluded, so the length is 336.
    cases.push_back({"CompleteFile", withTail, Expected{std::int64_t(complete.size()), Confidence::intact}});
    cases.push_back({"MaxLengthCutsCompressedData", withTail, Expected{100, Confidence::partial}, 100});

    Bytes toEnd = jpegStart();
    appendSegment(toEnd, 0xE0, 14);
    appendSegment(toEnd, 0xDA, 10);
    appendEntropy(toEnd, 2000);
    // With no end marker, the file is partial at the source's end: 2 + 18 + 14 + 2000 = 2034
    // bytes.
    cases.push_back({"CompressedDataRunsToTheEnd", toEnd, Expected{std::int64_t(toEnd.size()), Confidence::partial}});

    // Stuffed zeros, restart markers and fill bytes inside the compressed data do not end it.
    Bytes escapes = jpegStart();
    appendSegment(escapes, 0xDA, 10);
    appendEntropy(escapes, 50);
    // In order: a stuffed FF 00, a restart marker, an FF FF 00 run, then two fill bytes before the
    // restart marker FF D0.
    append(escapes, {0xFF, 0x00, 0x12, 0xFF, 0xD3, 0x34, 0xFF, 0xFF, 0x00, 0x56, 0xFF, 0xFF, 0xFF, 0xD0});
    appendEntropy(escapes, 50, 9);
    append(escapes, {0xFF, 0xD9});
    std::int64_t escapesEnd = std::int64_t(escapes.size());
    escapes.insert(escapes.end(), 40, 0x00);
    cases.push_back({"EscapesInsideCompressedData", escapes, Expected{escapesEnd, Confidence::intact}});

    // A marker after 16 fill bytes is read; after 17 the walk stops.
    auto filled = [](std::size_t fillBytes, bool segmentFirst) {
        Bytes out = jpegStart();
        if (segmentFirst)
            appendSegment(out, 0xE0, 14);
        // fillBytes copies of FF, plus one more FF that together with D9 forms the end marker.
        out.insert(out.end(), fillBytes + 1, 0xFF);
        append(out, {0xD9, 0x00, 0x00});
        return out;
    };
    // SOI 2 + APP0 18 + 17 FF bytes + D9 = 38.
    cases.push_back({"SixteenFillBytes", filled(16, true), Expected{2 + 18 + 17 + 1, Confidence::intact}});
    // The carve ends partial at 36: the SOI, the APP0 segment, and 16 of the 18 FF bytes.
    cases.push_back({"SeventeenFillBytesAfterASegment", filled(17, true), Expected{2 + 18 + 16, Confidence::partial}});
    // With no good segment before the run, too many fill bytes reject the carve instead of cutting
    // it.
    cases.push_back({"SeventeenFillBytesFirst", filled(17, false), std::nullopt});
    cases.push_back({"SixteenFillBytesFirst", filled(16, false), Expected{2 + 17 + 1, Confidence::intact}});

    Bytes badLength = jpegStart();
    appendSegment(badLength, 0xE0, 14);
    append(badLength, {0xFF, 0xE1, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00});
    // An APP1 length of 1 cannot cover its own field, so the file ends partial after SOI and APP0,
    // at 20. If it is the first segment, the carve is rejected.
    cases.push_back({"SegmentLengthBelowTwo", badLength, Expected{20, Confidence::partial}});
    cases.push_back({"FirstSegmentLengthBelowTwo", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00, 0x00, 0x00}, std::nullopt});

    Bytes garbageAfter = jpegStart();
    appendSegment(garbageAfter, 0xE0, 14);
    appendEntropy(garbageAfter, 100);
    // Compressed-looking bytes where a marker should be end the file partial at the last good
    // segment, 20.
    cases.push_back({"GarbageAfterASegment", garbageAfter, Expected{20, Confidence::partial}});

    // APP1 ending past the limit is cut at the limit; ending one byte before it, the next marker cannot fit.
    Bytes app1 = jpegStart();
    // A segment of 4 + 996 = 1000 bytes, so it ends at 1002.
    appendSegment(app1, 0xE1, 996);
    app1.insert(app1.end(), 200, 0x00);
    cases.push_back({"SegmentEndsPastTheLimit", app1, Expected{900, Confidence::partial}, 900});
    // With a limit of 1003, the 2-byte marker that would follow at 1002 does not fit, so the carve
    // stops partial at 1002.
    cases.push_back({"SegmentEndsOneByteBeforeTheLimit", app1, Expected{1002, Confidence::partial}, 1003});

    MPFFile mpf = mpfJpeg();
    cases.push_back({"MultiPicture", mpf.bytes, Expected{mpf.secondEnd, Confidence::intact}});
    MPFFile little = mpfJpeg({.bigEndian = false});
    cases.push_back({"MultiPictureLittleEndian", little.bytes, Expected{little.secondEnd, Confidence::intact}});
    Bytes cut(mpf.bytes.begin(), mpf.bytes.begin() + mpf.secondEnd - 10);
    // The second picture runs past the source's end, so the carve is partial at the source's end.
    cases.push_back({"MultiPictureEndPastTheSource", cut, Expected{mpf.secondEnd - 10, Confidence::partial}});
    // When the second picture does not fit the limit, the carve keeps only the first picture,
    // which is intact.
    cases.push_back({"MultiPictureEndPastMaxLength", mpf.bytes, Expected{mpf.firstEnd, Confidence::intact}, mpf.secondEnd - 1});
    cases.push_back({"MultiPictureEndAtMaxLength", mpf.bytes, Expected{mpf.secondEnd, Confidence::intact}, mpf.secondEnd});
    MPFFile notJpeg = mpfJpeg({.secondStartsWithSOI = false});
    cases.push_back({"SecondPictureNotAJpeg", notJpeg.bytes, Expected{notJpeg.firstEnd, Confidence::intact}});
    MPFFile zeroSize = mpfJpeg({.listsZeroSize = true});
    cases.push_back({"PictureOfSizeZero", zeroSize.bytes, Expected{zeroSize.firstEnd, Confidence::intact}});
    MPFFile badList = mpfJpeg({.listSize = 24});
    // A list size of 24 is not a whole number of 16-byte entries, so only the first picture is
    // kept.
    cases.push_back({"ListSizeNotAMultipleOf16", badList.bytes, Expected{badList.firstEnd, Confidence::intact}});
    MPFFile longList = mpfJpeg({.listSize = 1040});
    // A list of 1040 bytes reaches past the 88-byte APP2 segment.
    cases.push_back({"ListOutsideTheSegment", longList.bytes, Expected{longList.firstEnd, Confidence::intact}});
    MPFFile noEntries = mpfJpeg({.entryCount = 65});
    cases.push_back({"TooManyDirectoryEntries", noEntries.bytes, Expected{noEntries.firstEnd, Confidence::intact}});
    MPFFile badSignature = mpfJpeg({.signature = "MPX"});
    cases.push_back({"NotAnMPFSegment", badSignature.bytes, Expected{badSignature.firstEnd, Confidence::intact}});

    // A large colour profile fills many APP2 segments ahead of the index; they do not use up the segments
    // parsed as one.
    Bytes profile;
    for (int i = 0; i < 40; ++i) {
        append(profile, {0xFF, 0xE2});
        appendU16(profile, 2 + 12 + 200);
        const char name[] = "ICC_PROFILE";
        // sizeof includes the closing zero, giving 12 bytes, which matches the 12 in the length
        // above.
        profile.insert(profile.end(), name, name + sizeof name);
        profile.insert(profile.end(), 200, 0x33);
    }
    Bytes behindProfile = mpf.bytes;
    behindProfile.insert(behindProfile.begin() + 2, profile.begin(), profile.end());
    // Inserting 40 segments of 216 bytes after the SOI shifts the expected end by 8,640.
    cases.push_back({"MultiPictureBehindAColourProfile", behindProfile,
                     Expected{mpf.secondEnd + std::int64_t(profile.size()), Confidence::intact}});
    return cases;
}

class JPEGCarveTest : public ::testing::TestWithParam<CarveCase> {};

// Every case is carved at the start of the source and after unrelated bytes, with the default window and
// with tiny ones that put piece and window edges everywhere; the result must not depend on either.
TEST_P(JPEGCarveTest, CarvesOrRejects)
{
    const CarveCase& c = GetParam();
    // Expected lengths are relative, so after 1000 lead bytes only the offset changes. Chunk sizes
    // of 7 and 1 put piece edges inside every marker and escape.
    for (std::int64_t lead : {0, 1000}) {
        Bytes source(static_cast<std::size_t>(lead), 0x5A);
        source.insert(source.end(), c.bytes.begin(), c.bytes.end());
        DataByteReader data(source);
        for (std::ptrdiff_t scanChunk : {131'072, 7, 1}) {
            SCOPED_TRACE("lead " + std::to_string(lead) + ", scanChunk " + std::to_string(scanChunk));
            JPEGCarver carver(c.maxLength, scanChunk);
            auto found = carver.carve(data, lead);
            ASSERT_EQ(found.has_value(), c.expected.has_value());
            if (!found)
                continue;
            EXPECT_EQ(found->offset, lead);
            EXPECT_EQ(found->length, c.expected->length);
            EXPECT_EQ(found->confidence, c.expected->confidence);
            EXPECT_EQ(found->type, CarvedType::jpeg);
            EXPECT_FALSE(found->isEmbeddedThumbnail);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, JPEGCarveTest, ::testing::ValuesIn(carveCases()),
    [](const auto& info) { return info.param.name; });

TEST(JPEGCarverTest, MatchesOnlyAWholeStartOfImageHeader)
{
    JPEGCarver carver(kMaxLength, 131'072);
    const Bytes yes = {0xFF, 0xD8, 0xFF};
    const Bytes shortHeader = {0xFF, 0xD8};
    const Bytes no = {0xFF, 0xD8, 0x00};
    // The header is SOI plus the FF of the next marker, so two bytes are not enough.
    EXPECT_EQ(carver.headerLength(), 3);
    EXPECT_TRUE(carver.matches(yes));
    EXPECT_FALSE(carver.matches(shortHeader));
    EXPECT_FALSE(carver.matches(no));
    EXPECT_FALSE(carver.matches({}));
}

TEST(JPEGCarverTest, WithoutPiecesCompressedDataEndsPartialAtTheLimit)
{
    Bytes bytes = smallJpeg();
    bytes.insert(bytes.end(), 50, 0x00);
    DataByteReader data(bytes);
    // A chunk size of 0 gives no pieces to search, so the end marker at 336 is not found and the
    // carve runs partial to the source's end, 386.
    auto found = JPEGCarver(kMaxLength, 0).carve(data, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->confidence, Confidence::partial);
    EXPECT_EQ(found->length, std::int64_t(bytes.size()));
}

// Compressed data dense with FF pairs that do not end it (FF 00, FF D0-D7, FF FF 00), so that the end-of-image
// marker lands at every position relative to the blocks the search examines at once.
TEST(JPEGCarverTest, EndOfImageFoundAtEveryPositionInDenseEscapes)
{
    std::mt19937 random(5);
    for (std::size_t markerAt = 0; markerAt < 200; ++markerAt) {
        Bytes bytes = jpegStart();
        appendSegment(bytes, 0xDA, 10);
        const std::size_t dataStart = bytes.size();
        // This can overshoot markerAt by up to 2 bytes, because escapes are appended whole.
        while (bytes.size() < dataStart + markerAt) {
            switch (random() % 4) {
            case 0: append(bytes, {0xFF, 0x00}); break;
            case 1: append(bytes, {0xFF, std::uint8_t(0xD0 + random() % 8)}); break;
            case 2: append(bytes, {0xFF, 0xFF, 0x00}); break;
            default: bytes.push_back(std::uint8_t(random() % 255)); break;
            }
        }
        // end is one past the FF D9 about to be appended; the data after it has no FF, so it
        // cannot be mistaken for a marker.
        const std::int64_t end = static_cast<std::int64_t>(bytes.size()) + 2;
        append(bytes, {0xFF, 0xD9});
        appendEntropy(bytes, 100, static_cast<unsigned>(markerAt));
        DataByteReader data(bytes);
        auto found = JPEGCarver(kMaxLength, 131'072).carve(data, 0);
        ASSERT_TRUE(found) << markerAt;
        EXPECT_EQ(found->length, end) << markerAt;
        EXPECT_EQ(found->confidence, Confidence::intact) << markerAt;
    }
}

}

}  // namespace jpeg_carver_tests
