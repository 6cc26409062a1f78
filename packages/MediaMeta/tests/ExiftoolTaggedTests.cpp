// Files made with ffmpeg and tagged with exiftool at test time; skipped when either tool is missing.

#include "MediaMeta/FastExifDate.hpp"
#include "MediaMeta/JPEGExif.hpp"
#include "MediaMeta/QuickTimeDate.hpp"
#include "MediaMeta/TIFFFields.hpp"

#include "RealFiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace exiftool_tagged_tests {

using namespace tarnwick;
using namespace tarnwick::testing_support;

namespace {

namespace fs = std::filesystem;

// Runs a shell command with all output discarded and returns true only for exit status zero.
bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ExiftoolTaggedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips unless both tools are on the path. The temporary folder is named after the process
        // id, so concurrent test processes get separate folders.
        if (!run("command -v exiftool") || !run("command -v ffmpeg"))
            GTEST_SKIP() << "exiftool or ffmpeg missing";
        m_dir = fs::temp_directory_path() / ("mediameta-tagged-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // m_dir stays empty when SetUp skipped before creating it, so nothing is removed then.
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

// The model is padded with spaces on both sides, and the test expects it trimmed to "Canon EOS
// R5". A width and height of 64 by 48 match the generated frame.
const char* kTags = "-overwrite_original -DateTimeOriginal='2021:06:12 14:30:55' -ModifyDate='2020:01:01 00:00:00' "
                    "-Make='Canon' -Model='  Canon EOS R5 ' -LensModel='RF24-70mm F2.8 L IS USM' "
                    "-ExposureTime=1/250 -FNumber=2.8 -ISO=100 -ExifImageWidth=64 -ExifImageHeight=48";

TEST_F(ExiftoolTaggedTest, JpegAndTiffTags)
{
    for (const char* name : {"tagged.jpg", "tagged.tif"}) {
        std::string file = path(name);
        ASSERT_TRUE(run("ffmpeg -v error -f lavfi -i color=c=blue:s=64x48 -frames:v 1 -y " + file)) << name;
        ASSERT_TRUE(run(std::string("exiftool ") + kTags + " " + file)) << name;
        std::optional<Bytes> bytes = test::readFile(file);
        ASSERT_TRUE(bytes);
        // The extension picks the parser: JPEGExif for .jpg and TIFFLite for .tif.
        ExifDetails details = std::string(name).ends_with(".jpg") ? JPEGExif::details(*bytes) : TIFFLite::parse(*bytes);
        EXPECT_EQ(details.captureDate, FastExifDate::parse("2021:06:12 14:30:55")) << name;
        EXPECT_EQ(details.cameraMake, "Canon");
        EXPECT_EQ(details.cameraModel, "Canon EOS R5");
        EXPECT_EQ(details.lensModel, "RF24-70mm F2.8 L IS USM");
        EXPECT_DOUBLE_EQ(details.exposureTime.value_or(0), 0.004);
        EXPECT_DOUBLE_EQ(details.fNumber.value_or(0), 2.8);
        EXPECT_EQ(details.iso, 100);
        EXPECT_EQ(details.pixelWidth, 64);
        EXPECT_EQ(details.pixelHeight, 48);
        EXPECT_EQ(details.settingsLine(), "1/250 \u00B7 f/2.8 \u00B7 ISO 100");
    }
}

TEST_F(ExiftoolTaggedTest, MovieCreateDateAndDuration)
{
    for (const char* name : {"tagged.mp4", "tagged.mov"}) {
        std::string file = path(name);
        // Three seconds of a 10 fps colour source. The duration is read back within 0.05 s.
        ASSERT_TRUE(run("ffmpeg -v error -f lavfi -i color=c=red:s=32x32:r=10 -t 3 -c:v mpeg4 -y " + file)) << name;
        // QuickTimeUTC makes exiftool store the date as UTC, so it must equal the same text parsed
        // by FastExifDate.
        ASSERT_TRUE(run("exiftool -overwrite_original -api QuickTimeUTC -QuickTime:CreateDate='2024:02:03 07:05:38' " + file))
            << name;
        FileByteReader reader(file);
        // Both .mp4 and .mov are read as CarvedType::mp4 over the whole file.
        auto header = QuickTimeDate::header(reader, {0, reader.size(), CarvedType::mp4});
        ASSERT_TRUE(header) << name;
        EXPECT_EQ(header->creation, FastExifDate::parse("2024:02:03 07:05:38")) << name;
        ASSERT_TRUE(header->duration);
        EXPECT_NEAR(*header->duration, 3.0, 0.05) << name;
    }
}

}

}  // namespace exiftool_tagged_tests
