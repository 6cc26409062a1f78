#include "CarveKit/ContentHash.hpp"
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/RecoveryScorer.hpp"
#include "CarveKit/Scanner.hpp"

#include "TestSupport/FixtureCard.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/HostileRegions.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TiffBuilder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace scan_through_finds_tests {

using namespace tarnwick;
using namespace std::literals;

namespace {

// What the carvers make at `offset` on their own, with no memory of earlier probes.
std::optional<CarvedCandidate> freshCarve(const CarverList& carvers, ByteReader& reader, std::int64_t offset)
{
    Bytes header = reader.read(offset, 16);
    for (const auto& carver : carvers) {
        if (!carver->matches(header))
            continue;
        if (auto find = carver->carve(reader, offset))
            return find;
    }
    return std::nullopt;
}

std::vector<CarvedCandidate> scanAll(ByteReader& reader, ScanConfig config = ScanConfig::defaultConfig())
{
    Scanner scanner(DefaultCarvers::make(), config);
    return scanner.scan(reader, nullptr, nullptr, nullptr, [] { return false; });
}

std::int64_t claimedBytes(const std::vector<CarvedCandidate>& finds)
{
    std::int64_t bytes = 0;
    for (const CarvedCandidate& find : finds)
        bytes += find.length;
    return bytes;
}

// A scan's find is what a fresh carve makes there, except that a partial one may end early, where the
// next file begins.
void expectFreshCarves(const std::vector<CarvedCandidate>& finds, ByteReader& reader, const std::string& what)
{
    CarverList carvers = DefaultCarvers::make();
    for (const CarvedCandidate& find : finds) {
        auto fresh = freshCarve(carvers, reader, find.offset);
        ASSERT_TRUE(fresh) << what << " at " << find.offset;
        EXPECT_EQ(find.type, fresh->type) << what << " at " << find.offset;
        EXPECT_EQ(find.confidence, fresh->confidence) << what << " at " << find.offset;
        if (find.confidence == Confidence::intact)
            EXPECT_EQ(find.length, fresh->length) << what << " at " << find.offset;
        else
            EXPECT_LE(find.length, fresh->length) << what << " at " << find.offset;
    }
}

using CardBuilder = std::optional<test::FixtureCard> (*)();

struct CardCase {
    const char* name;
    CardBuilder build;
};

// The fixture card: files inside a stripped raw file's claimed length, a fragmented movie, a CR2 with its
// thumbnail, a raw file with its embedded preview, a multi-picture JPEG. Twenty interrupted recordings,
// each claiming the rest of the card. A hundred DNGs, each claiming 29 MB.
const CardCase kCards[] = {
    {"FixtureCard", test::buildFixtureCard},
    {"InterruptedRecordings", test::buildInterruptedRecordingsCard},
    {"CutRawFiles", test::buildCutRawCard},
};

class CardScanTest : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardScanTest, EveryFileOnceAndNothingElse)
{
    auto card = GetParam().build();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    auto reader = card->image.reader();
    RecoveryScorer scorer(RecoveryScorer::defaultCarvers(), ScanConfig::defaultConfig());
    RecoveryReport report = scorer.scoreFiles(*reader, card->expectedFiles, nullptr, [] { return false; });

    EXPECT_EQ(report.matchedCount, static_cast<std::ptrdiff_t>(card->expectedHashes.size()));
    EXPECT_EQ(report.candidateCount, static_cast<std::ptrdiff_t>(card->expectedFiles.size()));
    for (const CarvedCandidate& find : report.unmatchedCandidates)
        ADD_FAILURE() << "a find of no file: " << rawValue(find.type) << " at " << find.offset;
    for (const ExpectedFile& file : report.filesWithoutFind)
        ADD_FAILURE() << "no find at " << file.offset.value_or(-1);
    EXPECT_LE(claimedBytes(report.candidates), 2 * reader->size());
    expectFreshCarves(report.candidates, *reader, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardScanTest, ::testing::ValuesIn(kCards),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordingsCardScanTest, AChanceJpegHeaderInARecordingDoesNotCutIt)
{
    auto card = test::buildInterruptedRecordingsCard();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    // Video data holds any byte sequence; here a start of image and one marker segment, then nothing more.
    const std::int64_t chance = 3 * 32'768 + 4096;
    const std::uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0x12};
    card->image.place(chance, header);
    std::vector<ExpectedFile> files = card->expectedFiles;
    files[3].sha256 = ContentHash::sha256Hex(ByteSpan(card->image.bytes()).subspan(3 * 32'768, 32'768));
    auto reader = card->image.reader();
    RecoveryScorer scorer(RecoveryScorer::defaultCarvers(), ScanConfig::defaultConfig());
    RecoveryReport report = scorer.scoreFiles(*reader, files, nullptr, [] { return false; });

