/*
 * Checks that a scan with the default carver list finds JPEG files on built card images, and that
 * JPEGCarver stays bounded on bad input. Each test lays files into a DiskImageBuilder at offsets
 * the builder reports, scans through its reader, and looks finds up by those offsets with findAt.
 * It then checks length, confidence, end marker and decoding on the bytes that carvedBytes slices
 * out. Camera samples are checked whole and cut by the image end. A synthetic card covers
 * alignment, chunk straddling, multi-picture and last-byte placements for memory and file readers,
 * and random or damaged buffers go straight to the carver.
 */
#include "CarveKit/DefaultCarvers.hpp"
#include "CarveKit/JPEGCarver.hpp"
#include "CarveKit/Scanner.hpp"

#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace jpeg_scan_tests {

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// Slices the image by the find's offset and length; the find must lie inside the image bytes.
ByteSpan carvedBytes(const Bytes& image, const CarvedCandidate& find)
{
    return ByteSpan(image).subspan(static_cast<std::size_t>(find.offset), static_cast<std::size_t>(find.length));
}

std::vector<CarvedCandidate> scanAll(ByteReader& reader, ScanConfig config = ScanConfig::defaultConfig())
{
    // The three null arguments leave out the scan's callbacks; the last lambda is the cancel check
    // and always answers false, so the whole reader is scanned.
    return Scanner(DefaultCarvers::make(), config).scan(reader, nullptr, nullptr, nullptr, [] { return false; });
}

// Linear search for the find starting exactly at offset; the pointer points into finds, so it is
// valid only while that vector lives, and it is null when nothing starts there.
const CarvedCandidate* findAt(const std::vector<CarvedCandidate>& finds, std::int64_t offset)
{
    for (const auto& find : finds)
        if (find.offset == offset)
            return &find;
    return nullptr;
}

// One camera sample and the find expected for it, with the exact length and confidence the scan
// must report.
struct CameraCase {
    const char* name;
    const char* file;
    std::int64_t length;
    Confidence confidence;
};

// Lengths stop at each file's first end-of-image marker: trailing data after it is not the picture, and a
// file whose segments break (stray bytes before a marker) is cut where the break is.
const CameraCase kCameraCases[] = {
    {"Canon1DMarkIII", "exiftool_Canon1DmkIII.jpg", 8337, Confidence::intact},
    {"CanonEOS6D", "exiv2_exiv2-bug876.jpg", 54243, Confidence::intact},
    {"NikonD90", "mei_Nikon_D90.jpg", 3196160, Confidence::intact},
    {"OlympusS760", "mei_Olympus_S760.jpg", 1439306, Confidence::intact},
    {"SonyDSCG1", "mei_Sony_DSC-G1.jpg", 2656408, Confidence::intact},
    {"SamsungTrailingData", "exiv2_exiv2-bug2565.jpg", 3555762, Confidence::intact},
    {"VivoTrailingData", "nomexif_exif.jpg", 3943848, Confidence::intact},
    {"HTCOneM8TrailingImage", "mei_HTC_One_M8.jpg", 1453232, Confidence::intact},
    {"SamsungStrayBytes", "nomexif_broken.jpg", 3250, Confidence::partial},
};

class CameraJpegTest : public ::testing::TestWithParam<CameraCase> {};

TEST_P(CameraJpegTest, CarvedInsideACardImage)
{
    const CameraCase& c = GetParam();
    Bytes file;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(file, c.file);

    DiskImageBuilder image(1536, Filler::random, 11);
    // append returns the offset the file landed at, and the whole find must start exactly there.
    const std::int64_t whole = image.append(file);
    // Half the expected length, so the copy always stops before the end-of-image marker; for
    // Canon1DMarkIII that is 8337 / 2 = 4168 bytes.
    const Bytes half = truncated(file, static_cast<std::size_t>(c.length / 2));
    image.append(Bytes(4096, 0));
    const std::int64_t cut = image.append(half);
    // The image now ends right after the cut copy, so the card's end, not a marker, stops that
    // find.
    image.resize(cut + static_cast<std::int64_t>(half.size()));

    auto reader = image.reader();
    auto finds = scanAll(*reader);
    const CarvedCandidate* found = findAt(finds, whole);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, (CarvedCandidate{whole, c.length, CarvedType::jpeg, c.confidence, false}));
    // Only intact finds must end in FF D9 and decode; the stray-bytes case is cut where its
    // segments break, so it has no end marker to check.
    if (c.confidence == Confidence::intact) {
        ByteSpan bytes = carvedBytes(image.bytes(), *found);
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
        EXPECT_TRUE(decodesAsJpeg(bytes));
    }

    // A copy cut by the end of the card keeps what is there.
    const CarvedCandidate* partial = findAt(finds, cut);
    ASSERT_NE(partial, nullptr);
    EXPECT_EQ(partial->confidence, Confidence::partial);
    EXPECT_EQ(partial->endOffset(), image.size());
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraJpegTest, ::testing::ValuesIn(kCameraCases),
    [](const auto& info) { return std::string(info.param.name); });

