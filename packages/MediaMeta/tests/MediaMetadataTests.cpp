/*
 * Checks PrefixMetadata's dispatch on CarvedType and ExifDate parsing. Also checks
 * MetadataExtractor reading dates, models and movie durations from bytes or a ByteReader, and
 * MediaValidator grading finds as intact, partial or unreadable. VirtualReader stands in for large
 * or failing sources without holding their bytes. It counts every read so tests can check how much
 * each path touches.
 */
#include "MediaMeta/MediaMetadata.hpp"

#include "MediaMeta/FastExifDate.hpp"
#include "TiffBuilder.hpp"

#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace media_metadata_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

// Test dates are written as EXIF text that must parse.
UtcTime at(const char* text) { return *FastExifDate::parse(text); }

// A decodable JPEG with an EXIF block made of the given directories.
Bytes jpegWithTags(std::vector<TiffEntry> ifd0, std::vector<TiffEntry> exif = {}, int width = 64)
{
    TiffLayout tiffLayout;
    tiffLayout.ifd0 = std::move(ifd0);
    tiffLayout.exif = std::move(exif);
    // The encoder's first two bytes are dropped so the stream keeps only the start marker from
    // jpegWithExif.
    Bytes encoded = test::encodeJpeg(width, 48, 3);
    Bytes withExif = jpegWithExif(buildTiff(tiffLayout), {});
    withExif.insert(withExif.end(), encoded.begin() + 2, encoded.end());
    return withExif;
}

TEST(PrefixMetadataTest, DispatchesOnType)
{
    Bytes jpeg = jpegWithTags({asciiEntry(272, "Canon EOS 6D")}, {asciiEntry(36867, "2021:06:12 14:30:55")});
    TiffLayout tiffLayout;
    tiffLayout.ifd0 = {asciiEntry(272, "NIKON D90"), asciiEntry(306, "2011:04:25 01:55:30")};
    Bytes tiff = buildTiff(tiffLayout);
    Bytes olympus = tiff;
    // Overwrites the two bytes after the byte-order mark in the TIFF header. Read as ORF, the date
    // is still found.
    olympus[2] = 0x52;
    olympus[3] = 0x4F;

    EXPECT_EQ(PrefixMetadata::extract(CarvedType::jpeg, jpeg),
        (MediaMetadata{at("2021:06:12 14:30:55"), "Canon EOS 6D", std::nullopt}));
    for (CarvedType type : {CarvedType::tiff, CarvedType::cr2, CarvedType::nef, CarvedType::arw, CarvedType::dng,
             CarvedType::rw2}) {
        EXPECT_EQ(PrefixMetadata::details(type, tiff).cameraModel, "NIKON D90") << rawValue(type);
    }
    EXPECT_EQ(PrefixMetadata::details(CarvedType::orf, olympus).captureDate, at("2011:04:25 01:55:30"));
    // Types without a prefix parser ignore EXIF bytes they may hold.
    for (CarvedType type : {CarvedType::png, CarvedType::heic, CarvedType::raf, CarvedType::mp4, CarvedType::mov}) {
        EXPECT_TRUE(PrefixMetadata::details(type, tiff).isEmpty()) << rawValue(type);
        EXPECT_TRUE(PrefixMetadata::details(type, jpeg).isEmpty()) << rawValue(type);
    }
    // A JPEG prefix read as TIFF, or the reverse, finds nothing.
    EXPECT_TRUE(PrefixMetadata::details(CarvedType::tiff, jpeg).isEmpty());
    EXPECT_TRUE(PrefixMetadata::details(CarvedType::jpeg, tiff).isEmpty());
}

TEST(MetadataTest, EmptinessIgnoresDuration)
{
    // Duration alone leaves metadata empty, while an empty model string counts as present.
    EXPECT_TRUE((MediaMetadata{std::nullopt, std::nullopt, 12.5}).isEmpty());
    EXPECT_FALSE((MediaMetadata{std::nullopt, "", std::nullopt}).isEmpty());
    ExifDetails details;
    details.cameraModel = "X";
    details.iso = 100;
    // The ISO is dropped, leaving only the model.
    EXPECT_EQ(details.mediaMetadata(), (MediaMetadata{std::nullopt, "X", std::nullopt}));
}