    EXPECT_EQ(report.matchedCount, 20);
    ASSERT_EQ(report.unmatchedCandidates.size(), 1u);
    EXPECT_EQ(report.unmatchedCandidates[0].offset, chance);
    EXPECT_EQ(report.unmatchedCandidates[0].type, CarvedType::jpeg);
}

TEST(FixtureCardScanTest, AClaimedLengthKeepsItsFilesAndARawFileItsClaim)
{
    auto card = test::buildFixtureCard();
    if (!card)
        GTEST_SKIP() << "the shared samples are absent";
    auto reader = card->image.reader();
    std::vector<CarvedCandidate> finds = scanAll(*reader);
    ASSERT_FALSE(finds.empty());
    // The RW2 claims far more than its file had and fits on the card, so it is kept whole as a find of its
    // own, and the files inside that claim come back too.
    EXPECT_EQ(finds[0].offset, 0);
    EXPECT_EQ(finds[0].type, CarvedType::rw2);
    EXPECT_GT(finds[0].length, 20'000'000);
    EXPECT_GT(finds.size(), 15u);
}

// Each sample alone, probed at every byte: the pieces its structure places (Exif structures and thumbnails
// in marker segments, later pictures of an index, a CR3's metadata, thumbnail and preview, an image file's
// Exif item, a raw file's preview and maker notes) are not finds of their own.
class SamplePiecesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SamplePiecesTest, OneFindPerFile)
{
    auto bytes = test::readMediaFixture(GetParam());
    if (!bytes)
        GTEST_SKIP() << "the shared samples are absent";
    DataByteReader reader(*bytes);
    std::vector<CarvedCandidate> finds = scanAll(reader, ScanConfig(65'536, 1));
    ASSERT_EQ(finds.size(), 1u) << finds[1].offset;
    EXPECT_EQ(finds[0].offset, 0);
}

INSTANTIATE_TEST_SUITE_P(Samples, SamplePiecesTest,
    ::testing::Values("mei_Nikon_D90.jpg", "mei_Olympus_S760.jpg", "nomexif_broken.jpg", "exiv2_Canon-R6-pruned.CR3",
                      "nomexif_canon-r6.cr3", "exiftool_Panasonic.rw2", "rawtran_IMG_5952.CR2", "exiv2_IMG_3578.heic",
                      "mei_IMG_2927.HEIC", "exiv2_Canon.HIF"),
    [](const auto& info) {
        std::string name = info.param;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

// A container whose coded data a JPEG and a PNG overwrote, a quarter of the way in, with its tail after them:
// a deleted file's clusters reused by other files. `claimed` extends a sample whose boxes claim more than it
// holds with zeros, so that the container lies on the card whole.
struct OverwrittenContainer {
    const char* sample;
    CarvedType type;
    std::int64_t claimed;
};

class OverwrittenContainerTest : public ::testing::TestWithParam<OverwrittenContainer> {};

TEST_P(OverwrittenContainerTest, TheFilesInItsCodedDataAreFoundWhole)
{
    const OverwrittenContainer& row = GetParam();
    auto container = test::readMediaFixture(row.sample);
    auto jpeg = test::readMediaFixture("exiftool_Canon1DmkIII.jpg");
    auto png = test::readMediaFixture("exiv2_ReaganSmallPng.png");
    if (!container || !jpeg || !png)
        GTEST_SKIP() << "the shared samples are absent";
    const std::int64_t alignment = ScanConfig::defaultConfig().alignment;
    const std::int64_t start = 4 * alignment;
    const std::int64_t length = std::max<std::int64_t>(row.claimed, static_cast<std::int64_t>(container->size()));
    test::DiskImageBuilder image(start + length + 65'536);
    image.place(start, *container);
    // What the container makes on its own, as it lay before other files reused its clusters.
    auto whole = freshCarve(DefaultCarvers::make(), *image.reader(), start);
    ASSERT_TRUE(whole);
    auto aligned = [&](std::int64_t at) { return (at + alignment - 1) / alignment * alignment; };
    const std::int64_t jpegAt = image.place(aligned(start + length / 4), *jpeg);
    const std::int64_t pngAt = image.place(aligned(jpegAt + static_cast<std::int64_t>(jpeg->size())), *png);
    ASSERT_LT(pngAt + static_cast<std::int64_t>(png->size()), start + length);

    auto reader = image.reader();
    std::vector<CarvedCandidate> finds = scanAll(*reader);
    auto findAt = [&](std::int64_t offset) -> const CarvedCandidate* {
        auto it = std::find_if(finds.begin(), finds.end(), [&](const CarvedCandidate& find) { return find.offset == offset; });
        return it == finds.end() ? nullptr : &*it;
    };
    const CarvedCandidate* outer = findAt(start);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->type, row.type);
    EXPECT_EQ(outer->length, whole->length);
    const struct {
        std::int64_t offset;
        CarvedType type;
        std::size_t size;
    } inner[] = {{jpegAt, CarvedType::jpeg, jpeg->size()}, {pngAt, CarvedType::png, png->size()}};
    for (const auto& file : inner) {
        const CarvedCandidate* find = findAt(file.offset);
        ASSERT_TRUE(find) << rawValue(file.type) << " at " << file.offset;
        EXPECT_EQ(find->type, file.type);
        EXPECT_EQ(find->length, static_cast<std::int64_t>(file.size));
        EXPECT_EQ(find->confidence, Confidence::intact);
    }
    // Nothing else of the container, its previews and thumbnails least of all, is a find.
    EXPECT_EQ(finds.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Containers, OverwrittenContainerTest,
    ::testing::Values(OverwrittenContainer{"exiv2_IMG_3578.heic", CarvedType::heic, 0},
                      OverwrittenContainer{"mei_IMG_2927.HEIC", CarvedType::heic, 0},
                      OverwrittenContainer{"exiv2_Canon.HIF", CarvedType::heic, 0},
                      OverwrittenContainer{"mei_Issue_515__java_.mp4", CarvedType::mp4, 0},
                      // Its media data box runs far past the sample's bytes, over the raw picture.
                      OverwrittenContainer{"nomexif_canon-r6.cr3", CarvedType::cr3, 336'368 + 30'903'398},
                      OverwrittenContainer{"mei_Issue_16.tif", CarvedType::tiff, 0}),
    [](const auto& info) {
        std::string name = info.param.sample;
        std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
        return name;
    });

Bytes box(std::string_view type, const Bytes& payload)
{
    Bytes out;
    const auto size = static_cast<std::uint32_t>(8 + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes u32(std::uint32_t value)
{
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

constexpr std::uint32_t kPictureAt = 1024;

// The container's boxes, then its media data with `picture` at kPictureAt.
Bytes withMediaData(const Bytes& boxes, const Bytes& picture)
{
    Bytes media(kPictureAt - boxes.size() - 8, 0);
    media.insert(media.end(), picture.begin(), picture.end());
    media.resize(media.size() + 1000, 0);
    return concat({boxes, box("mdat", media)});
}

// A movie of one track whose samples `entry` describes, and whose single chunk is `picture`.
Bytes movieOfOneChunk(const Bytes& entry, const Bytes& picture)
{
    Bytes descriptions = box("stsd", concat({u32(0), u32(1), entry}));
    Bytes chunks = box("stco", concat({u32(0), u32(1), u32(kPictureAt)}));
    Bytes track = box("trak", box("mdia", box("minf", box("stbl", concat({descriptions, chunks})))));
    return withMediaData(concat({box("ftyp", text("isom\0\0\0\0isom"sv)), box("moov", track)}), picture);
}

// An image file of one item of `type`, whose data is `picture`.
Bytes imageOfOneItem(std::string_view type, const Bytes& picture)
{
    // Version 2: the item number, its protection index, its type and an empty name.
    Bytes entry = box("infe", concat({u32(0x0200'0000), {0, 1, 0, 0}, text(type), {0}}));
    Bytes information = box("iinf", concat({u32(0), {0, 1}, entry}));
    // Version 0 with 4-byte offsets and lengths and no base offset: one item, one extent.
    Bytes locations = box("iloc", concat({u32(0), {0x44, 0x00}, {0, 1}, {0, 1, 0, 0, 0, 1}, u32(kPictureAt),
                                          u32(static_cast<std::uint32_t>(picture.size()))}));
    Bytes meta = box("meta", concat({u32(0), information, locations}));
    return withMediaData(concat({box("ftyp", text("heic\0\0\0\0mif1"sv)), meta}), picture);
}

// A TIFF of one strip coded by `compression`, which is `picture`.
Bytes tiffOfOneStrip(std::uint16_t compression, const Bytes& picture)
{
    test::TiffBuilder tiff;
    tiff.setFirstDirectory(8);
    tiff.addDirectory({tiff.shorts(256, {64}), tiff.shorts(257, {48}), tiff.shorts(259, {compression}),
                       tiff.longs(273, {kPictureAt}), tiff.longs(279, {picture.size()})});
    tiff.padTo(kPictureAt);
    tiff.bytes().insert(tiff.bytes().end(), picture.begin(), picture.end());
    tiff.padTo(tiff.size() + 1000);
    return tiff.bytes();
}

// A Canon raw track's sample entry: a visual sample entry, four bytes more, then a box that names its coding.
Bytes canonSampleEntry(std::string_view coding)
{
    return box("CRAW", concat({Bytes(82, 0), box(coding, Bytes(4, 0))}));
}

struct CodedDataCase {
    const char* name;
    bool picturesAreJPEG;
    Bytes (*container)(const Bytes& picture);
};

const CodedDataCase kCodedDataCases[] = {
    {"JPEGTrack", true, [](const Bytes& picture) { return movieOfOneChunk(box("jpeg", Bytes(8, 0)), picture); }},
    {"VideoTrack", false, [](const Bytes& picture) { return movieOfOneChunk(box("avc1", Bytes(8, 0)), picture); }},
    {"PNGTrack", false, [](const Bytes& picture) { return movieOfOneChunk(box("png ", Bytes(8, 0)), picture); }},
    {"CanonJPEGTrack", true, [](const Bytes& picture) { return movieOfOneChunk(canonSampleEntry("JPEG"), picture); }},
    {"CanonRawTrack", false, [](const Bytes& picture) { return movieOfOneChunk(canonSampleEntry("CMP1"), picture); }},
    {"JPEGItem", true, [](const Bytes& picture) { return imageOfOneItem("jpeg", picture); }},
    {"HEVCItem", false, [](const Bytes& picture) { return imageOfOneItem("hvc1", picture); }},
    {"AV1Item", false, [](const Bytes& picture) { return imageOfOneItem("av01", picture); }},
    {"JPEGStrip", true, [](const Bytes& picture) { return tiffOfOneStrip(7, picture); }},
    {"UncompressedStrip", false, [](const Bytes& picture) { return tiffOfOneStrip(1, picture); }},
};

class CodedDataTest : public ::testing::TestWithParam<CodedDataCase> {};

// A JPEG where a container's structure puts a picture is a piece of it; one in coded data of another kind is
// a file of its own.
TEST_P(CodedDataTest, AJPEGIsAPieceOnlyWhereTheStructurePutsAJPEG)
{
    const CodedDataCase& c = GetParam();
    const Bytes jpeg = test::encodeJpeg(64, 48);
    const Bytes file = c.container(jpeg);
    test::DiskImageBuilder image(static_cast<std::int64_t>(file.size()) + 4096);
    image.place(0, file);
    auto reader = image.reader();
    std::vector<CarvedCandidate> finds = scanAll(*reader);

    ASSERT_FALSE(finds.empty());
    EXPECT_EQ(finds[0].offset, 0);
    EXPECT_GE(finds[0].length, kPictureAt + static_cast<std::int64_t>(jpeg.size()));
    if (c.picturesAreJPEG) {
        EXPECT_EQ(finds.size(), 1u);
    } else {
        ASSERT_EQ(finds.size(), 2u);
        EXPECT_EQ(finds[1].offset, kPictureAt);
        EXPECT_EQ(finds[1].type, CarvedType::jpeg);
        EXPECT_EQ(finds[1].length, static_cast<std::int64_t>(jpeg.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, CodedDataTest, ::testing::ValuesIn(kCodedDataCases),
    [](const auto& info) { return std::string(info.param.name); });

class HostileRegionScanTest : public ::testing::TestWithParam<int> {};

TEST_P(HostileRegionScanTest, OneStructureProbedAgainIsNotMoreFinds)
{
    constexpr std::int64_t kRegion = 1'048'576;
    test::HostileRegion region = test::hostileRegions(kRegion)[static_cast<std::size_t>(GetParam())];
    DataByteReader reader(region.bytes);
    std::vector<CarvedCandidate> finds = scanAll(reader);

    // Thousands of probes walk into one structure; each probe that rejoins it is that structure again.
    EXPECT_LE(finds.size(), 4u) << region.name;
    EXPECT_LE(claimedBytes(finds), 2 * kRegion) << region.name;
    CarverList carvers = DefaultCarvers::make();
    for (const CarvedCandidate& find : finds) {
        if (find.type == CarvedType::tiff)
            continue; // the scan's work allowance cuts these walks, so a fresh carve reaches further
        auto fresh = freshCarve(carvers, reader, find.offset);
        ASSERT_TRUE(fresh) << region.name;
        EXPECT_EQ(find.type, fresh->type) << region.name;
        EXPECT_LE(find.length, fresh->length) << region.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, HostileRegionScanTest, ::testing::Range(0, 4));

}

}  // namespace scan_through_finds_tests
