// Real camera files from the shared fixtures, checked against values recorded with exiftool 12.57
// (-n, EXIF groups: IFD0, ExifIFD, IFD1). Skipped when the fixtures are absent.

#include "MediaMeta/CR3Boxes.hpp"
#include "MediaMeta/FastExifDate.hpp"
#include "MediaMeta/JPEGExif.hpp"
#include "MediaMeta/MediaMetadata.hpp"
#include "MediaMeta/QuickTimeDate.hpp"
#include "MediaMeta/TIFFFields.hpp"

#include "RealFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace real_file_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

using std::nullopt;

// Holds the values exiftool reported for one fixture. A nullopt expects the parser to report that
// field absent too, not merely skip the check.
struct RecordedFile {
    const char* name;
    const char* file;
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> date;
    std::optional<std::string> lens;
    std::optional<double> exposure;
    std::optional<double> fNumber;
    std::optional<std::int64_t> iso;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
};

// Date is DateTimeOriginal, else ModifyDate; lens is the EXIF LensModel only (not maker notes).
const RecordedFile kRecordedFiles[] = {
    {"Canon1DMarkIIIJpeg", "exiftool_Canon1DmkIII.jpg", "Canon", "Canon EOS-1D Mark III", "2007:02:22 17:02:42", nullopt, 0.008, 5.6, 3200, 3888, 2592},
    {"SamsungJpeg", "exiv2_exiv2-bug2565.jpg", "samsung", "SM-G930V", "2018:04:10 18:28:03", nullopt, 0.0003101736973, 1.7, 40, 4032, 3024},
    {"Canon6DJpeg", "exiv2_exiv2-bug876.jpg", "Canon", "Canon EOS 6D", "2013:01:11 13:02:14", nullopt, 0.6, 2, 100, 1500, 1000},
    {"HtcJpeg", "mei_HTC_One_M8.jpg", "HTC", "HTC One_M8", "2014:03:25 17:14:14", nullopt, 0.01, 2, 125, 2688, 1520},
    {"NikonD90Jpeg", "mei_Nikon_D90.jpg", "NIKON CORPORATION", "NIKON D90", "2011:04:25 01:55:30", nullopt, 0.1, 3.2, 250, 4288, 2848},
    {"OlympusJpeg", "mei_Olympus_S760.jpg", "OLYMPUS IMAGING CORP.", "u760,S760", "2007:07:28 20:38:32", nullopt, 0.03333333333, 3.4, 200, 3072, 2304},
    {"SonyJpeg", "mei_Sony_DSC-G1.jpg", "SONY", "DSC-G1", "2007:07:07 12:46:32", nullopt, 0.00625, 6.3, 100, 2816, 2112},
    {"BrokenSamsungJpeg", "nomexif_broken.jpg", "SAMSUNG", "SM-G900P", "2014:09:21 15:51:22", nullopt, 2.199398601, 9557.416667, 40, 5312, 2988},
    {"VivoJpeg", "nomexif_exif.jpg", "vivo", "vivo X90 Pro+", "2023:07:09 20:36:33", nullopt, 0.009997, 1.75, 454, 3072, 4096},
    {"Canon350DCr2", "exiftool_CanonRaw.cr2", "Canon", "Canon EOS 350D DIGITAL", "2005:08:03 18:59:18", nullopt, 0.06666666667, 8, 400, 3456, 2304},
    {"Canon30DCr2", "rawtran_IMG_5952.CR2", "Canon", "Canon EOS 30D", "2009:07:21 13:03:20", nullopt, 0.0025, 22, 640, 3504, 2336},
    {"CanonM50Cr3", "exiftool_CanonRaw.cr3", "Canon", "Canon EOS M50", "2018:02:21 12:08:56", "EF-M15-45mm f/3.5-6.3 IS STM", 0.0125, 3.5, 12800, 6000, 4000},
    {"CanonR6Cr3", "nomexif_canon-r6.cr3", "Canon", "Canon EOS R6", "2025:09:06 20:24:47", "EF100mm f/2.8L Macro IS USM", 0.01, 2.8, 25600, 5472, 3648},
    {"CanonR6PrunedCr3", "exiv2_Canon-R6-pruned.CR3", "Canon", "Canon EOS R6", "2021:05:12 12:21:21", "RF70-200mm F2.8 L IS USM", 0.25, 25, 100, 3408, 2272},
    {"Canon350DDng", "exiftool_DNG.dng", "Canon", "Canon EOS 350D DIGITAL", "2005:08:03 18:59:18", nullopt, 0.06666666667, 8, 400, nullopt, nullopt},
    {"IPhoneDng", "exiv2_IMG_1361.dng", "Apple", "iPhone 12 Pro", "2020:12:29 14:24:45", "iPhone 12 Pro back triple camera 4.2mm f/1.6", 0.0001799856012, 1.6, 32, 4032, 3024},
    {"NikonD70Nef", "exiftool_Nikon.nef", "NIKON CORPORATION", "NIKON D70", "2004:06:09 16:02:35", nullopt, 0.05, 3.5, 200, nullopt, nullopt},
    // exiftool also reads the embedded JPEG's EXIF (ISO, pixel size) and a maker tag for ISO; the file's own
    // TIFF structure has neither.
    {"PanasonicRw2", "exiftool_Panasonic.rw2", "Panasonic", "DMC-LX3", "2008:08:06 15:21:56", nullopt, 0.004, 4, nullopt, nullopt, nullopt},
    {"PhaseOneTiff", "mei_Issue_16.tif", "Phase One", "P 45+", "2010:09:30 16:06:06", nullopt, 0.1666666667, nullopt, 100, 728, 825},
    {"NikonD1XTiff", "exiv2_Reagan.tiff", "NIKON CORPORATION", "NIKON D1X", "2004:06:21 23:37:53", nullopt, 0.008, 5, nullopt, 2100, 1368},
};

