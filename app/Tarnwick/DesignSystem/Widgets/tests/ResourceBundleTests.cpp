// Each case runs in a child process: the bundle is looked up once per process, so every child makes the
// first lookup of its own with its own search folders.
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Resources.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>

namespace tarnwick {
namespace {

TEST(ResourceBundleDeathTest, MissingBundleStopsAtTheFirstColour)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_DEATH(
        {
            Resources::setSearchFoldersForTesting({empty.path(), empty.path() + QStringLiteral("/share")});
            Palette::window();
        },
        "unable to find bundle named Tarnwick_Tarnwick");
}

TEST(ResourceBundleDeathTest, LaterFolderIsUsedWhenTheFirstHasNoBundle)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_EXIT(
        {
            Resources::setSearchFoldersForTesting({empty.path(), QStringLiteral(TARNWICK_BIN_DIR)});
            bool ok = Resources::bundleFolder() == QDir(QStringLiteral(TARNWICK_BIN_DIR)).absolutePath()
                && Palette::named(QStringLiteral("Ink1"), Appearance::light).isValid();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Runs in the child against a bundle without font files and icon; exits 0 when headings fall back to the
// heavy system font with their tracking and the icon to its symbol at the same size.
[[noreturn]] void checkFallbacks()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Resources::setSearchFoldersForTesting({QStringLiteral(TARNWICK_BIN_DIR "/bundle-minimal")});
    int argc = 1;
    char name[] = "ResourceBundleTests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    bool ok = !BrandFont::registered();
    QFont heading = BrandRole {34}.font();
    ok = ok && QFontInfo(heading).family() != QLatin1String(BrandFont::kFamily);
    ok = ok && heading.weight() == QFont::ExtraBold && fontPoints(heading) == 34;
    ok = ok && std::abs(heading.letterSpacing() - (-1.19)) < 1.0 / 64;

    ok = ok && AppIconImage::image().isNull();
    AppIconImage icon(88);
    QImage drawn = icon.grab().toImage();
    ok = ok && icon.size() == QSize(88, 88) && drawn.size() == QSize(88, 88);
    int accent = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
            accent += drawn.pixelColor(x, y).rgb() == Palette::accent().rgb();
    ok = ok && accent > 200;
    std::exit(ok ? 0 : 1);
}

TEST(ResourceBundleDeathTest, WithoutFontAndIconTheFallbacksAreDrawn)
{
    EXPECT_EXIT(checkFallbacks(), testing::ExitedWithCode(0), "");
}

}
}
