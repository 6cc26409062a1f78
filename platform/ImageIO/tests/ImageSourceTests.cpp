/*
 * Exercises ImageSource end to end, over pictures made by the test encoders and over camera files
 * read from the fixtures folder. Most tests encode a marked picture, open it with
 * ImageSource::create, and then check container(), status(), properties(), decode() or
 * thumbnail(), relying on status() being updated by each decode. Parameterised tables cover every
 * format, every EXIF orientation, each kind of cut or corrupted file and each fixture, while
 * single tests check the choice of embedded thumbnail, the EXIF block, pixel layouts, exact block
 * averaging, the pixel cap and random damage.
 */
#include "ImageIO/ContainerParts.hpp"
#include "ImageIO/ImageSource.hpp"

#include "TestImages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

namespace image_source_tests {

using namespace tarnwick;
using namespace tarnwick::testimages;

namespace {

// A view over the test's bytes, not a copy, so the Bytes must outlive every source made from the
// view.
std::span<const std::uint8_t> view(const Bytes& bytes)
{
    return {bytes.data(), bytes.size()};
}

/// R, G, B, A of a pixel of a decoded image, whatever its layout.
std::array<int, 4> pixelAt(const DecodedImage& image, int x, int y)
{
    // Rows are stepped by bytesPerRow, not by width * 4; premultiplied values are not undone,
    // which for the opaque pixels these checks sample makes no difference.
    const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.bytesPerRow + x * 4;
    if (image.layout == PixelLayout::bgraPremultiplied)
        return {p[2], p[1], p[0], p[3]};
    return {p[0], p[1], p[2], p[3]};
}

// Loose thresholds leave room for JPEG loss and for averaging at block edges; green is not looked
// at, so (230, 120, 40) still counts as red.
bool isRed(std::array<int, 4> p)
{
    return p[0] > 200 && p[2] < 60;
}

bool isBlue(std::array<int, 4> p)
{
    return p[2] > 200 && p[0] < 60;
}

// Goes through a PNG written to disk and the heif-enc command-line tool; when the tool fails,
// empty bytes come back, which the tests read as having no HEIF encoder.
Bytes heifOf(const Picture& picture)
{
    const std::string png = temporaryFolder() + "/source.png";
    const std::string heic = temporaryFolder() + "/image.heic";
    writeFile(png, encodePng(picture));
    if (!run("heif-enc -q 90 -o '" + heic + "' '" + png + "' >/dev/null 2>&1"))
        return {};
    Bytes bytes = readFile(heic);
    std::filesystem::remove(png);
    std::filesystem::remove(heic);
    return bytes;
}

struct FormatCase {
    const char* name;
    ImageContainer container;
    std::function<Bytes(const Picture&)> encode;
};

// Each case pairs an encoder with the container ImageSource must report for its output.
const FormatCase kFormats[] = {
    {"Jpeg", ImageContainer::jpeg, [](const Picture& p) { return encodeJpeg(p); }},
    {"ProgressiveJpeg", ImageContainer::jpeg, [](const Picture& p) { return encodeJpeg(p, 90, true); }},
    {"Png", ImageContainer::png, [](const Picture& p) { return encodePng(p); }},
    {"InterlacedPngWithAlpha", ImageContainer::png, [](const Picture& p) { return encodePng(p, true, true); }},
    {"Tiff", ImageContainer::tiff, [](const Picture& p) { return encodeTiff(p); }},
    {"Heif", ImageContainer::heif, heifOf},
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, ReadsPropertiesDecodesAndScalesDown)
{
    const FormatCase& c = GetParam();
    // The marked picture is expected to be red near its top-left and blue near its bottom-right,
    // as the pixel checks below show.
    const Bytes bytes = c.encode(markedPicture(96, 64));
    if (bytes.empty())
        GTEST_SKIP() << "no encoder for " << c.name;
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->container(), c.container);
    EXPECT_EQ(source->status(), ImageStatus::complete);
    ASSERT_EQ(source->imageCount(), 1u);
    auto properties = source->properties();
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->width, 96);
    EXPECT_EQ(properties->height, 64);
    // Index 1 is past the only image, so it must give nothing rather than repeat image 0.
    EXPECT_FALSE(source->properties(1));

