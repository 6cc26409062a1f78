/*
 * Checks how Namer turns capture metadata into a recovered file's name. Each table case parses an
 * EXIF-style date with FastExifDate, sets an optional camera model and asks Namer::name for a
 * name. The expected names take the form date_time_model.extension, or Recovered_ plus the
 * fallback index when there is no date. The separate test checks that an overlong model is cut so
 * the name plus Namer::kSuffixReserve fills exactly Namer::kMaxNameBytes, and that Namer::base
 * leaves no trailing underscore after a cut.
 */
#include "MediaMeta/Namer.hpp"

#include "MediaMeta/FastExifDate.hpp"

#include <gtest/gtest.h>

namespace namer_tests {

using namespace tarnwick;

namespace {

struct NameCase {
    const char* name;
    std::optional<std::string> date;
    std::optional<std::string> model;
    CarvedType type;
    std::int64_t fallbackIndex;
    std::string expected;
};

// The cases show the cleaning rules. Spaces and punctuation, slashes included, collapse to one
// underscore with none at either end, and non-ASCII bytes are dropped while hyphens stay. A model
// that cleans to nothing is left out. Without a date the model is ignored and the index is padded
// to six characters, sign included, so -42 gives -00042.
const NameCase kNameCases[] = {
    {"DateAndModel", "2021:06:12 14:30:55", "Canon EOS R5", CarvedType::cr3, 1, "2021-06-12_143055_Canon_EOS_R5.cr3"},
    {"DateOnly", "2021:06:12 14:30:55", std::nullopt, CarvedType::jpeg, 1, "2021-06-12_143055.jpeg"},
    {"EmptyModel", "2021:06:12 14:30:55", "", CarvedType::jpeg, 1, "2021-06-12_143055.jpeg"},
    {"ModelCleaned", "2021:06:12 14:30:55", "  iPhone 12 Pro (A) ", CarvedType::heic, 1,
        "2021-06-12_143055_iPhone_12_Pro_A.heic"},
    {"ModelOnlyForeignCharacters", "2021:06:12 14:30:55", "\xC3\xA9\xC3\xA8 ()!", CarvedType::jpeg, 1,
        "2021-06-12_143055.jpeg"},
    {"AccentInsideModel", "2021:06:12 14:30:55", "Caf\xC3\xA9 Cam", CarvedType::png, 1, "2021-06-12_143055_Caf_Cam.png"},
    {"SlashesNeverMakeAPath", "2021:06:12 14:30:55", "../../etc/passwd", CarvedType::jpeg, 1,
        "2021-06-12_143055_etc_passwd.jpeg"},
    {"HyphenKept", "2007:07:07 12:46:32", "DSC-G1", CarvedType::jpeg, 1, "2007-07-07_124632_DSC-G1.jpeg"},
    {"EarlyYearPadded", "0099:01:02 03:04:05", "X", CarvedType::tiff, 1, "0099-01-02_030405_X.tiff"},
    {"Fallback", std::nullopt, std::nullopt, CarvedType::jpeg, 42, "Recovered_000042.jpeg"},
    {"FallbackWide", std::nullopt, std::nullopt, CarvedType::mp4, 1'234'567, "Recovered_1234567.mp4"},
    {"FallbackIgnoresModel", std::nullopt, "Canon EOS R5", CarvedType::jpeg, 7, "Recovered_000007.jpeg"},
    {"FallbackNegative", std::nullopt, std::nullopt, CarvedType::jpeg, -42, "Recovered_-00042.jpeg"},
};

class NamerTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NamerTest, Names)
{
    const NameCase& c = GetParam();
    MediaMetadata metadata;
    if (c.date)
        metadata.captureDate = FastExifDate::parse(*c.date);
    metadata.cameraModel = c.model;
    // Only the candidate's type shows up in the expected names, where it picks the extension.
    CarvedCandidate candidate{0, 100, c.type};
    EXPECT_EQ(Namer::name(candidate, metadata, c.fallbackIndex), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Names, NamerTest, ::testing::ValuesIn(kNameCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamerTest, LongModelLeavesRoomForSuffixAndExtension)
{
    MediaMetadata metadata;
    metadata.captureDate = FastExifDate::parse("2021:06:12 14:30:55");
    // Six hundred letters exceed the limit, so the model is cut for every extension, and the
    // length check ties where the cut falls to the extension's size.
    metadata.cameraModel = std::string(600, 'A') + " B";
    for (CarvedType type : {CarvedType::jpeg, CarvedType::cr3, CarvedType::mp4}) {
        std::string name = Namer::name({0, 1, type}, metadata, 1);
        std::string extension(fileExtension(type));
        EXPECT_TRUE(name.ends_with("." + extension)) << name;
        EXPECT_TRUE(name.starts_with("2021-06-12_143055_AAAA")) << name;
        EXPECT_EQ(name.size() + Namer::kSuffixReserve, Namer::kMaxNameBytes) << name;
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    // A cut that lands on an underscore does not leave it dangling.
    metadata.cameraModel = std::string(215, 'A') + " " + std::string(50, 'B');
    auto base = Namer::base(metadata, "jpeg");
    ASSERT_TRUE(base);
    EXPECT_FALSE(base->ends_with("_"));
}

}

}  // namespace namer_tests
