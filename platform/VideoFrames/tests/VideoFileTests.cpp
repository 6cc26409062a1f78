/*
 * Checks VideoFile against short movies that ffmpeg makes once per suite, and against sample
 * movies when they are present. The fixture writes a blue 64 × 32 movie with a red top-left block,
 * plus a copy tagged to turn a quarter. The tests use these to check duration, size, rotation,
 * frame scaling and pixel colours. Further tests check that missing, empty, random, cut and
 * byte-damaged files give nothing or a well-formed frame.
 */
#include "VideoFrames/VideoFile.hpp"

#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>

using namespace tarnwick;

namespace {

std::array<int, 3> rgbAt(const DecodedImage& image, int x, int y)
{
    // Pixels are 4 bytes each in BGRA order, so the returned triple is reordered to red, green,
    // blue.
    const std::uint8_t* p = image.pixels.data() + static_cast<std::size_t>(y) * image.bytesPerRow + x * 4;
    return {p[2], p[1], p[0]};
}

bool isRed(std::array<int, 3> p)
{
    // Loose thresholds allow for the colour drift of yuv420p and H.264 compression; green is not
    // looked at.
    return p[0] > 180 && p[2] < 80;
}

class VideoFileTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made once for every test of the suite and deleted in TearDownTestSuite, so path() only
        // works between the two.
        s_folder = new test::TempDir("tarnwick-video");
        // Blue, 64 × 32, with a red block in the top-left quarter; two seconds at ten frames a second.
        const std::string source = "color=c=blue:s=64x32:r=10:d=2,drawbox=x=0:y=0:w=32:h=16:color=red:t=fill";
        const std::string plain = path("plain.mov");
        // `&&` stops at the first failed command, so the portrait copy is only attempted when the
        // plain movie exists; s_made is true only when both commands exit with 0.
        s_made = run("ffmpeg -v error -y -f lavfi -i '" + source + "' -c:v libx264 -pix_fmt yuv420p '" + plain + "'")
            // The display matrix an upright phone writes for a portrait movie: turn a quarter clockwise.
            && run("ffmpeg -v error -y -i '" + plain + "' -c copy -metadata:s:v:0 rotate=270 '" + path("portrait.mov") + "'");
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // Every VideoFileTest test is skipped rather than failed when ffmpeg is missing or
        // refused.
        if (!s_made)
            GTEST_SKIP() << "ffmpeg could not make the test movies";
    }

    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
    static std::string path(const char* name) { return s_folder->file(name).string(); }

    static inline test::TempDir* s_folder = nullptr;
    static inline bool s_made = false;
};

TEST_F(VideoFileTest, GivesDurationAndFramesOfAMovie)
{
    auto movie = VideoFile::open(path("plain.mov"));
    ASSERT_TRUE(movie);
    ASSERT_TRUE(movie->durationSeconds());
    // A tolerance of 0.15 seconds is one and a half frames at ten frames a second.
    EXPECT_NEAR(*movie->durationSeconds(), 2.0, 0.15);
    EXPECT_EQ(movie->width(), 64);
    EXPECT_EQ(movie->height(), 32);
    EXPECT_EQ(movie->rotationDegrees(), 0);

    auto first = movie->frameAt(0, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 64);
    EXPECT_EQ(first->height, 32);
    EXPECT_EQ(first->layout, PixelLayout::bgraPremultiplied);
    EXPECT_TRUE(isRed(rgbAt(*first, 4, 4)));
    EXPECT_FALSE(isRed(rgbAt(*first, 60, 28)));
    // Byte 3 is the alpha of the first pixel; a movie frame is fully opaque.
    EXPECT_EQ(first->pixels[3], 255);

    // Fitting 64 × 32 into a 16-pixel square keeps the 2 : 1 shape, giving 16 × 8.
    auto small = movie->frameAt(1.5, 16);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 16);
    EXPECT_EQ(small->height, 8);
    // Asking again after reading on still gives a frame.
    EXPECT_TRUE(movie->frameAt(0, 16));
}

