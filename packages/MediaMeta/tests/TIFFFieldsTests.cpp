/*
 * Tests TIFFFields::parse against headers, directory walks and value decoding, using buildTiff for
 * well-formed files and the hand-placed RawTiff for broken or looping layouts. Parameterized
 * suites cover header acceptance, cleanup of the make string, and exposure and ISO decoding.
 * Single tests cover which directory wins a field, where the thumbnail is found, merge, and
 * TIFFLite on noise. Results are checked either as raw fields or through details(), which derives
 * ExifDetails from them.
 */
#include "MediaMeta/TIFFFields.hpp"

#include "MediaMeta/FastExifDate.hpp"

#include "TiffBuilder.hpp"

#include <gtest/gtest.h>

namespace tiff_fields_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

// Wraps a byte vector in a ByteView for TIFFFields::parse; the header cases expect nullopt for
// refused input.
std::optional<TIFFFields> parse(const Bytes& bytes)
{
    return TIFFFields::parse(ByteView(bytes));
}

// One header case: accepted says whether parse must return a value at all.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    bool accepted;
};

// Eight bytes is the shortest accepted input: the seven-byte row fails while the same header
// padded to eight passes, though its directory offset points at the very end. Byte-order mark and
// magic must agree, so the mixed rows are refused, and three other magic values are accepted in
// either order.
const HeaderCase kHeaderCases[] = {
    {"SevenBytes", {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00}, false},
    {"EightBytesNoDirectory", {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00}, true},
    {"BigEndian", {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08}, true},
    {"Panasonic", {0x49, 0x49, 0x55, 0x00, 0x08, 0x00, 0x00, 0x00}, true},
    {"OlympusRO", {0x49, 0x49, 0x52, 0x4F, 0x08, 0x00, 0x00, 0x00}, true},
    {"OlympusRS", {0x49, 0x49, 0x52, 0x53, 0x08, 0x00, 0x00, 0x00}, true},
    {"OlympusBigEndian", {0x4D, 0x4D, 0x4F, 0x52, 0x00, 0x00, 0x00, 0x08}, true},
    {"MixedOrder", {0x49, 0x4D, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00}, false},
    {"BigEndianMagicLittle", {0x4D, 0x4D, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x08}, false},
    {"LittleMagicBig", {0x49, 0x49, 0x00, 0x2A, 0x08, 0x00, 0x00, 0x00}, false},
    {"NotTiff", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 0x45, 0x78}, false},
    {"Empty", {}, false},
};

class TIFFHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TIFFHeaderTest, AcceptsOrRejects)
{
    const HeaderCase& c = GetParam();
    auto fields = parse(c.bytes);
    ASSERT_EQ(fields.has_value(), c.accepted);
    if (fields) {
        // No accepted header here has anything readable after it, so the result must equal a
        // default-constructed TIFFFields.
        EXPECT_EQ(*fields, TIFFFields{});
    }
}

