/*
 * Unit tests for PreviewLoader. They cover decoding with EXIF orientation applied and fitting the
 * shown picture to a requested long edge while reporting the full size. They also cover rejecting
 * non-images, turning TIFF fields into ExifDetails, merging details, parsing EXIF date strings,
 * and decoding sample files of each carved type. Synthetic JPEGs get a hand-built EXIF block so
 * that orientation can be varied. Sample files are checked only on the fields each case marks as
 * known.
 */
#include "PreviewScreen/PreviewLoader.hpp"

#include "MediaMeta/TIFFFields.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

UtcTime utc(int year, int month, int day, int hour, int minute, int second)
{
    // This dereferences the optional, so each date used here must be a valid civil time.
    return *CivilTime::utcTime({year, month, day, hour, minute, second});
}

/// A JPEG with an APP1 block whose EXIF says only `orientation`, put in front of the encoder's own segments.
Bytes jpegWithOrientation(int width, int height, int orientation)
{
    Bytes jpeg = test::encodeJpeg(width, height, 3);
    // Big-endian TIFF, IFD0 at 8 holding one SHORT entry: Orientation.
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                  0, static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // A JPEG segment length counts its own two length bytes as well as the payload.
    std::size_t segmentLength = payload.size() + 2;
    Bytes app1 = {0xFF, 0xE1, static_cast<std::uint8_t>(segmentLength >> 8), static_cast<std::uint8_t>(segmentLength)};
    app1.insert(app1.end(), payload.begin(), payload.end());
    // Offset 2 is right after the SOI marker, so the APP1 block becomes the first segment.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

TEST(PreviewLoaderTest, QuarterTurnSwapsTheFullSizeAndOtherOrientationsDoNot)
{
    struct Case { int orientation; int width; int height; };
    // The source is 60 × 40. EXIF orientations 5, 6 and 8 involve a quarter turn and so report 40
    // × 60, while 1, 3 and 4 keep 60 × 40.
    for (Case c : {Case{6, 40, 60}, Case{8, 40, 60}, Case{5, 40, 60}, Case{1, 60, 40}, Case{3, 60, 40}, Case{4, 60, 40}}) {
        PreviewContent content = PreviewLoader::load(jpegWithOrientation(60, 40, c.orientation), CarvedType::jpeg);
        ASSERT_TRUE(content.image) << c.orientation;
        EXPECT_EQ(content.fullWidth, c.width) << c.orientation;
        EXPECT_EQ(content.fullHeight, c.height) << c.orientation;
        // Decoded at full resolution and turned upright.
        EXPECT_EQ(content.image->width(), c.width) << c.orientation;
        EXPECT_EQ(content.image->height(), c.height) << c.orientation;
    }
}

TEST(PreviewLoaderTest, PictureFitsTheLongEdgeAskedForWhileTheFullSizeStays)
{
    struct Case { int orientation; int maxPixel; int shownWidth; int shownHeight; };
    // With a 60 × 40 source, a 30-pixel limit halves it to 30 × 20, or 20 × 30 once orientation 6
    // turns it. A 60 limit leaves it as is, and 4000 does not enlarge it past 60 × 40.
    for (Case c : {Case{1, 30, 30, 20}, Case{6, 30, 20, 30}, Case{1, 60, 60, 40}, Case{1, 4000, 60, 40}}) {
        PreviewContent content = PreviewLoader::load(jpegWithOrientation(60, 40, c.orientation), CarvedType::jpeg, c.maxPixel);
        ASSERT_TRUE(content.image) << c.maxPixel;
        EXPECT_EQ(content.image->width(), c.shownWidth) << c.orientation << " " << c.maxPixel;
        EXPECT_EQ(content.image->height(), c.shownHeight) << c.orientation << " " << c.maxPixel;
        EXPECT_EQ(content.shownLongEdge, std::max(c.shownWidth, c.shownHeight));
        // The full size keeps its 60-pixel long edge whatever limit was asked for.
        EXPECT_EQ(std::max(*content.fullWidth, *content.fullHeight), 60) << c.orientation << " " << c.maxPixel;
    }
}

TEST(PreviewLoaderTest, NotAnImageGivesNoImageAndNoSize)
{
    // 4096 copies of one byte, which is taken as no image under any of the three types.
    Bytes noise(4096, 0x5A);
    for (CarvedType type : {CarvedType::jpeg, CarvedType::png, CarvedType::cr2}) {
        PreviewContent content = PreviewLoader::load(noise, type);
        EXPECT_FALSE(content.image);
        EXPECT_FALSE(content.fullWidth);
        EXPECT_FALSE(content.fullHeight);
    }
    // An empty buffer gives no image either.
    EXPECT_FALSE(PreviewLoader::load({}, CarvedType::jpeg).image);
}

TEST(PreviewLoaderTest, DetailsFromImageProperties)
{
    TIFFFields fields;
    fields.dateTimeOriginal = "2019:07:04 18:30:00 ";
    fields.dateTime = "2001:01:01 00:00:00";
    // Whitespace, tabs included, is trimmed from both ends of the make, and a lens of only spaces
    // comes out as an empty string.
    fields.make = " \tNIKON CORPORATION ";
    fields.model = "NIKON D750";
    fields.lensModel = "   ";
    fields.exposureTime = 0.004;
    fields.fNumber = 2.8;
    fields.iso8827 = 400;
    fields.width = 6000;
    fields.height = 4000;
    ExifDetails details = PreviewLoader::details(fields);
    EXPECT_EQ(details.captureDate, utc(2019, 7, 4, 18, 30, 0));
    EXPECT_EQ(details.cameraMake, "NIKON CORPORATION");
    EXPECT_EQ(details.cameraModel, "NIKON D750");
    EXPECT_EQ(details.lensModel, "");
    EXPECT_EQ(details.exposureTime, 0.004);
    EXPECT_EQ(details.fNumber, 2.8);
    EXPECT_EQ(details.iso, 400);
    // Width and height set in the fields do not reach the details; both stay unset.
    EXPECT_FALSE(details.pixelWidth);
    EXPECT_FALSE(details.pixelHeight);

    // An unreadable DateTimeOriginal does not fall back to DateTime; ISO 0 is no ISO.
    fields.dateTimeOriginal = "2019:07:04";
    fields.iso8827 = 0;
    details = PreviewLoader::details(fields);
    EXPECT_FALSE(details.captureDate);
    EXPECT_FALSE(details.iso);

    fields.dateTimeOriginal.reset();
    // With no DateTimeOriginal at all, DateTime is used instead.
    EXPECT_EQ(PreviewLoader::details(fields).captureDate, utc(2001, 1, 1, 0, 0, 0));
}

TEST(PreviewLoaderTest, MergeTakesTheFirstPresentValueFieldByField)
{
    ExifDetails a;
    a.cameraModel = "A";
    a.iso = 100;
    ExifDetails b;
    b.cameraModel = "B";
    b.lensModel = "lens";
    b.pixelWidth = 10;
    // merge takes a's value where a has one and b's otherwise: the model comes from a, the lens
    // and width from b, and the height from neither.
    ExifDetails merged = PreviewLoader::merge(a, b);
    EXPECT_EQ(merged.cameraModel, "A");
    EXPECT_EQ(merged.iso, 100);
    EXPECT_EQ(merged.lensModel, "lens");
    EXPECT_EQ(merged.pixelWidth, 10);
    EXPECT_FALSE(merged.pixelHeight);
}

TEST(ExifDateStringTest, TrimsThenParsesTheExactFormat)
{
    // Surrounding whitespace is trimmed before parsing. Dashes in place of colons fail, and so
    // does an all-zero date.
    EXPECT_EQ(ExifDateString::parse(" 2019:07:04 18:30:00\n"), utc(2019, 7, 4, 18, 30, 0));
    EXPECT_FALSE(ExifDateString::parse("2019-07-04 18:30:00"));
    EXPECT_FALSE(ExifDateString::parse(""));
    EXPECT_FALSE(ExifDateString::parse("0000:00:00 00:00:00"));
}

struct FixtureCase {
    const char* name;
    const char* file;
    CarvedType type;
    // A width of 0 skips the size checks and a null model skips the detail checks. hasImage false
    // skips the image checks rather than expecting no image.
    const char* model; // null where the file keeps its EXIF where the decoder does not look
    std::int64_t width;
    std::int64_t height;
    bool hasImage;
};

const FixtureCase kFixtureCases[] = {
    {"Jpeg", "exiv2_exiv2-bug876.jpg", CarvedType::jpeg, "Canon EOS 6D", 1500, 1000, true},
    {"Png", "exiv2_ReaganSmallPng.png", CarvedType::png, nullptr, 200, 130, true},
    {"Tiff", "exiv2_Reagan.tiff", CarvedType::tiff, "NIKON D1X", 200, 130, true},
    {"Heic", "exiv2_IMG_3578.heic", CarvedType::heic, "iPhone XR", 4032, 3024, true},
    {"Cr2", "rawtran_IMG_5952.CR2", CarvedType::cr2, "Canon EOS 30D", 0, 0, true},
    {"Cr3UnknownToTheDecoder", "nomexif_canon-r6.cr3", CarvedType::cr3, "Canon EOS R6", 0, 0, true},
    {"Nef", "exiftool_Nikon.nef", CarvedType::nef, "NIKON D70", 0, 0, false},
    {"Rw2", "exiftool_Panasonic.rw2", CarvedType::rw2, "DMC-LX3", 0, 0, false},
    {"Dng", "exiftool_DNG.dng", CarvedType::dng, "Canon EOS 350D DIGITAL", 0, 0, false},
};

class PreviewLoaderFixtureTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(PreviewLoaderFixtureTest, DecodesAndReadsDetails)
{
    const FixtureCase& c = GetParam();
    Bytes bytes;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(bytes, c.file);
    PreviewContent content = PreviewLoader::load(bytes, c.type);
    if (c.model) {
        EXPECT_EQ(content.details.cameraModel, c.model);
        EXPECT_TRUE(content.details.captureDate);
    }
    if (c.width > 0) {
        EXPECT_EQ(content.fullWidth, c.width);
        EXPECT_EQ(content.fullHeight, c.height);
    }
    if (c.hasImage) {
        ASSERT_TRUE(content.image);
        // Never a single pixel, even where the decoder knows no size for the file.
        EXPECT_GT(std::max(content.image->width(), content.image->height()), 100);
        // The reported shown long edge must match the decoded picture.
        EXPECT_EQ(content.shownLongEdge, std::max(content.image->width(), content.image->height()));
    }
}

// Each case's name becomes the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, PreviewLoaderFixtureTest, testing::ValuesIn(kFixtureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewLoaderTest, CR3BoxesWinOverImageProperties)
{
    Bytes bytes;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(bytes, "exiftool_CanonRaw.cr3");
    // For this CR3 sample, the model, the lens and a 6000 × 4000 full size must come out as
    // listed.
    PreviewContent content = PreviewLoader::load(bytes, CarvedType::cr3);
    EXPECT_EQ(content.details.cameraModel, "Canon EOS M50");
    EXPECT_EQ(content.details.lensModel, "EF-M15-45mm f/3.5-6.3 IS STM");
    EXPECT_EQ(content.fullWidth, 6000);
    EXPECT_EQ(content.fullHeight, 4000);
}

}
}