// Picks the parser by lowercased extension: jpg goes to JPEGExif, cr3 to CR3Boxes, and any other
// fixture (cr2, dng, nef, rw2, tif, tiff) to TIFFLite. So exiv2_Canon-R6-pruned.CR3 becomes cr3,
// while rawtran_IMG_5952.CR2 falls through to TIFFLite.
ExifDetails parseByExtension(const std::string& file, ByteSpan bytes)
{
    std::string lower = lowercaseExtension(file);
    if (lower == "jpg")
        return JPEGExif::details(bytes);
    if (lower == "cr3")
        return CR3Boxes::details(bytes);
    return TIFFLite::parse(bytes);
}

void expectNear(std::optional<double> actual, std::optional<double> expected, const char* what)
{
    // ASSERT_EQ here returns only from this helper, so a presence mismatch still lets the caller's
    // other checks run.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    // The tolerance scales with the value: 0.008 allows 8e-12, and an expected 0 would need an
    // exact match.
    if (expected) {
        // exiftool prints ten significant digits.
        EXPECT_NEAR(*actual, *expected, std::fabs(*expected) * 1e-9) << what;
    }
}

class RecordedFileTest : public ::testing::TestWithParam<RecordedFile> {};

TEST_P(RecordedFileTest, DetailsAgreeWithExiftool)
{
    const RecordedFile& c = GetParam();
    // readFixture gives nothing when the file is not present, which turns the case into a skip
    // rather than a failure.
    auto bytes = readFixture(c.file);
    if (!bytes)
        GTEST_SKIP() << "fixture absent: " << c.file;
    // One pass fills every field compared below. Exposure and f-number go through expectNear, and
    // the rest need exact equality.
    ExifDetails details = parseByExtension(c.file, *bytes);
    EXPECT_EQ(details.cameraMake, c.make);
    EXPECT_EQ(details.cameraModel, c.model);
    EXPECT_EQ(details.captureDate, c.date ? FastExifDate::parse(*c.date) : nullopt);
    EXPECT_EQ(details.lensModel, c.lens);
    expectNear(details.exposureTime, c.exposure, "exposure");
    expectNear(details.fNumber, c.fNumber, "f-number");
    EXPECT_EQ(details.iso, c.iso);
    EXPECT_EQ(details.pixelWidth, c.width);
    EXPECT_EQ(details.pixelHeight, c.height);

    // JPEG and CR3 keep their metadata near the start, so a 64 KiB prefix must tell the same; TIFF
    // structures may place directories anywhere.
    std::string extension = lowercaseExtension(c.file);
    // Only files over 64 KiB are rechecked, since a smaller file's prefix would be the whole file.
    // The prefix result must equal the full one field for field.
    if (bytes->size() > 65'536 && (extension == "jpg" || extension == "cr3")) {
        ExifDetails fromPrefix = parseByExtension(c.file, ByteSpan(bytes->data(), 65'536));
        EXPECT_EQ(fromPrefix, details);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecordedFileTest, ::testing::ValuesIn(kRecordedFiles),
    [](const auto& info) { return std::string(info.param.name); });

// prefixLength is how many leading bytes the scanner sees, kind is the outcome it must report, and
// length is the preview's size in bytes when found.
struct ThumbnailCase {
    const char* name;
    const char* file;
    std::size_t prefixLength;
    PrefixScan::Kind kind;
    std::int64_t offset; // exiftool's ThumbnailOffset, from the start of the file; -1 when not known
    std::int64_t length;
};

// The short-prefix cases reuse a file that is found with a larger prefix. HTC's preview starts at
// 4,802 and is 34,423 bytes long, so it ends at 39,225, past a 20,000-byte prefix, and the scan
// must report needsMoreBytes rather than notFound.
const ThumbnailCase kThumbnailCases[] = {
    {"SamsungJpeg", "exiv2_exiv2-bug2565.jpg", 65'536, PrefixScan::Kind::found, 6188, 13'544},
    {"NikonD90Jpeg", "mei_Nikon_D90.jpg", 65'536, PrefixScan::Kind::found, 33'732, 9056},
    {"HtcJpeg", "mei_HTC_One_M8.jpg", 65'536, PrefixScan::Kind::found, 4802, 34'423},
    {"HtcJpegShortPrefix", "mei_HTC_One_M8.jpg", 20'000, PrefixScan::Kind::needsMoreBytes, -1, 0},
    {"VivoJpeg", "nomexif_exif.jpg", 65'536, PrefixScan::Kind::found, 1539, 16'234},
    // Stripped sample: its thumbnail bytes were replaced by a text placeholder.
    {"StrippedThumbnail", "exiftool_Canon1DmkIII.jpg", 65'536, PrefixScan::Kind::notFound, -1, 0},
    {"NoThumbnail", "nomexif_broken.jpg", 65'536, PrefixScan::Kind::notFound, -1, 0},
    {"CanonR6Cr3", "nomexif_canon-r6.cr3", 737'280, PrefixScan::Kind::found, -1, 12'840},
    // The THMB size field says 16005; exiftool's 16008 takes in three padding bytes after FF D9.
    {"CanonR6PrunedCr3", "exiv2_Canon-R6-pruned.CR3", 737'280, PrefixScan::Kind::found, -1, 16'005},
    {"StrippedCr3", "exiftool_CanonRaw.cr3", 737'280, PrefixScan::Kind::notFound, -1, 0},
    {"CanonR6Cr3ShortPrefix", "nomexif_canon-r6.cr3", 4'096, PrefixScan::Kind::needsMoreBytes, -1, 0},
};

class RecordedThumbnailTest : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(RecordedThumbnailTest, FindsTheEmbeddedPreview)
{
    const ThumbnailCase& c = GetParam();
    auto bytes = readFixture(c.file);
    if (!bytes)
        GTEST_SKIP() << "fixture absent: " << c.file;
    // Capping by the file size keeps the span inside the buffer when a fixture is shorter than the
    // requested prefix.
    ByteSpan prefix(bytes->data(), std::min(bytes->size(), c.prefixLength));
    // Only cr3 goes to the box scanner, and every other file in this table is a JPEG.
    PrefixScan scan = lowercaseExtension(c.file) == "cr3" ? CR3Boxes::thumbnail(prefix) : JPEGExif::embeddedThumbnail(prefix);
    ASSERT_EQ(scan.kind(), c.kind);
    // data() is dereferenced only for found scans.
    if (c.kind != PrefixScan::Kind::found)
        return;
    const Bytes& preview = *scan.data();
    ASSERT_EQ(static_cast<std::int64_t>(preview.size()), c.length);
    // A preview must be a whole JPEG, opening with the FF D8 start marker and closing with the FF
    // D9 end marker.
    EXPECT_EQ(preview[0], 0xFF);
    EXPECT_EQ(preview[1], 0xD8);
    EXPECT_EQ(preview[preview.size() - 2], 0xFF);
    EXPECT_EQ(preview.back(), 0xD9);
    // With a known offset, the preview must match the file byte for byte at that position.
    if (c.offset >= 0) {
        EXPECT_TRUE(std::equal(preview.begin(), preview.end(), bytes->begin() + c.offset));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecordedThumbnailTest, ::testing::ValuesIn(kThumbnailCases),
    [](const auto& info) { return std::string(info.param.name); });


// created is nullopt when the header must report no creation time, and a duration is expected for
// every movie.
struct MovieCase {
    const char* name;
    const char* file;
    std::optional<std::string> created; // QuickTime CreateDate, TZ=UTC
    double duration;
};

const MovieCase kMovieCases[] = {
    {"PentaxMov", "exiftool_QuickTime.mov", "2005:08:11 14:03:54", 4.96666666666667},
    {"ZeroCreationMov", "exiv2_sample_640x360.mov", nullopt, 13.347},
    {"IPhone6Mov", "mei_with-gps.mov", "2019:07:24 08:25:57", 4.00166666666667},
    {"IPhoneXMov", "nomexif_meta.mov", "2024:02:02 08:09:57", 0.5},
    {"JavaMp4", "mei_Issue_515__java_.mp4", "2020:11:20 14:04:36", 3.635},
    {"Mp4", "nomexif_meta.mp4", "2024:02:03 07:05:38", 1.0632},
};

class RecordedMovieTest : public ::testing::TestWithParam<MovieCase> {};

TEST_P(RecordedMovieTest, HeaderAgreesWithExiftool)
{
    const MovieCase& c = GetParam();
    // Opening the fixture is wrapped so that a ByteReaderError, taken here as a missing fixture,
    // skips the case.
    std::unique_ptr<FileByteReader> reader;
    try {
        reader = std::make_unique<FileByteReader>(fixturePath(c.file));
    } catch (const ByteReaderError&) {
        GTEST_SKIP() << "fixture absent: " << c.file;
    }
    // Every movie, the .mp4 ones included, is passed as a mov candidate spanning the whole file.
    CarvedCandidate candidate{0, reader->size(), CarvedType::mov};
    auto header = QuickTimeDate::header(*reader, candidate);
    ASSERT_TRUE(header);
    // exiftool's CreateDate, read in UTC, is parsed like an EXIF date, so both sides are compared
    // as optional times.
    EXPECT_EQ(header->creation, c.created ? FastExifDate::parse(*c.created) : nullopt);
    ASSERT_TRUE(header->duration);
    // Unlike expectNear, this tolerance is absolute, so a recorded 4.96666666666667 must match
    // within 1e-9.
    EXPECT_NEAR(*header->duration, c.duration, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecordedMovieTest, ::testing::ValuesIn(kMovieCases),
    [](const auto& info) { return std::string(info.param.name); });

// Raw files whose sensor data the decoder cannot develop (a body LibRaw 0.20 does not know, a stripped
// file): their metadata still comes from the EXIF they carry, and their verdict from their preview.
struct UndevelopedRawCase {
    // Model and date are plain strings, so each case expects both to be present.
    const char* name;
    const char* file;
    const char* model;
    const char* date;
    Confidence verdict;
};

// The verdict comes from MediaValidator over the whole file. It is intact where a preview can be
// judged, and unreadable for the stripped CR3 that carries none.
const UndevelopedRawCase kUndevelopedRawCases[] = {
    {"CanonR6Cr3", "nomexif_canon-r6.cr3", "Canon EOS R6", "2025:09:06 20:24:47", Confidence::intact},
    {"CanonR6PrunedCr3", "exiv2_Canon-R6-pruned.CR3", "Canon EOS R6", "2021:05:12 12:21:21", Confidence::intact},
    {"FujiRaf", "exiftool_FujiFilm.raf", "FinePix S5Pro", "2007:05:22 13:58:30", Confidence::intact},
    // Stripped of every picture, even its thumbnail (28 bytes) and preview: nothing to judge it by.
    {"StrippedCr3", "exiftool_CanonRaw.cr3", "Canon EOS M50", "2018:02:21 12:08:56", Confidence::unreadable},
};

class UndevelopedRawTest : public ::testing::TestWithParam<UndevelopedRawCase> {};

TEST_P(UndevelopedRawTest, MetadataFromItsExifAndVerdictFromItsPreview)
{
    const UndevelopedRawCase& c = GetParam();
    auto bytes = readFixture(c.file);
    if (!bytes)
        GTEST_SKIP() << "fixture absent: " << c.file;
    // MetadataExtractor takes only the file's bytes, with no carved candidate or file type.
    MediaMetadata metadata = MetadataExtractor::extract(*bytes);
    EXPECT_EQ(metadata.cameraModel, std::optional<std::string>(c.model));
    EXPECT_EQ(metadata.captureDate, FastExifDate::parse(c.date));
    // The same bytes go to MediaValidator, so metadata and verdict come from one read of the
    // fixture.
    EXPECT_EQ(MediaValidator::validate(*bytes), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UndevelopedRawTest, ::testing::ValuesIn(kUndevelopedRawCases),
    [](const auto& info) { return std::string(info.param.name); });

}

}  // namespace real_file_tests