// Appends the low 16 bits of value, high byte first.
void appendU16(Bytes& out, std::uint32_t value) { out.insert(out.end(), {std::uint8_t(value >> 8), std::uint8_t(value)}); }
// Appends all 32 bits, high byte first, for the big-endian index.
void appendU32(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// A camera-style multi-picture file: `first` gains an APP2 index after its SOI and `second` follows it.
Bytes multiPicture(const Bytes& first, const Bytes& second)
{
    // A big-endian TIFF header whose first directory follows at offset 8, right after it.
    Bytes index = {'M', 'M', 0, 42};
    appendU32(index, 8);
    appendU16(index, 2);
    appendU16(index, 0xB000), appendU16(index, 7), appendU32(index, 4), appendU32(index, 0x30313030);
    // The second entry points at its 32 data bytes at 38: the 8-byte header, the 2-byte count, two
    // 12-byte entries and the 4-byte next-directory offset.
    appendU16(index, 0xB002), appendU16(index, 7), appendU32(index, 32), appendU32(index, 8 + 2 + 24 + 4);
    appendU32(index, 0);
    // entriesAt comes out as 38, matching the offset written above; the 32 zero bytes reserved
    // next are patched once the sizes are known.
    const std::size_t entriesAt = index.size();
    index.resize(index.size() + 32, 0);

    Bytes file = {0xFF, 0xD8, 0xFF, 0xE2};
    // The segment length counts its own two bytes, the four identifier bytes and the index.
    appendU16(file, static_cast<std::uint32_t>(2 + 4 + index.size()));
    file.insert(file.end(), {'M', 'P', 'F', 0});
    // Offsets inside the index count from here, the start of its TIFF header, which is why the
    // second entry's offset subtracts indexAt.
    const std::size_t indexAt = file.size();
    file.insert(file.end(), index.begin(), index.end());
    // Skips first's own two-byte start-of-image marker, since the file already opens with one
    // ahead of the APP2 segment.
    file.insert(file.end(), first.begin() + 2, first.end());
    // firstSize spans the SOI, the APP2 segment and the rest of first, so the second picture
    // starts at that offset.
    const auto firstSize = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), second.begin(), second.end());

    Bytes entries;
    appendU32(entries, 0x20030000), appendU32(entries, firstSize), appendU32(entries, 0), appendU32(entries, 0);
    appendU32(entries, 0x00010002), appendU32(entries, static_cast<std::uint32_t>(second.size()));
    appendU32(entries, firstSize - static_cast<std::uint32_t>(indexAt)), appendU32(entries, 0);
    // Written last because firstSize is known only once both pictures are in; this overwrites the
    // zeros reserved at indexAt + entriesAt.
    std::copy(entries.begin(), entries.end(), file.begin() + static_cast<std::ptrdiff_t>(indexAt + entriesAt));
    return file;
}

