/*
 * Exercises the test-support helpers: placing and appending files in a disk image, growth when a
 * write passes its end, seeded filler, writing to disk, folder cleanup, synthetic JPEG round trips
 * and optional fixture loading.
 */
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const Bytes kFile = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Compares the image bytes starting at offset with the file, so the placement must lie within the
// image.
bool holdsAt(const DiskImageBuilder& image, std::int64_t offset, const Bytes& file)
{
    return std::equal(file.begin(), file.end(), image.bytes().begin() + offset);
}

TEST(DiskImageBuilderTest, PlacesFilesWhereAsked)
{
    DiskImageBuilder image(4096);
    EXPECT_EQ(image.place(1000, kFile), 1000);
    EXPECT_EQ(image.append(kFile), 1024);           // next 512-byte boundary after 1010
    EXPECT_EQ(image.append(kFile, 1, 3), 1037);      // unaligned, 3 filler bytes after the last file
    // placeAtEnd puts the 10 bytes at 4096 - 10 = 4086, and the size check below shows the image
    // did not grow.
    EXPECT_EQ(image.placeAtEnd(kFile), 4086);
    EXPECT_EQ(image.size(), 4096);
    for (const auto& placement : image.placements())
        EXPECT_TRUE(holdsAt(image, placement.offset, kFile)) << placement.offset;
    // The bytes just before and just after the first file stay zero, the filler of an image built
    // from a size alone.
    EXPECT_EQ(image.bytes()[999], 0);
    EXPECT_EQ(image.bytes()[1010], 0);
}

TEST(DiskImageBuilderTest, GrowsForFilesPastTheEnd)
{
    DiskImageBuilder image(100, Filler::random, 3);
    image.place(95, kFile);
    // A 10-byte file at 95 extends the image to 105 rather than failing.
    EXPECT_EQ(image.size(), 105);
    image.placeStraddling(kFile, 4, 200);
    // Keeping 4 bytes before 200 places the file at 196, and the image grows to 196 + 10 = 206.
    EXPECT_EQ(image.placements().back(), (DiskImageBuilder::Placement{196, 10}));
    EXPECT_EQ(image.size(), 206);
    image.resize(50);
    EXPECT_EQ(image.size(), 50);
    // With all 10 bytes asked to lie before the boundary, the file cannot straddle it, so the call
    // throws.
    EXPECT_THROW(image.placeStraddling(kFile, 10, 300), std::invalid_argument);
}

TEST(DiskImageBuilderTest, RandomFillerIsSeeded)
{
    DiskImageBuilder a(10'000, Filler::random, 42);
    DiskImageBuilder b(10'000, Filler::random, 42);
    DiskImageBuilder c(10'000, Filler::random, 43);
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_NE(a.bytes(), c.bytes());
    EXPECT_EQ(randomBytes(64, 5), randomBytes(64, 5));
    // truncated keeps the first n bytes, and returns the whole input when n exceeds its size.
    EXPECT_EQ(truncated(kFile, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(truncated(kFile, 40), kFile);
}

TEST(DiskImageBuilderTest, WritesAndReadsBack)
{
    TempDir dir;
    DiskImageBuilder image(3000, Filler::random, 9);
    image.place(512, kFile);
    image.writeTo(dir.file("card.img"));
    EXPECT_EQ(readFile(dir.file("card.img")), image.bytes());
    // The reader gives back the 10 bytes placed at 512.
    EXPECT_EQ(image.reader()->read(512, 10), kFile);
}

TEST(TempDirTest, RemovesItsFolder)
{
    std::filesystem::path kept;
    {
        TempDir dir("tarnwick-support");
        kept = dir.path();
        writeFile(dir.file("a.bin"), kFile);
        EXPECT_TRUE(std::filesystem::is_directory(kept));
    }
    // Leaving the scope destroyed the TempDir, which removed the folder along with the file
    // written into it.
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(SyntheticJpegTest, EncodesDecodableFilesThatDifferBySeed)
{
    Bytes a = encodeJpeg(64, 48, 1);
    Bytes b = encodeJpeg(64, 48, 2);
    EXPECT_NE(a, b);
    EXPECT_TRUE(decodesAsJpeg(a));
    // A file cut in half must fail to decode.
    EXPECT_FALSE(decodesAsJpeg(truncated(a, a.size() / 2)));
}

TEST(FixturesTest, AbsentSamplesAreNothing)
{
    EXPECT_EQ(mediaFixture("no-such-sample.jpg"), std::nullopt);
    Bytes bytes;
    // The macro loads the named sample into bytes or skips the test when the sample is absent, so
    // the size check runs only where the sample exists.
    TARNWICK_LOAD_FIXTURE_OR_SKIP(bytes, "exiftool_Canon1DmkIII.jpg");
    EXPECT_EQ(bytes.size(), 8337u);
}

}
