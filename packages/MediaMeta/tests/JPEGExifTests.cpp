/*
 * Builds JPEG streams from hand-made segments and checks how JPEGExif walks markers to the APP1
 * EXIF segment. The TIFF there is read into ExifDetails, and its thumbnail is returned as a
 * PrefixScan. Later tests cut files at every length, or corrupt the thumbnail tags, to show when
 * each kind is answered.
 */
#include "MediaMeta/JPEGExif.hpp"

#include "TiffBuilder.hpp"

#include <gtest/gtest.h>

namespace jpeg_exif_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

using Kind = PrefixScan::Kind;

// IFD0 holds the make and model. The EXIF directory holds a width of 5472, an original date and a
// 6/10 exposure, and the given thumbnail follows.
Bytes exifTiff(const Bytes& thumbnail)
{
    TiffLayout tiffLayout;
    tiffLayout.ifd0 = {asciiEntry(271, "Canon"), asciiEntry(272, "Canon EOS 6D")};
    tiffLayout.exif = {shortEntry(40962, 5472), asciiEntry(36867, "2013:01:11 13:02:14"), rationalEntry(33434, 6, 10)};
    tiffLayout.thumbnail = thumbnail;
    return buildTiff(tiffLayout);
}

Bytes segment(std::uint8_t marker, const Bytes& payload)
{
    // The big-endian length counts its own two bytes, so a 3-byte payload gives length 5.
    Bytes out = {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
        static_cast<std::uint8_t>(payload.size() + 2)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes exifSegment(const Bytes& tiff)
{
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return segment(0xE1, payload);
}

Bytes soi() { return {0xFF, 0xD8}; }

struct LocateCase {
    const char* name;
    Bytes prefix;
    Kind thumbnail;
    bool hasDetails;
};

// count APP2 segments come before the EXIF segment. So 63 puts EXIF at the 64th segment, still
// found, and 64 puts it at the 65th, past the walk's limit.
Bytes manySegments(int count)
{
    Bytes out = soi();
    for (int i = 0; i < count; ++i) {
        Bytes app = segment(0xE2, {1, 2, 3});
        out.insert(out.end(), app.begin(), app.end());
    }
    return concat({out, exifSegment(exifTiff(fakeJpeg(10)))});
}

const Bytes kThumb = fakeJpeg(30);

// A stray non-FF byte, a scan or end marker, or a length under two ends the walk with notFound. A
// prefix ending in a marker, a length or the identifier needs more bytes. IdentifierOnly's length
// of 8 covers just the identifier, so there is no TIFF. Fill bytes, restart and TEM markers are
// stepped over, and APP1 segments without the Exif identifier are skipped.
const LocateCase kLocateCases[] = {
    {"Empty", {}, Kind::needsMoreBytes, false},
    {"LoneFF", {0xFF}, Kind::needsMoreBytes, false},
    {"LoneOther", {0x00}, Kind::notFound, false},
    {"NotAJpeg", {0x89, 'P', 'N', 'G'}, Kind::notFound, false},
    {"SoiOnly", soi(), Kind::needsMoreBytes, false},
    {"SoiAndFF", {0xFF, 0xD8, 0xFF}, Kind::needsMoreBytes, false},
    {"ScanBeforeExif", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08}, Kind::notFound, false},
    {"EndBeforeExif", {0xFF, 0xD8, 0xFF, 0xD9}, Kind::notFound, false},
    {"OneLengthByte", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, Kind::needsMoreBytes, false},
    {"LengthBelowTwo", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00}, Kind::notFound, false},
    {"BrokenChain", {0xFF, 0xD8, 0x12, 0x34}, Kind::notFound, false},
    {"IdentifierOnly", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x08, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00}, Kind::notFound,
        false},
    {"IdentifierCut", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 0x45, 0x78, 0x69}, Kind::needsMoreBytes, false},
    {"ShortApp1Skipped", concat({soi(), segment(0xE1, {'E', 'x'}), exifSegment(exifTiff(kThumb))}), Kind::found,
        true},
    {"FillBytesBeforeApp0",
        concat({soi(), {0xFF, 0xFF}, segment(0xE0, {'J', 'F', 'I', 'F', 0}), exifSegment(exifTiff(kThumb))}),
        Kind::found, true},
    {"FillBytesRunOut", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, Kind::needsMoreBytes, false},
    {"XmpBeforeExif",
        concat({soi(), segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's'}), exifSegment(exifTiff(kThumb))}),
        Kind::found, true},
    {"RestartAndTemMarkers", concat({soi(), {0xFF, 0xD0, 0xFF, 0x01}, exifSegment(exifTiff(kThumb))}), Kind::found,
        true},
    {"ExifAs64thSegment", manySegments(63), Kind::found, true},
    {"ExifAs65thSegment", manySegments(64), Kind::notFound, false},
};

class JPEGLocateTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(JPEGLocateTest, FindsTheExifBlock)
{
    const LocateCase& c = GetParam();
    EXPECT_EQ(JPEGExif::embeddedThumbnail(c.prefix).kind(), c.thumbnail);
    ExifDetails details = JPEGExif::details(c.prefix);
    EXPECT_EQ(!details.isEmpty(), c.hasDetails);
    if (c.hasDetails) {
        EXPECT_EQ(details.cameraModel, "Canon EOS 6D");
    }
}