    auto full = source->decode();
    ASSERT_TRUE(full);
    EXPECT_EQ(source->status(), ImageStatus::complete);
    EXPECT_EQ(full->width, 96);
    EXPECT_EQ(full->height, 64);
    EXPECT_EQ(full->bytesPerRow, 96 * 4);
    EXPECT_EQ(full->pixels.size(), std::size_t(96 * 64 * 4));
    EXPECT_TRUE(isRed(pixelAt(*full, 10, 10)));
    EXPECT_TRUE(isBlue(pixelAt(*full, 80, 50)));
    EXPECT_EQ(pixelAt(*full, 80, 50)[3], 255);

    ThumbnailOptions options;
    options.maxPixelSize = 24;
    // 96 × 64 with a limit of 24 is reduced by 4 on both axes, giving 24 × 16, so the aspect ratio
    // is kept exactly.
    auto thumbnail = source->thumbnail(options);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 24);
    EXPECT_EQ(thumbnail->height, 16);
    EXPECT_TRUE(isRed(pixelAt(*thumbnail, 2, 2)));
    EXPECT_TRUE(isBlue(pixelAt(*thumbnail, 21, 13)));

    // A limit above the image's size never enlarges it.
    options.maxPixelSize = 500;
    auto unscaled = source->thumbnail(options);
    ASSERT_TRUE(unscaled);
    EXPECT_EQ(unscaled->width, 96);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the stored top-left red block lands once each orientation has been applied, on a 64×32 picture.
struct OrientationCase {
    const char* name;
    int orientation;
    int width;
    int height;
    bool redAtTop;
    bool redAtLeft;
};

// Orientations 5 to 8 swap the axes, so the 64 × 32 stored picture comes out 32 × 64; the flags
// say which corner the red block ends in.
const OrientationCase kOrientations[] = {
    {"One", 1, 64, 32, true, true},     {"Two", 2, 64, 32, true, false},   {"Three", 3, 64, 32, false, false},
    {"Four", 4, 64, 32, false, true},   {"Five", 5, 32, 64, true, true},   {"Six", 6, 32, 64, true, false},
    {"Seven", 7, 32, 64, false, false}, {"Eight", 8, 32, 64, false, true},
};

class OrientationTest : public ::testing::TestWithParam<OrientationCase> {};

void expectUpright(const DecodedImage& image, const OrientationCase& c)
{
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    // Samples sit three pixels in from each edge: on a width of 64, right is 60 and left is 3,
    // clear of any edge blur.
    const int left = 3;
    const int right = image.width - 4;
    const int top = 3;
    const int bottom = image.height - 4;
    EXPECT_TRUE(isRed(pixelAt(image, c.redAtLeft ? left : right, c.redAtTop ? top : bottom)));
    EXPECT_TRUE(isBlue(pixelAt(image, c.redAtLeft ? right : left, c.redAtTop ? bottom : top)));
}

TEST_P(OrientationTest, JpegExifOrientationComesOutUpright)
{
    const OrientationCase& c = GetParam();
    const Bytes bytes = encodeJpeg(markedPicture(64, 32), 95, false, exifTiff(c.orientation));
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties()->orientation, c.orientation);
    EXPECT_EQ(source->properties()->width, 64);
    auto image = source->decode();
    ASSERT_TRUE(image);
    expectUpright(*image, c);
    // Passing false returns the stored pixels unturned, so every case keeps width 64 with red at
    // the top-left.
    auto stored = source->decode(false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 64);
    EXPECT_TRUE(isRed(pixelAt(*stored, 3, 3)));
}

TEST_P(OrientationTest, TiffOrientationTagComesOutUpright)
{
    const OrientationCase& c = GetParam();
    const Bytes bytes = encodeTiff(markedPicture(64, 32), c.orientation);
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->properties()->orientation, c.orientation);
    ThumbnailOptions options;
    // A limit equal to the longer edge leaves the size alone, so only the turn of the TIFF
    // thumbnail path is under test.
    options.maxPixelSize = 64;
    auto image = source->thumbnail(options);
    ASSERT_TRUE(image);
    expectUpright(*image, c);
}

