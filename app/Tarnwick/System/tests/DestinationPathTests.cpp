/*
 * Checks the breadcrumb that DestinationPath::display builds for many folders, with home
 * /home/owner and user owner fixed for every case.
 */
#include "System/DestinationPath.hpp"

#include <gtest/gtest.h>

#include <string>

namespace destination_path_tests {

using namespace tarnwick;

namespace {

struct DisplayCase {
    const char* name;
    const char* folder;
    const char* expected;
};

// HomeItself keeps its root parts because only paths below "/home/owner/" drop home.
// MediaFolderAlone keeps them because the volume prefix needs a folder after /media/owner.
// DotDotOutOfHome becomes /home/shared/Photos, which lies outside home, so only the root is
// dropped.
const DisplayCase kDisplayCases[] = {
    {"BelowHome", "/home/owner/Pictures/Restore/Card", "Pictures › Restore › Card"},
    {"HomeItself", "/home/owner", "home › owner"},
    {"TrailingSlash", "/home/owner/Pictures/", "Pictures"},
    {"OtherUsersHome", "/home/owner2/Photos", "home › owner2 › Photos"},
    {"Root", "/", "/"},
    {"SystemFolder", "/srv/photos", "srv › photos"},
    {"RemovableVolume", "/media/owner/Backup/Photos", "Backup › Photos"},
    {"RemovableVolumeRoot", "/media/owner/Backup", "Backup"},
    {"RunMediaVolume", "/run/media/owner/CARD/DCIM", "CARD › DCIM"},
    {"MediaOfAnotherUser", "/media/other/Backup", "media › other › Backup"},
    {"MediaFolderAlone", "/media/owner", "media › owner"},
    {"StaticMountUnderMedia", "/media/Backup/Photos", "media › Backup › Photos"},
    // A path is shown by its canonical form: ".." never passes a folder outside home off as one inside it.
    {"DotDotBackToHome", "/home/owner/../owner", "home › owner"},
    {"DotDotOutOfHome", "/home/owner/../shared/Photos", "home › shared › Photos"},
    {"DotDotInsideHome", "/home/owner/Pictures/../Restore", "Restore"},
    {"DotDotToRoot", "/home/../..", "/"},
    {"ControlCharacters", "/home/owner/Pic\ntures/\x1b[2JCard", "Pic\uFFFDtures › \uFFFD[2JCard"},
};

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, ShowsBreadcrumb)
{
    const DisplayCase& c = GetParam();
    // Passing the user pins the /media prefix check; an empty user would make display read the
    // login name of the account running the tests.
    EXPECT_EQ(DestinationPath::display(QString::fromUtf8(c.folder), QStringLiteral("/home/owner"), QStringLiteral("owner"))
                  .toStdString(),
              c.expected);
}

// Each case is named by its name field, so a failure reads, for example,
// DestinationPath/DisplayTest.ShowsBreadcrumb/DotDotToRoot.
INSTANTIATE_TEST_SUITE_P(DestinationPath, DisplayTest, ::testing::ValuesIn(kDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}

}  // namespace destination_path_tests