INSTANTIATE_TEST_SUITE_P(Segments, JPEGLocateTest, ::testing::ValuesIn(kLocateCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JPEGExifTest, ThumbnailNeedsMoreBytesUntilItIsWhole)
{
    Bytes thumbnail = fakeJpeg(40);
    // The tail is a 64-byte DQT segment and a scan marker.
    Bytes file = jpegWithExif(exifTiff(thumbnail), concat({segment(0xDB, Bytes(64, 1)), {0xFF, 0xDA}}));
    auto whole = JPEGExif::embeddedThumbnail(file);
    ASSERT_EQ(whole.kind(), Kind::found);
    EXPECT_EQ(*whole.data(), thumbnail);

    // Every cut answers needsMoreBytes until the preview's last byte is in, then the same preview.
    bool seenFound = false;
    for (std::size_t length = 0; length <= file.size(); ++length) {
        PrefixScan scan = JPEGExif::embeddedThumbnail(ByteSpan(file.data(), length));
        ASSERT_NE(scan.kind(), Kind::notFound) << length;
        if (scan.kind() == Kind::found) {
            EXPECT_EQ(scan, whole) << length;
            seenFound = true;
        } else {
            ASSERT_FALSE(seenFound) << length;
        }
    }
    EXPECT_TRUE(seenFound);
}

TEST(JPEGExifTest, BadThumbnailTagsAnswerByWhereTheSegmentEnds)
{
    // Each offset and length pair in IFD1 tags 513 and 514 is rejected once the segment is whole.
    for (auto [offset, length] : {std::pair<std::uint32_t, std::uint32_t>{7, 100}, {8, 3}}) {
        TiffLayout tiffLayout;
        tiffLayout.ifd0 = {asciiEntry(271, "Canon")};
        tiffLayout.ifd1 = {longEntry(513, offset), longEntry(514, length)};
        Bytes file = jpegWithExif(buildTiff(tiffLayout), Bytes(200, 0));
        EXPECT_EQ(JPEGExif::embeddedThumbnail(file).kind(), Kind::notFound) << offset;
        // Cut inside the APP1 segment, the missing part might still hold usable tags.
        EXPECT_EQ(JPEGExif::embeddedThumbnail(ByteSpan(file.data(), 30)).kind(), Kind::needsMoreBytes) << offset;
    }
}

TEST(JPEGExifTest, ThumbnailBeyondTheSegmentOrNotAJpegIsNotFound)
{
    TiffLayout tiffLayout;
    tiffLayout.ifd0 = {asciiEntry(271, "Canon")};
    Bytes thumbnail = fakeJpeg(20);
    tiffLayout.thumbnail = thumbnail;
    Bytes tiff = buildTiff(tiffLayout);
    Bytes tooLong = tiff;
    // Claim a length that runs past the APP1 segment.
    auto thumbLengthAt = [&]() {
        // Finds the entry with tag bytes 02 02 and type 4. Its value field starts 8 bytes in,
        // after the tag, type and count.
        for (std::size_t i = 0; i + 12 <= tooLong.size(); ++i)
            if (tooLong[i] == 0x02 && tooLong[i + 1] == 0x02 && tooLong[i + 2] == 4)
                return i + 8;
        return std::size_t(0);
    }();
    ASSERT_NE(thumbLengthAt, 0u);
    tooLong[thumbLengthAt] = static_cast<std::uint8_t>(thumbnail.size() + 1);
    EXPECT_EQ(JPEGExif::embeddedThumbnail(jpegWithExif(tooLong, Bytes(100, 0))).kind(), Kind::notFound);

    Bytes notJpeg = tiff;
    // The thumbnail ends the TIFF, so this overwrites its second byte and breaks its opening FF
    // D8.
    notJpeg[notJpeg.size() - thumbnail.size() + 1] = 0xD9;
    EXPECT_EQ(JPEGExif::embeddedThumbnail(jpegWithExif(notJpeg)).kind(), Kind::notFound);
}

TEST(JPEGExifTest, ExifThatRunsPastThePrefixIsReadAsFarAsItGoes)
{
    Bytes file = jpegWithExif(exifTiff(fakeJpeg(2000)));
    // The cut leaves IFD0 and the EXIF directory but not the values stored after IFD1.
    ExifDetails details = JPEGExif::details(ByteSpan(file.data(), 120));
    // The inline width is read from the 120-byte cut, but the make's out-of-line value lies beyond
    // it.
    EXPECT_EQ(details.pixelWidth, 5472);
    EXPECT_EQ(details.cameraMake, std::nullopt);
    ExifDetails whole = JPEGExif::details(file);
    EXPECT_EQ(whole.cameraMake, "Canon");
    // 1,357,909,334 s is 2013-01-11 13:02:14 UTC, the original date. A 6/10 exposure gives 0.6.
    EXPECT_EQ(whole.captureDate, UtcTime(std::chrono::seconds(1'357'909'334)));
    EXPECT_DOUBLE_EQ(whole.exposureTime.value_or(0), 0.6);
}

}

}  // namespace jpeg_exif_tests