INSTANTIATE_TEST_SUITE_P(Orientations, OrientationTest, ::testing::ValuesIn(kOrientations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageSourceTest, EmptyBytesMakeNoSourceAndUnknownBytesNoImage)
{
    // Empty bytes give no source at all, whereas any non-empty bytes give a source that reports
    // unknownType and no images.
    EXPECT_FALSE(ImageSource::create({}));
    const Bytes noise = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', 0, 1, 2, 3};
    auto source = ImageSource::create(view(noise));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->container(), ImageContainer::unknown);
    EXPECT_EQ(source->status(), ImageStatus::unknownType);
    EXPECT_EQ(source->imageCount(), 0u);
    EXPECT_FALSE(source->properties());
    EXPECT_FALSE(source->decode());
    EXPECT_EQ(source->status(), ImageStatus::unknownType);
}

// How each cut of a file reads: the status after a decode, and whether a picture still comes back.
struct CutCase {
    const char* name;
    std::function<Bytes()> make;
    ImageStatus status;
    bool image;
};

// When the pattern is absent, this returns the byte count, so cut() then keeps the whole file.
std::size_t offsetOf(const Bytes& bytes, std::initializer_list<std::uint8_t> pattern)
{
    auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

// A length past the end keeps every byte rather than growing the buffer.
Bytes cut(Bytes bytes, std::size_t length)
{
    bytes.resize(std::min(length, bytes.size()));
    return bytes;
}

Bytes bigJpeg()
{
    return encodeJpeg(markedPicture(256, 256));
}

Bytes bigPng()
{
    // Noise, so that the image data spans many of libpng's reads.
    Picture picture = markedPicture(256, 256);
    // A fixed seed keeps the noise, and so every cut offset derived from the file's size, the same
    // on each run.
    std::mt19937 random(7);
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4)
        picture.rgba[i + 1] = static_cast<std::uint8_t>(random());
    return encodePng(picture);
}

Bytes jpegWithBadHuffmanTable()
{
    Bytes bytes = bigJpeg();
    // Every code length count of the first DHT set to 255 overflows the table.
    const std::size_t dht = offsetOf(bytes, {0xFF, 0xC4});
    // Offset 5 skips the two marker bytes, the two length bytes and the class and id byte, landing
    // on the 16 code length counts.
    for (std::size_t i = dht + 5; i < dht + 5 + 16; ++i)
        bytes[i] = 0xFF;
    return bytes;
}

Bytes pngWithBadCrc()
{
    Bytes bytes = bigPng();
    // 29 is 8 signature bytes, then IHDR's 4-byte length, 4-byte type and 13 data bytes, where the
    // chunk's CRC begins.
    bytes[29] ^= 0xFF; // IHDR's CRC
    return bytes;
}