TEST(ExifDateTest, ParsesWholeTextsOnly)
{
    EXPECT_EQ(ExifDate::parse("2021:06:12 14:30:55"), at("2021:06:12 14:30:55"));
    // Trailing fractional seconds, an all-zero date and 30 February are all rejected.
    EXPECT_EQ(ExifDate::parse("2021:06:12 14:30:55.12"), std::nullopt);
    EXPECT_EQ(ExifDate::parse("0000:00:00 00:00:00"), std::nullopt);
    EXPECT_EQ(ExifDate::parse("2021:02:30 00:00:00"), std::nullopt);
}

struct ExtractCase {
    const char* name;
    std::vector<TiffEntry> ifd0;
    std::vector<TiffEntry> exif;
    MediaMetadata expected;
};

// Tag 36867 is preferred over 306, and an unparseable 36867 falls back to 306. The model is
// trimmed and a blank one becomes "". A model or date of the wrong TIFF type is ignored.
const ExtractCase kExtractCases[] = {
    {"OriginalDate", {asciiEntry(306, "2020:01:01 00:00:00")}, {asciiEntry(36867, "2021:06:12 14:30:55")},
        {at("2021:06:12 14:30:55"), std::nullopt, std::nullopt}},
    {"FallsBackToDateTime", {asciiEntry(306, "2020:01:01 00:00:00")}, {},
        {at("2020:01:01 00:00:00"), std::nullopt, std::nullopt}},
    {"UnparseableOriginalFallsBack", {asciiEntry(306, "2020:01:01 00:00:00")}, {asciiEntry(36867, "garbage")},
        {at("2020:01:01 00:00:00"), std::nullopt, std::nullopt}},
    {"ModelTrimmed", {asciiEntry(272, " Canon EOS R5 ")}, {}, {std::nullopt, "Canon EOS R5", std::nullopt}},
    {"BlankModelIsEmptyNotAbsent", {asciiEntry(272, "    ")}, {}, {std::nullopt, "", std::nullopt}},
    {"ModelOfWrongKind", {shortEntry(272, 5)}, {}, {}},
    {"DateOfWrongKind", {longEntry(306, 5)}, {}, {}},
};

class MetadataExtractTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(MetadataExtractTest, ReadsDecoderExif)
{
    const ExtractCase& c = GetParam();
    EXPECT_EQ(MetadataExtractor::extract(jpegWithTags(c.ifd0, c.exif)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Tags, MetadataExtractTest, ::testing::ValuesIn(kExtractCases),
    [](const auto& info) { return std::string(info.param.name); });

// Serves `head` and then zeros up to `size`, without holding the zeros; counts and can refuse reads.
class VirtualReader : public ByteReader {
public:
    VirtualReader(Bytes head, std::int64_t size)
        : m_head(std::move(head))
        , m_size(size)
    {
    }
    std::int64_t size() const override { return m_size; }
    Bytes read(std::int64_t at, std::int64_t length) override
    {
        // Counting happens before any refusal, so the counters include failed reads.
        ++reads;
        largestRead = std::max(largestRead, length);
        bytesRead += length;
        if (fail)
            throw ByteReaderError::readFailed(at, 5);
        if (length > maxLength)
            throw ByteReaderError::readFailed(at, 22);
        // Reads at or past the end, or of no length, return nothing. Others are clipped to the
        // size, and bytes past head stay zero.
        if (at >= m_size || length <= 0)
            return {};
        Bytes out(static_cast<std::size_t>(std::min(length, m_size - at)), 0);
        for (std::size_t i = 0; i < out.size() && at + static_cast<std::int64_t>(i) < static_cast<std::int64_t>(m_head.size()); ++i)
            out[i] = m_head[static_cast<std::size_t>(at) + i];
        return out;
    }
    int reads = 0;
    std::int64_t bytesRead = 0;
    std::int64_t largestRead = 0;
    std::int64_t maxLength = INT64_MAX;
    bool fail = false;

private:
    Bytes m_head;
    std::int64_t m_size;
};

TEST(MetadataExtractTest, ReaderPathReadsAtMost8MiBAndAbsorbsFailures)
{
    Bytes jpeg = jpegWithTags({asciiEntry(272, "Canon")}, {asciiEntry(36867, "2021:06:12 14:30:55")});
    // 20 << 20 is 20,971,520 bytes. Only kImageReadCap bytes in total are read, yet the date and
    // model are found.
    VirtualReader reader(jpeg, 20 << 20);
    MediaMetadata metadata = MetadataExtractor::extract(reader, {0, 20 << 20, CarvedType::jpeg});
    EXPECT_EQ(metadata, (MediaMetadata{at("2021:06:12 14:30:55"), "Canon", std::nullopt}));
    EXPECT_EQ(reader.bytesRead, MetadataExtractor::kImageReadCap);

    VirtualReader failing(jpeg, 1000);
    failing.fail = true;
    EXPECT_EQ(MetadataExtractor::extract(failing, {0, 1000, CarvedType::jpeg}), MediaMetadata{});

    VirtualReader untouched(jpeg, 1000);
    // A zero-length candidate yields empty metadata without a single read.
    EXPECT_EQ(MetadataExtractor::extract(untouched, {0, 0, CarvedType::jpeg}), MediaMetadata{});
    EXPECT_EQ(untouched.reads, 0);

    EXPECT_EQ(MetadataExtractor::extract(Bytes{}), MediaMetadata{});
    EXPECT_EQ(MetadataExtractor::extract(test::randomBytes(4096, 9)), MediaMetadata{});
}

TEST(MetadataExtractTest, VideosFromTheirMovieHeader)
{
    Bytes payload = {0, 0, 0, 0};
    // Duration 36,000 at timescale 600 is 60 s. Creation 3,600,000,000 s after 1904 is
    // 1,517,155,200 s after 1970. Sixty-four zero bytes hold no movie header.
    appendU32BE(payload, 3'600'000'000u);
    appendU32BE(payload, 0);
    appendU32BE(payload, 600);
    appendU32BE(payload, 36'000);
    Bytes movie = concat({box("ftyp", Bytes(8, 0)), box("moov", box("mvhd", payload))});
    DataByteReader reader(movie);
    MediaMetadata metadata = MetadataExtractor::extract(reader, {0, static_cast<std::int64_t>(movie.size()), CarvedType::mp4});
    EXPECT_EQ(metadata, (MediaMetadata{UtcTime(std::chrono::seconds(1'517'155'200)), std::nullopt, 60.0}));
    DataByteReader empty(Bytes(64, 0));
    EXPECT_EQ(MetadataExtractor::extract(empty, {0, 64, CarvedType::mov}), MediaMetadata{});
}

TEST(MediaValidatorTest, JpegVerdicts)
{
    // Half a JPEG is partial, and random or empty bytes are unreadable.
    Bytes jpeg = test::encodeJpeg(640, 480, 5);
    EXPECT_EQ(MediaValidator::validate(jpeg), Confidence::intact);
    EXPECT_EQ(MediaValidator::validate(test::truncated(jpeg, jpeg.size() / 2)), Confidence::partial);
    EXPECT_EQ(MediaValidator::validate(test::randomBytes(65'536, 4)), Confidence::unreadable);
    EXPECT_EQ(MediaValidator::validate(Bytes{}), Confidence::unreadable);
}

struct FixtureVerdictCase {
    const char* name;
    const char* file;
    CarvedType type;
    Confidence whole;
    Confidence half;
};

// A halved HEIC is unreadable and a halved CR2 still intact, while the other halves are partial.
const FixtureVerdictCase kFixtureVerdicts[] = {
    {"Png", "exiv2_ReaganSmallPng.png", CarvedType::png, Confidence::intact, Confidence::partial},
    {"Tiff", "mei_Issue_16.tif", CarvedType::tiff, Confidence::intact, Confidence::partial},
    {"Heic", "exiv2_IMG_3578.heic", CarvedType::heic, Confidence::intact, Confidence::unreadable},
    {"Cr2", "rawtran_IMG_5952.CR2", CarvedType::cr2, Confidence::intact, Confidence::intact},
    {"Jpeg", "mei_Sony_DSC-G1.jpg", CarvedType::jpeg, Confidence::intact, Confidence::partial},
};

class MediaValidatorFixtureTest : public ::testing::TestWithParam<FixtureVerdictCase> {};

TEST_P(MediaValidatorFixtureTest, WholeAndHalfFiles)
{
    const FixtureVerdictCase& c = GetParam();
    Bytes bytes;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(bytes, c.file);
    EXPECT_EQ(MediaValidator::validate(bytes), c.whole);
    EXPECT_EQ(MediaValidator::validate(test::truncated(bytes, bytes.size() / 2)), c.half);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MediaValidatorFixtureTest, ::testing::ValuesIn(kFixtureVerdicts),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaValidatorTest, ReaderPath)
{
    Bytes jpeg = test::encodeJpeg(320, 240, 6);
    // Videos keep the carver's verdict without a read.
    VirtualReader video(jpeg, 1000);
    // The video keeps the carver's partial and no read takes place.
    EXPECT_EQ(MediaValidator::validate(video, {0, 1000, CarvedType::mp4, Confidence::partial}), Confidence::partial);
    EXPECT_EQ(video.reads, 0);

    DataByteReader reader(jpeg);
    auto length = static_cast<std::int64_t>(jpeg.size());
    // A whole JPEG is raised from partial to intact. A zero length or a failing reader gives
    // unreadable.
    EXPECT_EQ(MediaValidator::validate(reader, {0, length, CarvedType::jpeg, Confidence::partial}), Confidence::intact);
    EXPECT_EQ(MediaValidator::validate(reader, {0, 0, CarvedType::jpeg}), Confidence::unreadable);
    VirtualReader failing(jpeg, length);
    failing.fail = true;
    EXPECT_EQ(MediaValidator::validate(failing, {0, length, CarvedType::jpeg}), Confidence::unreadable);

    // The source ends inside the find: a judgement on the cut bytes never lowers the carver's verdict.
    DataByteReader shortSource(test::truncated(jpeg, jpeg.size() / 2));
    // Only half the bytes are present. The carver's intact stands, while its unreadable rises to
    // partial.
    EXPECT_EQ(MediaValidator::validate(shortSource, {0, length, CarvedType::jpeg, Confidence::intact}), Confidence::intact);
    EXPECT_EQ(MediaValidator::validate(shortSource, {0, length, CarvedType::jpeg, Confidence::unreadable}),
        Confidence::partial);
}

TEST(MediaValidatorTest, LargePhotoIsReadInPiecesTheDeviceAccepts)
{
    // A 70 MiB find: a whole JPEG and then zeros, from a source that refuses reads over 64 MiB.
    Bytes jpeg = test::encodeJpeg(320, 240, 7);
    // 70 << 20 is 73,400,320 bytes, more than one read of kMaxReadLength covers. So the validator
    // needs two reads, none over the limit, that together cover every byte.
    std::int64_t length = 70 << 20;
    VirtualReader reader(jpeg, length);
    reader.maxLength = MediaValidator::kMaxReadLength;
    EXPECT_EQ(MediaValidator::validate(reader, {0, length, CarvedType::jpeg, Confidence::partial}), Confidence::intact);
    EXPECT_EQ(reader.reads, 2);
    EXPECT_LE(reader.largestRead, MediaValidator::kMaxReadLength);
    EXPECT_EQ(reader.bytesRead, length);
}

}

}  // namespace media_metadata_tests
