/*
 * Exercises Thumbnailer on real files made at test time with ImageMagick, exiftool and ffmpeg,
 * skipping any test whose tools are missing. Photos stored turned or mirrored under each EXIF
 * orientation must decode upright, within the requested edge and with each colour quadrant in
 * place. An embedded thumbnail must be preferred when present. PNG sizing, refusal of empty or
 * foreign bytes, and movie thumbnails and durations are checked too. Movie tests point TMPDIR at a
 * private folder and count files with the tarnwick-vthumb- prefix, to prove none are left after
 * success, a cut header, a failed write or a missing folder.
 */
#include "Model/Thumbnailer.hpp"

#include "CarveKit/ByteReader.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <QColor>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

namespace tarnwick::thumbnailer_tests {
namespace {

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::string& command)
{
    // Output is discarded; the result is true only for exit status 0, so a command the shell
    // cannot find also counts as failure.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool haveTools(std::initializer_list<const char*> tools)
{
    for (const char* tool : tools) {
        // command -v succeeds only when the shell can find the tool.
        if (!run(std::string("command -v ") + tool))
            return false;
    }
    return true;
}

/// Points the temporary folder at a private one for one test, so leftovers can be counted without racing others.
class ScopedTemporaryFolder {
public:
    // Sets TMPDIR through ScopedEnvironment, which restores the previous value, or its absence, on
    // destruction.
    explicit ScopedTemporaryFolder(const std::filesystem::path& path)
        : m_variable("TMPDIR", path.c_str())
    {
    }

private:
    test::ScopedEnvironment m_variable;
};

int movieLeftovers(const std::filesystem::path& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().starts_with("tarnwick-vthumb-");
    return count;
}

// The upright picture: red top left, green top right, blue bottom left, white bottom right; twice as wide as high.
const char* const kUprightQuadrants = "-size 400x200 xc:white "
                                      "-fill red -draw 'rectangle 0,0 199,99' "
                                      "-fill lime -draw 'rectangle 200,0 399,99' "
                                      "-fill blue -draw 'rectangle 0,100 199,199'";

struct OrientationCase {
    const char* name;
    int orientation;
    /// The turn that stores the upright picture so that this orientation tag puts it right again.
    const char* storeAs;
    bool embeddedThumbnail;
};

// Each row pairs a tag with the ImageMagick transform whose result that tag turns back upright;
// the last four rows also embed a thumbnail stored the same way.
const OrientationCase kOrientationCases[] = {
    {"Normal", 1, "", false},
    {"Mirrored", 2, "-flop", false},
    {"UpsideDown", 3, "-rotate 180", false},
    {"Flipped", 4, "-flip", false},
    {"Transposed", 5, "-transpose", false},
    {"TurnedRight", 6, "-rotate -90", false},
    {"Transversed", 7, "-transverse", false},
    {"TurnedLeft", 8, "-rotate 90", false},
    {"MirroredThumbnail", 2, "-flop", true},
    {"TransposedThumbnail", 5, "-transpose", true},
    {"TurnedRightThumbnail", 6, "-rotate -90", true},
    {"TurnedLeftThumbnail", 8, "-rotate 90", true},
};

class ThumbnailOrientation : public ::testing::TestWithParam<OrientationCase> { };

bool near(QColor actual, QColor expected)
{
    // A tolerance of under 60 per channel absorbs the colour shifts that JPEG compression and
    // scaling introduce.
    return std::abs(actual.red() - expected.red()) < 60 && std::abs(actual.green() - expected.green()) < 60
        && std::abs(actual.blue() - expected.blue()) < 60;
}

TEST_P(ThumbnailOrientation, ComesOutUprightAndWithinTheEdge)
{
    if (!haveTools({"convert", "exiftool"}))
        GTEST_SKIP() << "needs ImageMagick and exiftool";
    const OrientationCase& row = GetParam();
    test::TempFolder folder;
    auto photo = folder.path() / "photo.jpg";
    auto stored = folder.path() / "stored.png";
    ASSERT_TRUE(run(std::string("convert ") + kUprightQuadrants + " " + row.storeAs + " " + stored.string()));
    // A big photo, so the thumbnail must really be scaled down.
    ASSERT_TRUE(run("convert " + stored.string() + " -scale 300% -quality 90 " + photo.string()));
    if (row.embeddedThumbnail) {
        // Same layout, but with the red corner yellow: only the embedded picture can give yellow.
        auto thumb = folder.path() / "thumb.jpg";
        ASSERT_TRUE(run(std::string("convert ") + kUprightQuadrants + " -fill yellow -draw 'rectangle 0,0 199,99' "
            + row.storeAs + " -resize 160x160 " + thumb.string()));
        ASSERT_TRUE(run("exiftool -q -overwrite_original '-ThumbnailImage<=" + thumb.string() + "' " + photo.string()));
    }
    // -n writes the orientation as a number instead of its text name.
    ASSERT_TRUE(run("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(row.orientation) + " "
        + photo.string()));

    Bytes bytes = readFile(photo);
    auto image = Thumbnailer::decode(bytes, 264);
    ASSERT_TRUE(image.has_value());
    EXPECT_LE(std::max(image->width(), image->height()), 264);
    // The upright picture is twice as wide as high, so this fails whenever a quarter turn was not
    // undone.
    ASSERT_GT(image->width(), image->height()) << "not upright: " << image->width() << "x" << image->height();
    int w = image->width();
    int h = image->height();
    // Samples the centre of each quadrant, away from the borders where colours blend.
    QColor topLeft = image->pixelColor(w / 4, h / 4);
    // Yellow can only come from the embedded thumbnail, so this proves that path was taken and
    // that the thumbnail was also turned upright.
    EXPECT_TRUE(near(topLeft, row.embeddedThumbnail ? QColor(Qt::yellow) : QColor(Qt::red))) << topLeft.name().toStdString();
    EXPECT_TRUE(near(image->pixelColor(3 * w / 4, h / 4), QColor(Qt::green)));
    EXPECT_TRUE(near(image->pixelColor(w / 4, 3 * h / 4), QColor(Qt::blue)));
    EXPECT_TRUE(near(image->pixelColor(3 * w / 4, 3 * h / 4), QColor(Qt::white)));
}

INSTANTIATE_TEST_SUITE_P(Exif, ThumbnailOrientation, ::testing::ValuesIn(kOrientationCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Thumbnailer, PngGivesImageAndExactPixelSize)
{
    if (!haveTools({"convert"}))
        GTEST_SKIP() << "needs ImageMagick";
    test::TempFolder folder;
    auto path = folder.path() / "tall.png";
    ASSERT_TRUE(run("convert -size 300x1000 xc:orange " + path.string()));
    Bytes bytes = readFile(path);

    EXPECT_EQ(Thumbnailer::imagePixelSize(bytes), (PixelSize{300, 1000}));
    auto image = Thumbnailer::decode(bytes, 264);
    ASSERT_TRUE(image.has_value());
    // Scaling 300x1000 so its longer side is 264 gives a width of 300 * 264 / 1000 = 79.2, hence
    // at most 80.
    EXPECT_EQ(image->height(), 264);
    EXPECT_LE(image->width(), 80);
    // A fractional limit must not round up: 10.9 allows at most 10 pixels.
    auto small = Thumbnailer::decode(bytes, 10.9);
    ASSERT_TRUE(small.has_value());
    EXPECT_LE(std::max(small->width(), small->height()), 10);
}

TEST(Thumbnailer, NothingForEmptyOrForeignBytes)
{
    Bytes text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    for (const Bytes& bytes : {Bytes{}, text}) {
        EXPECT_FALSE(Thumbnailer::decode(bytes, 264).has_value());
        EXPECT_FALSE(Thumbnailer::videoThumbnail(bytes, 264).has_value());
        EXPECT_FALSE(Thumbnailer::imagePixelSize(bytes).has_value());
    }
}

class ThumbnailerVideo : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!haveTools({"ffmpeg"}))
            return;
        // Made once for the whole suite and kept on the heap until TearDownTestSuite. If ffmpeg is
        // missing or either encode fails, s_ready stays false and SetUp skips every test.
        s_folder = new test::TempFolder;
        // Header at the end (the muxer's default) and header first; 3 s at 10 frames a second.
        const std::string source = "ffmpeg -y -f lavfi -i testsrc=size=320x240:rate=10:duration=3 -c:v mpeg4 ";
        if (run(source + (s_folder->path() / "tail.mov").string())
            && run(source + "-movflags +faststart " + (s_folder->path() / "head.mov").string()))
            s_ready = true;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "needs ffmpeg";
    }