const CutCase kCuts[] = {
    {"JpegWhole", [] { return bigJpeg(); }, ImageStatus::complete, true},
    {"JpegCutInsideHeader", [] { return cut(bigJpeg(), 30); }, ImageStatus::readingHeader, false},
    {"JpegCutAfterFrameHeader",
     [] {
         Bytes b = bigJpeg();
         // Everything before the first DHT marker is kept, so the frame header reads but no tables
         // or scan data follow.
         return cut(b, offsetOf(b, {0xFF, 0xC4}));
     },
     ImageStatus::unexpectedEndOfFile, false},
    {"JpegCutInsideScan", [] { return cut(bigJpeg(), bigJpeg().size() / 2); }, ImageStatus::incomplete, true},
    {"JpegBadHuffmanTable", jpegWithBadHuffmanTable, ImageStatus::invalidData, false},
    {"PngWhole", [] { return bigPng(); }, ImageStatus::complete, true},
    {"PngCutInsideHeader", [] { return cut(bigPng(), 20); }, ImageStatus::readingHeader, false},
    {"PngCutBeforeImageData",
     [] {
         Bytes b = bigPng();
         // Keeps the IDAT type and its first six data bytes, too little to decode any row.
         return cut(b, offsetOf(b, {'I', 'D', 'A', 'T'}) + 10);
     },
     ImageStatus::unexpectedEndOfFile, false},
    {"PngCutInsideImageData", [] { return cut(bigPng(), bigPng().size() * 3 / 4); }, ImageStatus::incomplete, true},
    {"PngBadHeaderCrc", pngWithBadCrc, ImageStatus::invalidData, false},
    {"TiffCutInsideHeader", [] { return cut(encodeTiff(markedPicture(64, 64)), 12); }, ImageStatus::readingHeader, false},
    {"TiffCutInsideStrips",
     [] {
         // Strips come first and the IFD last; keep the IFD and lose the second half of the strips.
         Bytes b = encodeTiff(markedPicture(64, 64));
         Bytes damaged = b;
         // The file keeps its length and its 8-byte header, so the directory still opens while the
         // overwritten strip bytes decode as damaged rows.
         std::fill(damaged.begin() + 8, damaged.begin() + static_cast<std::ptrdiff_t>(b.size() / 2), 0xFF);
         return damaged;
     },
     ImageStatus::incomplete, true},
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, StatusTellsHowFarTheBytesGo)
{
    const CutCase& c = GetParam();
    const Bytes bytes = c.make();
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 64;
    // imageAlways makes the thumbnail come from the main picture, so the status judges the main
    // image data and not an embedded preview.
    options.source = ThumbnailSource::imageAlways;
    auto image = source->thumbnail(options);
    EXPECT_EQ(image.has_value(), c.image);
    EXPECT_EQ(source->status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutTest, ::testing::ValuesIn(kCuts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageSourceTest, JpegCutInsideScanKeepsItsTopRows)
{
    const Bytes whole = encodeJpeg(markedPicture(256, 256));
    const Bytes bytes = cut(whole, whole.size() / 2);
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    // Before a decode only the header has been read, and it is whole.
    EXPECT_EQ(source->status(), ImageStatus::complete);
    auto image = source->decode();
    ASSERT_TRUE(image);
    // The decode has reached the cut scan, so the status now reports the missing part while the
    // rows read before the cut are still returned.
    EXPECT_EQ(source->status(), ImageStatus::incomplete);
    EXPECT_TRUE(isRed(pixelAt(*image, 10, 10)));
}

TEST(ImageSourceTest, EmbeddedThumbnailIsUsedOnlyWhereAllowed)
{
    // The embedded thumbnail is solid green and the main picture is red and blue, so a sampled
    // pixel tells which one a thumbnail came from.
    const Bytes embedded = encodeJpeg(solidPicture(32, 24, 0, 255, 0));
    const Bytes bytes = encodeJpeg(markedPicture(320, 240), 90, false, exifTiff(1, embedded));
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 16;

    auto fromEmbedded = source->thumbnail(options);
    ASSERT_TRUE(fromEmbedded);
    // The 32 × 24 embedded picture reduced to a limit of 16 is 16 × 12, so (8, 6) is its centre.
    EXPECT_EQ(fromEmbedded->width, 16);
    EXPECT_GT(pixelAt(*fromEmbedded, 8, 6)[1], 200);

    // With imageAlways the same limit gives a 16-pixel-wide reduction of the 320 × 240 picture,
    // whose top-left is red.
    options.source = ThumbnailSource::imageAlways;
    auto fromImage = source->thumbnail(options);
    ASSERT_TRUE(fromImage);
    EXPECT_EQ(fromImage->width, 16);
    EXPECT_TRUE(isRed(pixelAt(*fromImage, 1, 1)));

    const Bytes plain = encodeJpeg(markedPicture(64, 48));
    auto withoutThumbnail = ImageSource::create(view(plain));
    // Without an embedded thumbnail, embeddedOnly gives nothing while embeddedElseImage falls back
    // to the picture.
    options.source = ThumbnailSource::embeddedOnly;
    EXPECT_FALSE(withoutThumbnail->thumbnail(options));
    options.source = ThumbnailSource::embeddedElseImage;
    EXPECT_TRUE(withoutThumbnail->thumbnail(options));
}

TEST(ImageSourceTest, ExposesExifAsTiffStructure)
{
    const Bytes exif = exifTiff(6);
    const Bytes jpeg = encodeJpeg(markedPicture(16, 16), 90, false, exif);
    auto source = ImageSource::create(view(jpeg));
    ASSERT_TRUE(source);
    // For a JPEG the returned block matches the EXIF TIFF structure that was embedded, byte for
    // byte.
    auto found = source->exifTiffBytes();
    ASSERT_EQ(found.size(), exif.size());
    EXPECT_TRUE(std::equal(found.begin(), found.end(), exif.begin()));

    const Bytes tiff = encodeTiff(markedPicture(16, 16));
    auto tiffSource = ImageSource::create(view(tiff));
    // A TIFF file is itself a TIFF structure, so the whole file comes back; a PNG here carries
    // none, so the block is empty.
    EXPECT_EQ(tiffSource->exifTiffBytes().size(), tiff.size());

    const Bytes png = encodePng(markedPicture(16, 16));
    EXPECT_TRUE(ImageSource::create(view(png))->exifTiffBytes().empty());
}

TEST(ImageSourceTest, LayoutsPremultiplyOrNot)
{
    // 200, 100, 50 at alpha 128 premultiply to about 100, 50 and 25, since each is scaled by 128 /
    // 255.
    const Bytes png = encodePng(solidPicture(8, 8, 200, 100, 50, 128), false, true);
    auto source = ImageSource::create(view(png));
    ASSERT_TRUE(source);
    auto premultiplied = source->decode(true, RawDecode::embeddedPreview, PixelLayout::bgraPremultiplied);
    ASSERT_TRUE(premultiplied);
    const std::uint8_t* p = premultiplied->pixels.data();
    EXPECT_NEAR(p[0], 25, 1); // blue first
    EXPECT_NEAR(p[1], 50, 1);
    EXPECT_NEAR(p[2], 100, 1);
    EXPECT_EQ(p[3], 128);
    // Straight values are recovered from premultiplied ones, so each is allowed to differ by 2
    // from what was written.
    auto straight = source->decode(true, RawDecode::embeddedPreview, PixelLayout::rgba);
    ASSERT_TRUE(straight);
    const std::uint8_t* q = straight->pixels.data();
    EXPECT_NEAR(q[0], 200, 2);
    EXPECT_NEAR(q[1], 100, 2);
    EXPECT_NEAR(q[2], 50, 2);
    EXPECT_EQ(q[3], 128);
}

/// The PNG with another pixel size in its header, and the header's CRC fixed so that only the size is wrong.
Bytes declaringSize(Bytes png, std::uint32_t width, std::uint32_t height)
{
    // Writes big-endian, as PNG stores its numbers: 256 becomes 00 00 01 00.
    auto putU32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = (value >> (24 - 8 * i)) & 0xFF;
    };
    // Width starts at 16 and height at 20: 8 signature bytes, then IHDR's 4-byte length and 4-byte
    // type.
    putU32(16, width);
    putU32(20, height);
    // The CRC covers bytes 12 to 28, IHDR's type and its 13 data bytes, and is stored inverted
    // right after them at 29.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= png[i];
        // Bitwise CRC-32 with the reflected polynomial that PNG uses; `0u - (crc & 1)` is all ones
        // when the low bit is set, and zero otherwise.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    putU32(29, ~crc);
    return png;
}

// A small thumbnail of a large PNG or TIFF is reduced while its rows stream by: whole pictures, interlaced
// PNGs through their first pass, keep their colours where they were.
const FormatCase kReducedFormats[] = {
    {"Png", ImageContainer::png, [](const Picture& p) { return encodePng(p); }},
    {"InterlacedPng", ImageContainer::png, [](const Picture& p) { return encodePng(p, true); }},
    {"Tiff", ImageContainer::tiff, [](const Picture& p) { return encodeTiff(p); }},
    {"TurnedTiff", ImageContainer::tiff, [](const Picture& p) { return encodeTiff(p, 3); }},
};

class ReducedDecodeTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReducedDecodeTest, LargePictureComesOutSmallWithItsColoursInPlace)
{
    const FormatCase& c = GetParam();
    // 2048 × 1024 with a limit of 64 reduces by 32, giving 64 × 32, a reduction large enough that
    // the rows are averaged as they stream by.
    const Bytes bytes = c.encode(markedPicture(2048, 1024));
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 64;
    options.source = ThumbnailSource::imageAlways;
    auto thumbnail = source->thumbnail(options);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(source->status(), ImageStatus::complete);
    EXPECT_EQ(thumbnail->width, 64);
    EXPECT_EQ(thumbnail->height, 32);
    // Orientation 3 turns the picture half round: the red quarter ends at the bottom right.
    const bool turned = std::string(c.name) == "TurnedTiff";
    // Four pixels from the corners: (4, 4) is top-left and (60, 28) bottom-right of the 64 × 32
    // result.
    EXPECT_TRUE(isRed(pixelAt(*thumbnail, turned ? 60 : 4, turned ? 28 : 4)));
    EXPECT_TRUE(isBlue(pixelAt(*thumbnail, turned ? 4 : 60, turned ? 4 : 28)));
}

