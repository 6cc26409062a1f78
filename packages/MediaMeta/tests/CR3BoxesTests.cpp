/*
 * Builds small CR3 files in memory and checks how CR3Boxes reads them. details merges the CMT1 and
 * CMT2 TIFF blocks from the Canon uuid box inside moov. thumbnail takes the JPEG from THMB there,
 * or else from PRVW in the preview uuid box. The helpers return bytes that cr3 nests into ftyp,
 * moov, an optional preview box and mdat. Many tests cut a file at every length to show that an
 * unfinished prefix answers needsMoreBytes, never notFound.
 */
#include "MediaMeta/CR3Boxes.hpp"

#include "MediaMeta/FastExifDate.hpp"
#include "TiffBuilder.hpp"

#include <gtest/gtest.h>

namespace cr3_boxes_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

using Kind = PrefixScan::Kind;

const Bytes kCanonUuid = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0, 0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
const Bytes kPreviewUuid = {0xEA, 0xF4, 0x2B, 0x5E, 0x1C, 0x98, 0x4B, 0x88, 0xB9, 0xFB, 0xB7, 0xDC, 0x40, 0x6E, 0x4D, 0x16};

// The brand sits at byte 8, after the box's size and type, so the first test overwrites file[8] to
// change it. The whole ftyp box is 8 + 4 + 12 = 24 bytes.
Bytes ftyp(const std::string& brand = "crx ")
{
    Bytes payload(brand.begin(), brand.end());
    payload.insert(payload.end(), {0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'});
    return box("ftyp", payload);
}

// THMB and PRVW data: a few header fields with the JPEG's size at `sizeAt`, then the JPEG.
Bytes previewPayload(const Bytes& jpeg, std::size_t sizeAt, std::optional<std::uint32_t> declared = std::nullopt)
{
    // The JPEG starts at sizeAt + 8. With sizeAt 8, the size goes big-endian into bytes 8 to 11
    // and the JPEG begins at byte 16. A declared size that differs from the JPEG's real length
    // drives the wrong-size cases.
    Bytes payload(sizeAt + 8, 0);
    std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(jpeg.size()));
    for (int i = 0; i < 4; ++i)
        payload[sizeAt + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    payload.insert(payload.end(), jpeg.begin(), jpeg.end());
    return payload;
}

// Wraps the given IFD0 and EXIF entries in a TIFF block, the content of a CMT box.
Bytes cmt(std::vector<TiffEntry> ifd0, std::vector<TiffEntry> exif = {})
{
    TiffLayout tiffLayout;
    tiffLayout.ifd0 = std::move(ifd0);
    tiffLayout.exif = std::move(exif);
    return buildTiff(tiffLayout);
}

// Aggregate order is thmb, prvw, mdatBeforePreview, which the brace-initialised calls below depend
// on.
struct Cr3Parts {
    std::optional<Bytes> thmb = std::nullopt;
    std::optional<Bytes> prvw = std::nullopt;
    bool mdatBeforePreview = false;
};

const Bytes kCmt1 = cmt({asciiEntry(271, "Canon"), asciiEntry(272, "Canon EOS R5"), asciiEntry(306, "2021:01:01 00:00:00")});

// CMT2 carries a make, an original date and a 1/125 exposure. The first test expects these to win
// over, or join, CMT1's values.
Bytes cr3(const Cr3Parts& parts)
{
    TiffLayout exif;
    exif.ifd0 = {asciiEntry(271, "CanonFromCmt2"), asciiEntry(36867, "2021:06:12 14:30:55"), rationalEntry(33434, 1, 125)};
    Bytes canonPayload = concat({box("CMT1", kCmt1), box("CMT2", buildTiff(exif))});
    if (parts.thmb)
        canonPayload = concat({canonPayload, box("THMB", *parts.thmb)});
    Bytes moov = box("moov", concat({box("mvhd", Bytes(100, 0)), uuidBox(kCanonUuid, canonPayload), box("trak", Bytes(40, 0))}));
    Bytes preview;
    if (parts.prvw)
        preview = uuidBox(kPreviewUuid, concat({Bytes(8, 0), box("PRVW", *parts.prvw)}));
    Bytes mdat = box("mdat", Bytes(64, 0x55));
    if (parts.mdatBeforePreview)
        return concat({ftyp(), moov, mdat, preview});
    return concat({ftyp(), moov, preview, mdat});
}

TEST(CR3BoxesTest, DetailsMergeCmt2OverCmt1)
{
    // The model comes from CMT1. The make and date come from CMT2, whose tag 271 replaces CMT1's
    // "Canon". 1/125 reads as 0.008.
    Bytes file = cr3({});
    ExifDetails details = CR3Boxes::details(file);
    EXPECT_EQ(details.cameraModel, "Canon EOS R5");
    EXPECT_EQ(details.cameraMake, "CanonFromCmt2");
    EXPECT_EQ(details.captureDate, FastExifDate::parse("2021:06:12 14:30:55"));
    EXPECT_DOUBLE_EQ(details.exposureTime.value_or(0), 0.008);

    Bytes heic = file;
    // Changing the first brand byte is enough for details to reject the file. The 20-byte prefix
    // below stops inside the 24-byte ftyp box.
    heic[8] = 'h';
    EXPECT_TRUE(CR3Boxes::details(heic).isEmpty());
    // A prefix that ends inside the first top-level box holds nothing yet.
    EXPECT_TRUE(CR3Boxes::details(ByteSpan(file.data(), 20)).isEmpty());
}

TEST(CR3BoxesTest, ThumbnailFromThmbElsePrvw)
{
    Bytes thumb = fakeJpeg(50);
    Bytes big = fakeJpeg(300);
    // With both boxes present, THMB wins even though PRVW holds the larger JPEG.
    PrefixScan fromThmb = CR3Boxes::thumbnail(cr3({previewPayload(thumb, 8), previewPayload(big, 12), false}));
    ASSERT_EQ(fromThmb.kind(), Kind::found);
    EXPECT_EQ(*fromThmb.data(), thumb);

    PrefixScan fromPrvw = CR3Boxes::thumbnail(cr3({std::nullopt, previewPayload(big, 12)}));
    ASSERT_EQ(fromPrvw.kind(), Kind::found);
    EXPECT_EQ(*fromPrvw.data(), big);

    // With mdat ahead of the preview uuid box, PRVW is never reached, so the answer is notFound
    // rather than needsMoreBytes.
    Cr3Parts behindMdat{std::nullopt, previewPayload(big, 12), true};
    EXPECT_EQ(CR3Boxes::thumbnail(cr3(behindMdat)).kind(), Kind::notFound);
    EXPECT_EQ(CR3Boxes::thumbnail(cr3({})).kind(), Kind::notFound);
}

TEST(CR3BoxesTest, ThumbnailNeedsMoreBytesUntilItIsWhole)
{
    for (bool viaPreview : {false, true}) {
        Bytes jpeg = fakeJpeg(80);
        Bytes file = viaPreview ? cr3({std::nullopt, previewPayload(jpeg, 12)}) : cr3({previewPayload(jpeg, 8)});
        bool seenFound = false;
        // Length runs from 0 to the whole file inclusive. Once found appears it must stay found
        // with the same bytes, for both the THMB and the PRVW route.
        for (std::size_t length = 0; length <= file.size(); ++length) {
            PrefixScan scan = CR3Boxes::thumbnail(ByteSpan(file.data(), length));
            ASSERT_NE(scan.kind(), Kind::notFound) << viaPreview << " " << length;
            if (scan.kind() == Kind::found) {
                EXPECT_EQ(*scan.data(), jpeg);
                seenFound = true;
            } else {
                ASSERT_FALSE(seenFound) << length;
            }
        }
        EXPECT_TRUE(seenFound);
    }
}

struct ThmbCase {
    const char* name;
    Bytes thmb;
    Kind kind;
    std::size_t length; // of the preview when found
};

Bytes thmbWithoutJpeg()
{
    return Bytes(80, 0x11);
}

const Bytes kThumb = fakeJpeg(40);

// The preview of kThumb is 44 bytes. A declared size of zero, or below four, reads to the end of
// the THMB box, so three trailing bytes give 47. A size of 1000 is cut back to 44. The JPEG start
// must lie in the first 64 payload bytes, which a start at 70 misses.
const ThmbCase kThmbCases[] = {
    {"DeclaredSize", previewPayload(kThumb, 8), Kind::found, 44},
    {"SizeZeroRunsToBoxEnd", concat({previewPayload(kThumb, 8, 0), {1, 2, 3}}), Kind::found, 47},
    {"SizeBeyondBoxIsCut", previewPayload(kThumb, 8, 1000), Kind::found, 44},
    {"SizeBelowFourRunsToBoxEnd", previewPayload(kThumb, 8, 3), Kind::found, 44},
    {"NoJpegInFirst64Bytes", thmbWithoutJpeg(), Kind::notFound, 0},
    {"JpegStartPast64Bytes", concat({Bytes(70, 0), kThumb}), Kind::notFound, 0},
    {"EmptyThmb", {}, Kind::notFound, 0},
    {"TooShortJpeg", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xD8, 0xFF}, Kind::notFound, 0},
};

class CR3ThmbTest : public ::testing::TestWithParam<ThmbCase> {};

TEST_P(CR3ThmbTest, ReadsThePreview)
{
    const ThmbCase& c = GetParam();
    PrefixScan scan = CR3Boxes::thumbnail(cr3({c.thmb}));
    ASSERT_EQ(scan.kind(), c.kind);
    if (c.kind == Kind::found) {
        EXPECT_EQ(scan.data()->size(), c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(Thumbnails, CR3ThmbTest, ::testing::ValuesIn(kThmbCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CR3BoxesTest, JpegSearchCutByThePrefixNeedsMoreBytes)
{
    Bytes file = cr3({thmbWithoutJpeg()});
    // Cut 10 bytes into the THMB data: FF D8 might still come.
    std::size_t thmbData = 0;
    // With no break the last match wins. thmbData stays 0 only if no THMB exists, which the assert
    // rules out.
    for (std::size_t i = 0; i + 4 <= file.size(); ++i)
        if (file[i] == 'T' && file[i + 1] == 'H' && file[i + 2] == 'M' && file[i + 3] == 'B')
            thmbData = i + 4;
    ASSERT_NE(thmbData, 0u);
    EXPECT_EQ(CR3Boxes::thumbnail(ByteSpan(file.data(), thmbData + 10)).kind(), Kind::needsMoreBytes);
}

struct PrefixCase {
    const char* name;
    Bytes prefix;
    Kind kind;
};

Bytes withSize(Bytes file, std::size_t at, std::uint32_t size)
{
    for (int i = 0; i < 4; ++i)
        file[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    return file;
}

// A 32-bit size of 1 means the real size follows as 64 bits after the type. The box is then padded
// to 64 bytes.
Bytes largeSizeBox(std::uint64_t size)
{
    Bytes out;
    appendU32BE(out, 1);
    out.insert(out.end(), {'f', 'r', 'e', 'e'});
    appendU64BE(out, size);
    out.resize(64, 0);
    return out;
}

// 32-bit sizes of 5 or 0 and 64-bit sizes of 8 or 2^48 answer notFound. A valid size that runs
// past the prefix answers needsMoreBytes, and so does a header cut before its 64-bit size is
// complete.
const PrefixCase kPrefixCases[] = {
    {"TenBytesWithFtyp", {0, 0, 0, 20, 'f', 't', 'y', 'p', 'c', 'r'}, Kind::needsMoreBytes},
    {"HeicBrand", {0, 0, 0, 20, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'}, Kind::notFound},
    {"Garbage", Bytes(64, 0xAB), Kind::notFound},
    {"FtypOnlyPrefix", ftyp(), Kind::needsMoreBytes},
    {"SizeFive", concat({ftyp(), withSize(box("free", Bytes(8, 0)), 0, 5)}), Kind::notFound},
    {"LargeSizeEight", concat({ftyp(), largeSizeBox(8)}), Kind::notFound},
    {"LargeSizeBeyond2To48", concat({ftyp(), largeSizeBox(std::uint64_t(1) << 48)}), Kind::notFound},
    {"LargeSizeValidThenCut", concat({ftyp(), largeSizeBox(1000)}), Kind::needsMoreBytes},
    {"SizeZeroTopLevel", concat({ftyp(), withSize(box("free", Bytes(8, 0)), 0, 0)}), Kind::notFound},
    {"LargeSizeCut", concat({ftyp(), {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0}}), Kind::needsMoreBytes},
};

class CR3PrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(CR3PrefixTest, Classifies)
{
    const PrefixCase& c = GetParam();
    EXPECT_EQ(CR3Boxes::thumbnail(c.prefix).kind(), c.kind);
    EXPECT_TRUE(CR3Boxes::details(c.prefix).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Prefixes, CR3PrefixTest, ::testing::ValuesIn(kPrefixCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CR3BoxesTest, CanonUuidCutBeforeItsIdentifierNeedsMoreBytes)
{
    Bytes file = cr3({previewPayload(fakeJpeg(10), 8)});
    std::size_t uuidAt = 0;
    // Stops at the first "uuid", the Canon box inside moov, and points at its 16-byte identifier.
    // Cut 8 bytes in, the box cannot yet be told apart, so the answer is needsMoreBytes.
    for (std::size_t i = 0; i + 4 <= file.size(); ++i)
        if (file[i] == 'u' && file[i + 1] == 'u' && file[i + 2] == 'i' && file[i + 3] == 'd') {
            uuidAt = i + 4;
            break;
        }
    ASSERT_NE(uuidAt, 0u);
    EXPECT_EQ(CR3Boxes::thumbnail(ByteSpan(file.data(), uuidAt + 8)).kind(), Kind::needsMoreBytes);
}

}

}  // namespace cr3_boxes_tests