    static Bytes movie(const char* name) { return readFile(s_folder->path() / name); }

    // A fresh folder for each test, so leftover counts are never shared between tests.
    test::TempFolder m_temporary;

    static inline test::TempFolder* s_folder = nullptr;
    static inline bool s_ready = false;
};

TEST_F(ThumbnailerVideo, MovieGivesFirstFrameAndDurationAndLeavesNoFile)
{
    ScopedTemporaryFolder temporary(m_temporary.path());
    for (const char* name : {"tail.mov", "head.mov"}) {
        VideoTile tile = Thumbnailer::videoTile(movie(name), 264);
        ASSERT_TRUE(tile.image.has_value()) << name;
        EXPECT_LE(tile.image->width(), 264);
        EXPECT_LE(tile.image->height(), 264);
        EXPECT_GT(tile.image->width(), tile.image->height());
        ASSERT_TRUE(tile.durationSeconds.has_value()) << name;
        // Three seconds of video, with 0.2 s of slack allowed.
        EXPECT_NEAR(*tile.durationSeconds, 3.0, 0.2);
        EXPECT_TRUE(Thumbnailer::videoThumbnail(movie(name), 264).has_value());
    }
    EXPECT_EQ(movieLeftovers(m_temporary.path()), 0);
}

TEST_F(ThumbnailerVideo, HeaderBeyondTheBytesGivesNothingAndLeavesNoFile)
{
    ScopedTemporaryFolder temporary(m_temporary.path());
    Bytes tail = movie("tail.mov");
    // Keeping only the first half of the header-at-end movie cuts off its header.
    tail.resize(tail.size() / 2);

    EXPECT_FALSE(Thumbnailer::videoThumbnail(tail, 264).has_value());
    EXPECT_EQ(movieLeftovers(m_temporary.path()), 0);
}

TEST_F(ThumbnailerVideo, FailedWriteGivesNothingAndLeavesNoFile)
{
    ScopedTemporaryFolder temporary(m_temporary.path());
    Bytes head = movie("head.mov");
    ASSERT_GT(head.size(), 4096u);

    // A file size limit makes the write fail part way, after the file was created.
    rlimit old{};
    // Saves the current limit so it can be restored after the call.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes an oversized write fail with an error instead of ending the test
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto image = Thumbnailer::videoThumbnail(head, 264);
    // Restored straight after the call, before any assertion could return early and leave the
    // limit in place.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(image.has_value());
    EXPECT_EQ(movieLeftovers(m_temporary.path()), 0);
}

TEST_F(ThumbnailerVideo, MissingTemporaryFolderGivesNothing)
{
    // TMPDIR names a folder that does not exist, so no temporary file can be created there.
    ScopedTemporaryFolder temporary(m_temporary.path() / "gone");
    EXPECT_FALSE(Thumbnailer::videoThumbnail(movie("head.mov"), 264).has_value());
}

}
}