INSTANTIATE_TEST_SUITE_P(Formats, ReducedDecodeTest, ::testing::ValuesIn(kReducedFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageSourceTest, ScreenSizedReductionAveragesEveryBlockExactly)
{
    // Large enough to be scaled in several bands at once, and a mild reduction, as a preview is to the screen:
    // every target pixel must be the rounded mean of the source block it covers, across every band's seam.
    Picture picture;
    picture.width = 2400;
    picture.height = 1800;
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            std::uint8_t* p = picture.rgba.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
            // Each channel follows a different pattern of x and y, wrapping modulo 256, so a block
            // averaged from the wrong rows or columns shows up in at least one channel.
            p[0] = static_cast<std::uint8_t>(x * 7 + y * 13);
            p[1] = static_cast<std::uint8_t>(x ^ y);
            p[2] = static_cast<std::uint8_t>(y * 31);
            p[3] = 255;
        }
    }
    const Bytes png = encodePng(picture);
    auto source = ImageSource::create(view(png));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 2000;
    options.source = ThumbnailSource::imageAlways;
    options.layout = PixelLayout::rgba;
    auto scaled = source->thumbnail(options);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->width, 2000);
    ASSERT_EQ(scaled->height, 1500);
    int wrong = 0;
    for (int y = 0; y < scaled->height; ++y) {
        // The ratio is 1.2 on both axes, so blocks are one or two pixels wide: x = 4 covers
        // columns 4 and 5 (4.8 → 4, 6.0 → 6), while x = 0 covers column 0 alone.
        const int y0 = y * picture.height / scaled->height;
        const int y1 = (y + 1) * picture.height / scaled->height;
        for (int x = 0; x < scaled->width; ++x) {
            const int x0 = x * picture.width / scaled->width;
            const int x1 = (x + 1) * picture.width / scaled->width;
            const int area = (x1 - x0) * (y1 - y0);
            const std::uint8_t* out = scaled->pixels.data() + static_cast<std::size_t>(y) * scaled->bytesPerRow + x * 4;
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        sum += picture.rgba[(static_cast<std::size_t>(sy) * picture.width + sx) * 4 + c];
                // The expected value is the mean rounded half up; only the first five mismatches
                // are reported, while every one is counted.
                if (out[c] != (sum + area / 2) / area && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << int(out[c]) << " is not the mean "
                                  << (sum + area / 2) / area;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ImageSourceTest, TinyPngClaimingHugeSizeGivesAPartialSmallPicture)
{
    // 10000 × 10000 declared over a few kilobytes of rows: judged from what is there, at thumbnail size.
    const Bytes png = declaringSize(encodePng(markedPicture(256, 256)), 10000, 10000);
    // A tiny PNG claiming a huge size must still open; the thumbnail call may give nothing, but
    // whatever it returns must fit the limit.
    auto source = ImageSource::create(view(png));
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 256;
    options.source = ThumbnailSource::imageAlways;
    auto thumbnail = source->thumbnail(options);
    // The declared rows are far more than the data holds, so the status can never be complete.
    EXPECT_NE(source->status(), ImageStatus::complete);
    if (thumbnail) {
        EXPECT_LE(std::max(thumbnail->width, thumbnail->height), 256);
    }
}

TEST(ImageSourceTest, SizesOverThePixelCapAreRefusedWithoutDecoding)
{
    // A 40000 × 40000 PNG header followed by nothing: 1.6 gigapixels must not be allocated.
    const Bytes png = declaringSize(encodePng(markedPicture(8, 8)), 40000, 40000);
    auto source = ImageSource::create(view(png));
    ASSERT_TRUE(source);
    // The header alone is read for properties, so the declared width still comes back even though
    // decoding is refused.
    EXPECT_EQ(source->properties()->width, 40000);
    EXPECT_FALSE(source->decode());
    EXPECT_EQ(source->status(), ImageStatus::invalidData);

    // The same for a JPEG frame header of 60000 × 60000 decoded at full size.
    Bytes jpeg = encodeJpeg(markedPicture(8, 8));
    const std::size_t sof = offsetOf(jpeg, {0xFF, 0xC0});
    // The frame header holds the marker and length (2 bytes each), then one precision byte; height
    // and width follow big-endian, and 0xEA60 is 60000.
    jpeg[sof + 5] = 0xEA;
    jpeg[sof + 6] = 0x60;
    jpeg[sof + 7] = 0xEA;
    jpeg[sof + 8] = 0x60;
    auto big = ImageSource::create(view(jpeg));
    ASSERT_TRUE(big);
    EXPECT_FALSE(big->decode());
    EXPECT_EQ(big->status(), ImageStatus::invalidData);
}

// Random damage to valid files of each format must never crash, hang or leak (run under ASan).
TEST(ImageSourceTest, SurvivesRandomDamage)
{
    const Picture picture = markedPicture(48, 40);
    const std::vector<Bytes> originals = {encodeJpeg(picture), encodeJpeg(picture, 80, true, exifTiff(6, encodeJpeg(picture))),
                                          encodePng(picture, true, true), encodeTiff(picture), heifOf(picture)};
    // A fixed seed makes each damaged file reproducible when a round fails.
    std::mt19937 random(20240611);
    for (const Bytes& original : originals) {
        if (original.empty())
            continue;
        for (int round = 0; round < 60; ++round) {
            Bytes damaged = original;
            // Between 1 and 8 bytes are overwritten with random values; every third round also
            // truncates the file to a random length of at least 1.
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            if (round % 3 == 0)
                damaged.resize(1 + random() % damaged.size());
            auto source = ImageSource::create(view(damaged));
            ASSERT_TRUE(source);
            ThumbnailOptions options;
            options.maxPixelSize = 32;
            if (auto image = source->thumbnail(options)) {
                EXPECT_LE(std::max(image->width, image->height), 32);
                // The buffer must hold exactly one stride per row, with no short or extra bytes.
                EXPECT_EQ(image->pixels.size(), std::size_t(image->bytesPerRow) * image->height);
            }
        }
    }
}

// Real camera files: every one opens, says its pixel size, and gives a small upright thumbnail; cut copies
// of each at several points decode without a crash.
struct FixtureCase {
    const char* name;
    const char* file;
    ImageContainer container;
    int width; // 0: not checked (stripped files whose data was cut out)
    int height;
    // Whether the whole file must give a thumbnail; cut copies are never required to give one.
    bool thumbnail;
};

const FixtureCase kFixtures[] = {
    {"NikonJpeg", "mei_Nikon_D90.jpg", ImageContainer::jpeg, 4288, 2848, true},
    {"SamsungJpegWithoutEnd", "exiv2_exiv2-bug2565.jpg", ImageContainer::jpeg, 4032, 3024, true},
    {"BrokenJpeg", "nomexif_broken.jpg", ImageContainer::jpeg, 2048, 1152, true},
    {"Png", "exiv2_ReaganSmallPng.png", ImageContainer::png, 200, 130, true},
    {"Tiff", "exiv2_Reagan.tiff", ImageContainer::tiff, 200, 130, true},
    {"PhaseOneTiff", "mei_Issue_16.tif", ImageContainer::tiff, 0, 0, true},
    {"IphoneHeic", "exiv2_IMG_3578.heic", ImageContainer::heif, 4032, 3024, true},
    {"CanonHeif", "exiv2_Canon.HIF", ImageContainer::heif, 0, 0, true},
    {"CanonCr2", "rawtran_IMG_5952.CR2", ImageContainer::raw, 3504, 2336, true},
    {"IphoneDng", "exiv2_IMG_1361.dng", ImageContainer::raw, 0, 0, false},
    {"StrippedCr3", "exiftool_CanonRaw.cr3", ImageContainer::raw, 0, 0, false},
    {"Cr3OfACameraLibRawDoesNotKnow", "nomexif_canon-r6.cr3", ImageContainer::raw, 0, 0, true},
    {"PrunedCr3", "exiv2_Canon-R6-pruned.CR3", ImageContainer::raw, 0, 0, true},
    {"StrippedRaf", "exiftool_FujiFilm.raf", ImageContainer::raw, 0, 0, true},
    {"StrippedNef", "exiftool_Nikon.nef", ImageContainer::raw, 0, 0, false},
    {"StrippedRw2", "exiftool_Panasonic.rw2", ImageContainer::raw, 0, 0, false},
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override
    {
        // The folder comes from a build-time macro; a missing fixture skips the case rather than
        // failing it.
        const std::string path = std::string(TARNWICK_FIXTURES_DIR) + "/media/" + GetParam().file;
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << "fixture absent: " << path;
        bytes = readFile(path);
    }

    Bytes bytes;
};

TEST_P(FixtureTest, OpensAndSurvivesCutCopies)
{
    const FixtureCase& c = GetParam();
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->container(), c.container);
    if (c.width > 0) {
        auto properties = source->properties();
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->width, c.width);
        EXPECT_EQ(properties->height, c.height);
    }
    ThumbnailOptions options;
    options.maxPixelSize = 256;
    auto thumbnail = source->thumbnail(options);
    if (c.thumbnail) {
        ASSERT_TRUE(thumbnail);
        EXPECT_LE(std::max(thumbnail->width, thumbnail->height), 256);
    }

    // Cut lengths are kept at 1 or more, since empty bytes would give no source at all: 0.1 % of
    // 500 bytes rounds down to 0 and is raised to 1.
    for (double fraction : {0.001, 0.05, 0.3, 0.6, 0.97}) {
        const Bytes piece = cut(bytes, std::max<std::size_t>(1, static_cast<std::size_t>(bytes.size() * fraction)));
        auto partial = ImageSource::create(view(piece));
        ASSERT_TRUE(partial);
        options.source = ThumbnailSource::imageAlways;
        if (auto image = partial->thumbnail(options)) {
            EXPECT_LE(std::max(image->width, image->height), 256);
            // A picture from a cut copy means its type was recognised, so unknownType would
            // contradict it.
            EXPECT_NE(partial->status(), ImageStatus::unknownType);
        }
    }
}

// The walks run alone (where no library may see the bytes) must find what ImageSource hands over after them.
TEST_P(FixtureTest, WalksAloneFindTheContainerAndExifBlock)
{
    const FixtureCase& c = GetParam();
    // findContainerParts walks the bytes on its own, and its findings are compared with what
    // ImageSource reports for the same bytes.
    const ContainerParts parts = findContainerParts(view(bytes));
    EXPECT_EQ(parts.container, c.container);
    auto source = ImageSource::create(view(bytes));
    ASSERT_TRUE(source);
    const auto exif = source->exifTiffBytes();
    // libheif copies a HEIF's Exif item out; the walks leave it to libheif.
    if (c.container == ImageContainer::heif)
        return;
    if (!exif.empty()) {
        // Equal pointers, not only equal contents: both must point at the same EXIF bytes inside
        // the original file.
        EXPECT_EQ(parts.exif.data(), exif.data());
        EXPECT_EQ(parts.exif.size(), exif.size());
    }
    if (auto properties = source->properties(); properties && !exif.empty()) {
        // Checked only when the file has both properties and an EXIF block, so the walk's
        // orientation comes from the same block that ImageSource reads.
        EXPECT_EQ(parts.orientation, properties->orientation);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

}  // namespace image_source_tests