// One card image holding every placement the scan loop treats differently, scanned from memory and from a
// file: both readers must give the same finds, and every intact find must decode.
TEST(JPEGScanTest, SyntheticCardImage)
{
    const Bytes a = encodeJpeg(320, 240, 1);
    const Bytes c = encodeJpeg(640, 480, 3);
    const Bytes d = encodeJpeg(200, 150, 4);
    const Bytes mpf = multiPicture(encodeJpeg(480, 320, 5), encodeJpeg(160, 120, 6));
    const Bytes straddling = encodeJpeg(400, 300, 7);
    const Bytes last = encodeJpeg(100, 80, 8);
    const Bytes unaligned = encodeJpeg(64, 64, 9);

    // The image is larger than one scan chunk, so a file can straddle a chunk boundary.
    DiskImageBuilder image(kScanChunkSize + 512 * 64, Filler::random, 21);
    image.place(4096, a);
    // An odd offset that the default alignment never probes, as checked below.
    image.place(100'003, unaligned);
    const std::int64_t cutAt = image.place(262'144, truncated(c, c.size() / 2));
    const std::int64_t dAt = image.append(d);
    image.place(1'048'576, mpf);
    // By the bytesHanded check below, this file begins 10'240 bytes before a chunk boundary.
    const std::int64_t straddlingAt = image.placeStraddling(straddling, 10'240);
    // Rounds the size up to a multiple of 512, e.g. 1000 becomes 1024, so the last picture starts
    // on a block boundary.
    image.resize((image.size() + 511) / 512 * 512);
    const std::int64_t lastAt = image.place(image.size(), last);
    ASSERT_EQ(image.size(), lastAt + static_cast<std::int64_t>(last.size()));

    // Records, per find offset, how many bytes the scan handed the find callback.
    std::map<std::int64_t, std::size_t> bytesHanded;
    auto reader = image.reader();
    const Scanner scanner(DefaultCarvers::make());
    auto finds = scanner.scan(
        *reader, nullptr, [&](const CarvedCandidate& find, ByteSpan bytes) { bytesHanded[find.offset] = bytes.size(); },
        nullptr, [] { return false; });

    auto expectIntact = [&](std::int64_t offset, std::int64_t length) {
        SCOPED_TRACE(offset);
        const CarvedCandidate* find = findAt(finds, offset);
        ASSERT_NE(find, nullptr);
        EXPECT_EQ(find->length, length);
        EXPECT_EQ(find->confidence, Confidence::intact);
        EXPECT_TRUE(decodesAsJpeg(carvedBytes(image.bytes(), *find)));
    };
    expectIntact(4096, std::int64_t(a.size()));
    expectIntact(dAt, std::int64_t(d.size()));
    expectIntact(1'048'576, std::int64_t(mpf.size()));
    expectIntact(straddlingAt, std::int64_t(straddling.size()));
    expectIntact(lastAt, std::int64_t(last.size()));
    ASSERT_NE(findAt(finds, cutAt), nullptr);
    EXPECT_EQ(findAt(finds, cutAt)->confidence, Confidence::partial);

    // Only aligned offsets are probed, and the second picture of the multi-picture file is inside its find.
    EXPECT_EQ(findAt(finds, 100'003), nullptr);
    // Six finds: a, the cut c, d, the multi-picture file as one, the straddling file and the last
    // one; the unaligned copy and mpf's second picture add none.
    EXPECT_EQ(finds.size(), 6u);
    // The straddling find comes with the first chunk's bytes from its start: 8 MiB and the bytes up to the probe
    // that starts the next chunk, minus its offset.
    EXPECT_EQ(bytesHanded[straddlingAt], 10'240u + static_cast<std::size_t>(scanner.config().alignment));
    // A file ending at the image's end is handed exactly its own bytes.
    EXPECT_EQ(bytesHanded[lastAt], last.size());

    TempDir dir;
    image.writeTo(dir.file("card.img"));
    FileByteReader file(dir.file("card.img").string());
    // The same image read from disk with the default config must give finds equal to the in-memory
    // scan.
    EXPECT_EQ(scanAll(file), finds);
}

TEST(JPEGScanTest, UnalignedFileIsFoundWithAlignmentOne)
{
    const Bytes jpeg = encodeJpeg(64, 64, 12);
    DiskImageBuilder image(70'000, Filler::random, 5);
    image.place(1003, jpeg);
    auto reader = image.reader();
    // At 1003 the file is off the default alignment, so the default scan finds nothing.
    EXPECT_TRUE(scanAll(*reader).empty());
    // An alignment of 1 probes every byte and finds the file at 1003, whole.
    auto finds = scanAll(*reader, ScanConfig(65'536, 1));
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0], (CarvedCandidate{1003, std::int64_t(jpeg.size()), CarvedType::jpeg, Confidence::intact, false}));
}

// Random bytes behind a start-of-image header, and damaged copies of a real file: the carver never throws,
// and what it returns starts at the probe and stays inside the source.
TEST(JPEGScanTest, GarbageAndDamageStayInsideTheSource)
{
    std::vector<Bytes> sources;
    // Two hundred random 4 KiB buffers forced to open with FF D8 FF, so every one is carved as a
    // JPEG start.
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        Bytes bytes = randomBytes(4096, seed);
        bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF;
        sources.push_back(std::move(bytes));
    }
    const Bytes real = encodeJpeg(120, 90, 30);
    std::mt19937 random(77);
    for (int i = 0; i < 200; ++i) {
        // A prefix of the real picture of at least 3 bytes, then four random bytes overwritten;
        // the start marker is restored afterwards, since the flips may hit it.
        Bytes damaged = truncated(real, 3 + random() % real.size());
        for (int flips = 0; flips < 4; ++flips)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        damaged[0] = 0xFF, damaged[1] = 0xD8;
        sources.push_back(std::move(damaged));
    }
    JPEGCarver carver(268'435'456, 131'072);
    for (const Bytes& bytes : sources) {
        DataByteReader reader(bytes);
        std::optional<CarvedCandidate> find;
        // Throwing fails the test; a returned find must start at the probe, hold at least one byte
        // and end inside the buffer.
        ASSERT_NO_THROW(find = carver.carve(reader, 0));
        if (!find)
            continue;
        EXPECT_EQ(find->offset, 0);
        EXPECT_GE(find->length, 1);
        EXPECT_LE(find->length, std::int64_t(bytes.size()));
    }

    // A mebibyte of seeded noise must give no finds at all.
    DiskImageBuilder noise(1 << 20, Filler::random, 99);
    auto reader = noise.reader();
    EXPECT_TRUE(scanAll(*reader).empty());
}

}

}  // namespace jpeg_scan_tests