// Names each instance after its case, so a failure reads as
// Headers/TIFFHeaderTest.AcceptsOrRejects/<name>.
INSTANTIATE_TEST_SUITE_P(Headers, TIFFHeaderTest, ::testing::ValuesIn(kHeaderCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TIFFFieldsTest, ReadsEitherByteOrder)
{
    // The same layout runs big-endian, then little-endian; the streamed bool shows which order
    // failed.
    for (bool little : {false, true}) {
        TiffLayout tiffLayout;
        tiffLayout.littleEndian = little;
        tiffLayout.ifd0 = {asciiEntry(271, "Canon"), asciiEntry(272, "Canon EOS R5"), asciiEntry(306, "2021:06:12 14:30:55")};
        // 1/250 must decode to 0.004 and 28/10 to 2.8; width is written as a LONG and height as a
        // SHORT, so both integer widths are exercised.
        tiffLayout.exif = {rationalEntry(33434, 1, 250), rationalEntry(33437, 28, 10), shortEntry(34855, 100),
            longEntry(40962, 8192), shortEntry(40963, 5464), asciiEntry(42036, "RF24-70mm F2.8 L IS USM"),
            asciiEntry(36867, "2021:06:12 14:30:00")};
        auto fields = parse(buildTiff(tiffLayout));
        ASSERT_TRUE(fields) << little;
        EXPECT_EQ(fields->make, "Canon");
        ExifDetails details = fields->details();
        EXPECT_EQ(details.cameraMake, "Canon");
        EXPECT_EQ(details.cameraModel, "Canon EOS R5");
        EXPECT_EQ(details.lensModel, "RF24-70mm F2.8 L IS USM");
        EXPECT_DOUBLE_EQ(details.exposureTime.value_or(0), 0.004);
        EXPECT_DOUBLE_EQ(details.fNumber.value_or(0), 2.8);
        EXPECT_EQ(details.iso, 100);
        EXPECT_EQ(details.pixelWidth, 8192);
        EXPECT_EQ(details.pixelHeight, 5464);
        // The expected time has zero seconds, matching the EXIF directory's original date rather
        // than IFD0's DateTime ending in :55, so the original date takes precedence.
        EXPECT_EQ(details.captureDate, UtcTime(std::chrono::seconds(1'623'508'200)));
    }
}

// One make-string case: the single IFD0 entry to write and the make expected back, nullopt when
// the entry must be refused.
struct StringCase {
    const char* name;
    TiffEntry entry;
    std::optional<std::string> make;
};

// A tag-271 text entry without an added NUL, whose type can be swapped so that text stored under
// other types can be tested.
TiffEntry rawAscii(const std::string& bytes, std::uint16_t type = 2)
{
    TiffEntry entry = asciiEntry(271, bytes, false);
    entry.type = type;
    return entry;
}

// Changes only the written count; the builder still encodes every unit, so the count can disagree
// with the stored bytes.
TiffEntry withCount(TiffEntry entry, std::uint32_t count)
{
    entry.count = count;
    return entry;
}

// Leading blanks and trailing NULs are trimmed, and 300 bytes are cut to 256. A zero count, or a
// count past the buffer end with no NUL before it, gives no make, while a huge count still stops
// at the first NUL. Control bytes are dropped and the line break beside a blank leaves one space.
// Invalid or truncated UTF-8 becomes the replacement character, valid UTF-8 is kept, and Unicode
// blanks at either end are trimmed. Types 7 and 1 are read as text; SHORT is not.
const StringCase kStringCases[] = {
    {"PaddedWithNuls", rawAscii(std::string("  Seventeen chars!\0\0\0", 22)), "Seventeen chars!"},
    {"SeventeenCharacters", rawAscii(std::string("  ABCDEFGHIJKLMNOPQ\0\0\0", 22)), "ABCDEFGHIJKLMNOPQ"},
    {"ShortType", shortEntry(271, 7), std::nullopt},
    {"Long300CutAt256", rawAscii(std::string(300, 'A')), std::string(256, 'A')},
    {"CountPastTheEnd", withCount(asciiEntry(271, "Nikon1", false), 20), std::nullopt},
    {"HugeCountStopsAtNul", withCount(asciiEntry(271, "Canon"), 0x7FFFFFFF), "Canon"},
    {"ZeroCount", withCount(asciiEntry(271, "Canon"), 0), std::nullopt},
    {"OnlyBlanks", rawAscii("   \t "), std::nullopt},
    {"ControlsAndCrLf", rawAscii("Ni\x01kon\r\n Z\x7F" "6"), "Nikon Z6"},
    {"InvalidUtf8", rawAscii("Caf\xE9!"), "Caf\xEF\xBF\xBD!"},
    {"TruncatedUtf8Lead", rawAscii("Leica \xE2\x82"), "Leica \xEF\xBF\xBD"},
    {"Utf8Kept", rawAscii("Sch\xC3\xA4rfe"), "Sch\xC3\xA4rfe"},
    {"NonBreakingSpaceTrimmed", rawAscii("\xC2\xA0Pentax\xE3\x80\x80"), "Pentax"},
    {"UndefinedType", rawAscii("SONY", 7), "SONY"},
    {"ByteType", rawAscii("SONY", 1), "SONY"},
};

class TIFFStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(TIFFStringTest, ReadsMake)
{
    const StringCase& c = GetParam();
    TiffLayout tiffLayout;
    // Only IFD0 holds the entry, so make can come from nowhere else.
    tiffLayout.ifd0 = {c.entry};
    auto fields = parse(buildTiff(tiffLayout));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->make, c.make);
}

INSTANTIATE_TEST_SUITE_P(Strings, TIFFStringTest, ::testing::ValuesIn(kStringCases),
    [](const auto& info) { return std::string(info.param.name); });

// EXIF-directory entries, plus the exposure time and ISO that details() must return.
struct NumberCase {
    const char* name;
    std::vector<TiffEntry> exif;
    std::optional<double> exposure;
    std::optional<std::int64_t> iso;
};

// Only the type changes; the builder then encodes the same units with the new type's unit size.
TiffEntry typed(TiffEntry entry, std::uint16_t type)
{
    entry.type = type;
    return entry;
}

// Exposure must be a positive RATIONAL or SRATIONAL: a zero denominator, a zero numerator, a
// negative quotient and a SHORT all give none, -1/-50 gives 0.02, and 0xFFFFFFFF/1 shows that
// numerators are read unsigned. ISO from 34855 is read as BYTE, SHORT, LONG or signed LONG read
// unsigned. A zero there falls back to 34866, 65535 stays even when 34866 is zero, and rational or
// unknown types give none.
const NumberCase kNumberCases[] = {
    {"Exposure1Over250", {rationalEntry(33434, 1, 250)}, 0.004, std::nullopt},
    {"ZeroDenominator", {rationalEntry(33434, 1, 0)}, std::nullopt, std::nullopt},
    {"ZeroNumerator", {rationalEntry(33434, 0, 60)}, std::nullopt, std::nullopt},
    {"NegativeSigned", {srationalEntry(33434, -1, 60)}, std::nullopt, std::nullopt},
    {"PositiveSigned", {srationalEntry(33434, -1, -50)}, 0.02, std::nullopt},
    {"HugeUnsigned", {rationalEntry(33434, 0xFFFFFFFF, 1)}, 4294967295.0, std::nullopt},
    {"ExposureAsShort", {shortEntry(33434, 5)}, std::nullopt, std::nullopt},
    {"IsoZeroFallsBackTo8832", {shortEntry(34855, 0), shortEntry(34866, 200)}, std::nullopt, 200},
    {"Iso65535Alone", {shortEntry(34855, 65'535)}, std::nullopt, 65'535},
    {"Iso65535And8832Zero", {shortEntry(34855, 65'535), longEntry(34866, 0)}, std::nullopt, 65'535},
    {"IsoWinsOver8832", {shortEntry(34855, 100), shortEntry(34866, 200)}, std::nullopt, 100},
    {"IsoAsLong", {longEntry(34855, 70'000)}, std::nullopt, 70'000},
    {"IsoAsSignedLongReadUnsigned", {typed(longEntry(34855, 0xFFFFFFFF), 9)}, std::nullopt, 4'294'967'295},
    {"IsoAsByte", {typed(TiffEntry{34855, 1, {50}, std::nullopt}, 1)}, std::nullopt, 50},
    {"IsoAsRationalIgnored", {rationalEntry(34855, 100, 1)}, std::nullopt, std::nullopt},
    {"IsoUnknownType", {typed(shortEntry(34855, 100), 14)}, std::nullopt, std::nullopt},
};

class TIFFNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TIFFNumberTest, ReadsExposureAndIso)
{
    const NumberCase& c = GetParam();
    TiffLayout tiffLayout;
    tiffLayout.exif = c.exif;
    auto fields = parse(buildTiff(tiffLayout));
    ASSERT_TRUE(fields);
    ExifDetails details = fields->details();
    // Checking presence first keeps the dereference below off an empty optional.
    ASSERT_EQ(details.exposureTime.has_value(), c.exposure.has_value());
    if (c.exposure) {
        EXPECT_DOUBLE_EQ(*details.exposureTime, *c.exposure);
    }
    EXPECT_EQ(details.iso, c.iso);
}

INSTANTIATE_TEST_SUITE_P(Numbers, TIFFNumberTest, ::testing::ValuesIn(kNumberCases),
    [](const auto& info) { return std::string(info.param.name); });

// Directories are read as IFD0, EXIF, IFD1 and the first successful read of a field wins: make
// from IFD0, model from EXIF, lens from IFD1. Thumbnail tags count only in IFD1.
TEST(TIFFFieldsTest, FirstDirectoryReadWinsAndThumbnailOnlyFromIfd1)
{
    TiffLayout tiffLayout;
    tiffLayout.ifd0 = {asciiEntry(271, "First"), longEntry(513, 100), longEntry(514, 50)};
    tiffLayout.exif = {asciiEntry(271, "Second"), asciiEntry(272, "FromExif"), longEntry(513, 200), longEntry(514, 60)};
    tiffLayout.ifd1 = {asciiEntry(271, "Third"), asciiEntry(272, "FromIfd1"), asciiEntry(42036, "Lens1")};
    tiffLayout.thumbnail = fakeJpeg(20);
    Bytes tiff = buildTiff(tiffLayout);
    auto fields = parse(tiff);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->make, "First");
    EXPECT_EQ(fields->model, "FromExif");
    EXPECT_EQ(fields->lensModel, "Lens1");
    ASSERT_TRUE(fields->thumbOffset && fields->thumbLength);
    // fakeJpeg(20) is 2 start bytes, 20 filler and 2 end bytes, 24 in all, and the offset must
    // land on its first 0xFF.
    EXPECT_EQ(*fields->thumbLength, 24);
    EXPECT_EQ(tiff[static_cast<std::size_t>(*fields->thumbOffset)], 0xFF);

    // Without IFD1 the 513/514 tags of IFD0 and the EXIF directory are ignored.
    tiffLayout.ifd1.clear();
    // Clearing both drops IFD1 entirely, because buildTiff links IFD1 only when it has entries or
    // a thumbnail.
    tiffLayout.thumbnail.clear();
    fields = parse(buildTiff(tiffLayout));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->thumbOffset, std::nullopt);
    EXPECT_EQ(fields->thumbLength, std::nullopt);
}

TEST(TIFFFieldsTest, FailedReadLeavesFieldOpenForLaterDirectories)
{
    TiffLayout tiffLayout;
    // IFD0's make is a SHORT, so its failed read leaves make for the EXIF directory's string to
    // fill.
    tiffLayout.ifd0 = {shortEntry(271, 3), asciiEntry(306, "garbage")};
    tiffLayout.exif = {asciiEntry(271, "Nikon"), asciiEntry(36867, "0000:00:00 00:00:00")};
    auto fields = parse(buildTiff(tiffLayout));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->make, "Nikon");
    // An unparseable original date falls back to DateTime, and an unparseable DateTime gives no date.
    EXPECT_EQ(fields->details().captureDate, std::nullopt);
    // Only IFD0 changes; the EXIF directory keeps its all-zero original date, so the result must
    // equal DateTime as FastExifDate parses it.
    tiffLayout.ifd0 = {asciiEntry(306, "2020:01:02 03:04:05")};
    fields = parse(buildTiff(tiffLayout));
    EXPECT_EQ(fields->details().captureDate, FastExifDate::parse("2020:01:02 03:04:05"));
}


// Little-endian structures laid out by hand, for the walk's limits.
struct RawTiff {
    Bytes bytes = Bytes(8, 0);

    // Writes the little-endian header with the first directory offset, then zero-pads to size,
    // never below 8 bytes; a size of 0 leaves only the header.
    explicit RawTiff(std::uint32_t firstDirectory, std::size_t size = 512)
    {
        bytes = {0x49, 0x49, 0x2A, 0x00};
        put32(bytes, firstDirectory);
        bytes.resize(std::max<std::size_t>(size, 8), 0);
    }
    static void put32(Bytes& out, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // set16 and set32 overwrite bytes in place with no bounds check, so the buffer must already
    // reach at + 2 or at + 4.
    void set16(std::size_t at, std::uint16_t value)
    {
        bytes[at] = static_cast<std::uint8_t>(value);
        bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void set32(std::size_t at, std::uint32_t value)
    {
        set16(at, static_cast<std::uint16_t>(value));
        set16(at + 2, static_cast<std::uint16_t>(value >> 16));
    }
    // A directory of SHORT/LONG entries with inline values; returns the offset just past its link.
    std::size_t directory(std::size_t at, std::vector<std::pair<std::uint16_t, std::uint32_t>> entries,
        std::uint32_t link)
    {
        set16(at, static_cast<std::uint16_t>(entries.size()));
        std::size_t p = at + 2;
        for (auto [tag, value] : entries) {
            set16(p, tag);
            // Every entry is written as type 4 with count 1 and its value inline, whatever the
            // tag.
            set16(p + 2, 4);
            set32(p + 4, 1);
            set32(p + 8, value);
            p += 12;
        }
        // Two entries at 8 put the link at 8 + 2 + 24 = 34 and return 38.
        set32(p, link);
        return p + 4;
    }
};

TEST(TIFFWalkTest, DirectoryOffsetsBelowHeaderOrRepeatedAreSkipped)
{
    // The first directory offset 4 points inside the header, so parse must skip it and give
    // default fields.
    RawTiff low(4);
    low.set16(4, 4);
    auto fields = parse(low.bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(*fields, TIFFFields{});

    // IFD0 links to IFD1, whose EXIF pointer leads back to IFD0: nothing is read twice.
    RawTiff loop(8);
    // The directory at 100 has an EXIF pointer back to 8, and its link also returns to 8; width is
    // still 640 and the thumbnail comes from the directory at 100.
    loop.directory(8, {{40962, 640}}, 100);
    loop.directory(100, {{34665, 8}, {513, 300}, {514, 40}}, 8);
    fields = parse(loop.bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->width, 640);
    EXPECT_EQ(fields->thumbOffset, 300);
}

TEST(TIFFWalkTest, EmptyDirectoryStillLinks)
{
    RawTiff tiff(8);
    // A zero-entry directory still has its link read, so the directory at 20 is reached as IFD1
    // and supplies the thumbnail.
    tiff.directory(8, {}, 20);
    tiff.directory(20, {{513, 64}, {514, 32}}, 0);
    auto fields = parse(tiff.bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->thumbOffset, 64);
    EXPECT_EQ(fields->thumbLength, 32);
}

TEST(TIFFWalkTest, OnlyTheFirstExifPointerIsFollowed)
{
    RawTiff tiff(8);
    // Pointers to 200, 300 and 400 exist, but only the one to 200 is followed, so width is set
    // while height and ISO stay empty.
    tiff.directory(8, {{34665, 200}, {34665, 300}}, 100);
    tiff.directory(100, {{34665, 400}}, 0);
    tiff.directory(200, {{40962, 1}}, 0);
    tiff.directory(300, {{40963, 2}}, 0);
    tiff.directory(400, {{34855, 3}}, 0);
    auto fields = parse(tiff.bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->width, 1);
    EXPECT_EQ(fields->height, std::nullopt);
    EXPECT_EQ(fields->iso8827, std::nullopt);

    // An unreadable first pointer does not use up the one allowed.
    RawTiff second(8);
    // IFD0 has no pointer here, so IFD1's pointer to 200 is the first one and is followed.
    second.directory(8, {}, 100);
    second.directory(100, {{34665, 200}}, 0);
    second.directory(200, {{40962, 5}}, 0);
    fields = parse(second.bytes);
    EXPECT_EQ(fields->width, 5);
}

TEST(TIFFWalkTest, CutEntryEndsDirectoryWithoutItsLink)
{
    // The header alone, then enlarged to 200 bytes to hold both directories before the cut.
    RawTiff tiff(8, 0);
    tiff.bytes.resize(200, 0);
    tiff.directory(8, {{40962, 7}, {40963, 9}}, 100);
    tiff.directory(100, {{513, 1}, {514, 1}}, 0);
    // Claim a third entry that the view cuts off after its tag and type.
    tiff.set16(8, 3);
    // The cut keeps the 8-byte header, the 2-byte count, two entries (24 bytes) and 4 bytes of the
    // third, its tag and type, so neither its count nor the link can be read.
    Bytes cut(tiff.bytes.begin(), tiff.bytes.begin() + 8 + 2 + 24 + 4);
    auto fields = parse(cut);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->width, 7);
    EXPECT_EQ(fields->height, 9);
    EXPECT_EQ(fields->thumbOffset, std::nullopt);

    // A value offset that cannot be read ends the directory as well.
    RawTiff offsetCut(8, 0);
    offsetCut.bytes.resize(40, 0);
    offsetCut.directory(8, {{40962, 7}, {271, 0}}, 0);
    // The second entry becomes type 2 with count 20, which needs an out-of-line offset; the view
    // ends at 30, right where that offset starts.
    offsetCut.set16(8 + 2 + 12 + 2, 2);
    offsetCut.set32(8 + 2 + 12 + 4, 20);
    Bytes shortView(offsetCut.bytes.begin(), offsetCut.bytes.begin() + 8 + 2 + 12 + 8);
    fields = parse(shortView);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->width, 7);
}

TEST(TIFFWalkTest, HugeEntryCountReadsAtMost512AndLinksAfterThem)
{
    RawTiff tiff(8, 8 + 2 + 12 * 600 + 4 + 64);
    std::vector<std::pair<std::uint16_t, std::uint32_t>> entries(600, {1, 0});
    // The 512th entry, index 511, is still read; the rest are tag 1 filler.
    entries[511] = {40962, 11};
    entries[512] = {40963, 13}; // past the limit: never read
    std::size_t end = tiff.directory(8, entries, 0);
    (void)end;
    // The link is read where the 513th entry stands; make its first four bytes a directory offset.
    std::size_t linkAt = 8 + 2 + 12 * 512;
    std::size_t ifd1 = 8 + 2 + 12 * 600 + 4;
    tiff.set32(linkAt, static_cast<std::uint32_t>(ifd1));
    tiff.directory(ifd1, {{513, 5}, {514, 6}}, 0);
    auto fields = parse(tiff.bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->width, 11);
    EXPECT_EQ(fields->height, std::nullopt);
    EXPECT_EQ(fields->thumbOffset, 5);
}

TEST(TIFFFieldsTest, MergeFillsOnlyAbsentFieldsAndNeverThumbnails)
{
    TIFFFields base;
    base.make = "Canon";
    TIFFFields other;
    other.make = "Other";
    other.model = "EOS R6";
    other.height = 10;
    other.thumbOffset = 8;
    other.thumbLength = 100;
    // merge keeps fields already set, fills absent ones from the other, and copies neither
    // thumbnail offset nor thumbnail length.
    base.merge(other);
    EXPECT_EQ(base.make, "Canon");
    EXPECT_EQ(base.model, "EOS R6");
    EXPECT_EQ(base.height, 10);
    EXPECT_EQ(base.thumbOffset, std::nullopt);
    EXPECT_EQ(base.thumbLength, std::nullopt);
}

TEST(TIFFLiteTest, GarbageGivesEmptyDetails)
{
    EXPECT_TRUE(TIFFLite::parse(Bytes{}).isEmpty());
    Bytes noise(4096);
    // A fixed seed keeps the noise the same on every run.
    std::uint32_t state = 12345;
    for (auto& byte : noise) {
        state = state * 1'103'515'245 + 12'345;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    EXPECT_TRUE(TIFFLite::parse(noise).isEmpty());
    // Noise behind a valid header: whatever is read, the walk ends.
    noise[0] = noise[1] = 0x49;
    noise[2] = 0x2A;
    noise[3] = 0;
    noise[4] = 8;
    noise[5] = noise[6] = noise[7] = 0;
    (void)TIFFLite::parse(noise);
}

}

}  // namespace tiff_fields_tests