TEST_F(VideoFileTest, TurnsFramesAsTheTrackSays)
{
    auto movie = VideoFile::open(path("portrait.mov"));
    ASSERT_TRUE(movie);
    // The track's rotate=270 tag is reported as a 90-degree clockwise turn.
    EXPECT_EQ(movie->rotationDegrees(), 90);
    auto turned = movie->frameAt(0, 0);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->width, 32);
    EXPECT_EQ(turned->height, 64);
    // A quarter turn clockwise takes the stored top-left corner to the top right.
    EXPECT_TRUE(isRed(rgbAt(*turned, 28, 4)));
    EXPECT_FALSE(isRed(rgbAt(*turned, 4, 4)));
    // With the third argument false the frame keeps its stored, unturned size.
    auto stored = movie->frameAt(0, 0, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, 64);
}

TEST_F(VideoFileTest, UnopenableFilesGiveNothing)
{
    EXPECT_FALSE(VideoFile::open(path("missing.mov")));
    test::writeFile(path("empty.mov"), {});
    EXPECT_FALSE(VideoFile::open(path("empty.mov")));
    test::writeFile(path("text.mov"), test::randomBytes(4096, 3));
    EXPECT_FALSE(VideoFile::open(path("text.mov")));
    // Without its header (which ffmpeg writes last) a movie cannot be opened.
    const Bytes whole = test::readFile(path("plain.mov"));
    test::writeFile(path("cut.mov"), test::truncated(whole, whole.size() / 2));
    auto cut = VideoFile::open(path("cut.mov"));
    // Passes either when opening fails or when the opened movie yields no first frame.
    EXPECT_FALSE(cut && cut->frameAt(0, 64));
}

// Deterministic fuzzing: the seed is fixed, and each of 40 rounds overwrites 1 to 6 random bytes
// (1 + round % 6). A damaged movie may fail to open or decode, but any frame it does give must be
// well formed.
TEST_F(VideoFileTest, SurvivesDamagedMovies)
{
    const Bytes whole = test::readFile(path("plain.mov"));
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        Bytes damaged = whole;
        for (int i = 0; i < 1 + round % 6; ++i)
            damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
        test::writeFile(path("damaged.mov"), damaged);
        if (auto movie = VideoFile::open(path("damaged.mov"))) {
            if (auto frame = movie->frameAt(0, 32)) {
                EXPECT_LE(std::max(frame->width, frame->height), 32);
                EXPECT_EQ(frame->pixels.size(), std::size_t(frame->bytesPerRow) * frame->height);
            }
        }
    }
}

struct MovieFixture {
    const char* name;
    const char* file;
    double duration;
    int width; // after rotation, scaled to fit 264
    int height;
};

// A duration of 0 skips the duration check (see the test below); width and height are the expected
// frame size from frameAt(0, 264).
const MovieFixture kMovies[] = {
    {"Sample", "exiv2_sample_640x360.mov", 13.347, 264, 149},
    {"PortraitPhone", "mei_with-gps.mov", 4.0017, 149, 264},
    {"PortraitMp4", "nomexif_meta.mp4", 0, 149, 264},
};

class MovieFixtureTest : public testing::TestWithParam<MovieFixture> {};

TEST_P(MovieFixtureTest, RealMovieGivesUprightFrame)
{
    const MovieFixture& c = GetParam();
    auto file = test::mediaFixture(c.file);
    // Sample movies are optional, so an absent one skips the case instead of failing it.
    if (!file)
        GTEST_SKIP() << "sample " << c.file << " is absent";
    auto movie = VideoFile::open(*file);
    ASSERT_TRUE(movie);
    if (c.duration > 0) {
        ASSERT_TRUE(movie->durationSeconds());
        EXPECT_NEAR(*movie->durationSeconds(), c.duration, 0.01);
    }
    auto frame = movie->frameAt(0, 264);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
}

// Each case is named by its `name` field, so gtest reports it as
// Movies/MovieFixtureTest.RealMovieGivesUprightFrame/Sample and so on.
INSTANTIATE_TEST_SUITE_P(Movies, MovieFixtureTest, testing::ValuesIn(kMovies),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
