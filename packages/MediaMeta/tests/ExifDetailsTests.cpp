/*
 * Checks how ExifFormat::shutter turns seconds into text. Also checks how ExifDetails joins
 * exposure, aperture and ISO into its settings line, skipping values that do not apply.
 */
#include "MediaMeta/ExifDetails.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace exif_details_tests {

using namespace tarnwick;

namespace {

struct ShutterCase {
    const char* name;
    double seconds;
    std::optional<std::string> text;
};

const double kInfinity = std::numeric_limits<double>::infinity();

// Times under a second print as 1/N when the reciprocal is near a whole number: 0.004 gives 1/250,
// and 0.998 gives 1/1.002, rounded to 1/1. 0.4 has reciprocal 2.5, so it prints as 0.4s. 1e9 +
// 0.75 drops its fraction. Zero, negative, infinite and NaN times give nothing.
const ShutterCase kShutterCases[] = {
    {"Quarter250", 0.004, "1/250"},
    {"Half", 0.5, "1/2"},
    {"Third", 1.0 / 3.0, "1/3"},
    {"ReciprocalNotNearInteger", 0.4, "0.4s"},
    {"PointSix", 0.6, "0.6s"},
    {"OneSecond", 1.0, "1s"},
    {"TwoAndHalf", 2.5, "2.5s"},
    {"Thirty", 30.0, "30s"},
    {"NearlyOne", 0.998, "1/1"},
    {"Fast", 1.0 / 5556.0, "1/5556"},
    {"Zero", 0.0, std::nullopt},
    {"Negative", -0.01, std::nullopt},
    {"Infinite", kInfinity, std::nullopt},
    {"NotANumber", std::nan(""), std::nullopt},
    // Reciprocals beyond any integer type fall back to plain decimal text; an infinite one gives nothing.
    {"ReciprocalBeyondInt64", std::ldexp(1.0, -70), "1/1180591620717411303424"},
    {"ReciprocalInfinite", std::numeric_limits<double>::denorm_min(), std::nullopt},
    {"BillionSeconds", 1e9 + 0.75, "1000000000s"},
    {"BeyondInt64Seconds", 1e20, "100000000000000000000s"},
};

class ShutterTest : public ::testing::TestWithParam<ShutterCase> {};

TEST_P(ShutterTest, Formats)
{
    const ShutterCase& c = GetParam();
    EXPECT_EQ(ExifFormat::shutter(c.seconds), c.text);
}

INSTANTIATE_TEST_SUITE_P(Shutters, ShutterTest, ::testing::ValuesIn(kShutterCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExifDetailsTest, SettingsLineJoinsThePartsThatApply)
{
    ExifDetails full;
    full.exposureTime = 0.004;
    full.fNumber = 2.8;
    full.iso = 100;
    // Parts are joined by a space, a middle dot and a space. 2.8 keeps its decimal, while 4.0
    // below prints as f/4.
    EXPECT_EQ(full.settingsLine(), "1/250 \u00B7 f/2.8 \u00B7 ISO 100");

    ExifDetails isoOnly;
    isoOnly.iso = 400;
    EXPECT_EQ(isoOnly.settingsLine(), "ISO 400");

    ExifDetails apertureAndIso;
    apertureAndIso.fNumber = 4.0;
    apertureAndIso.iso = 65'535;
    EXPECT_EQ(apertureAndIso.settingsLine(), "f/4 \u00B7 ISO 65535");

    ExifDetails nothingApplies;
    nothingApplies.captureDate = UtcTime(std::chrono::seconds(0));
    nothingApplies.cameraModel = "Canon EOS R5";
    nothingApplies.exposureTime = 0;
    nothingApplies.iso = 0;
    // A zero exposure and a zero ISO count as absent, and the date and model never enter the line.
    EXPECT_EQ(nothingApplies.settingsLine(), std::nullopt);

    for (double badAperture : {0.0, 10'000.0, std::nan(""), -2.8}) {
        ExifDetails details;
        details.fNumber = badAperture;
        EXPECT_EQ(details.settingsLine(), std::nullopt) << badAperture;
    }
}

TEST(ExifDetailsTest, EmptinessAndEquality)
{
    EXPECT_TRUE(ExifDetails{}.isEmpty());
    ExifDetails widthOnly;
    widthOnly.pixelWidth = 4000;
    EXPECT_FALSE(widthOnly.isEmpty());
    EXPECT_NE(widthOnly, ExifDetails{});
    ExifDetails sameWidth;
    sameWidth.pixelWidth = 4000;
    EXPECT_EQ(widthOnly, sameWidth);
}

}

}  // namespace exif_details_tests
