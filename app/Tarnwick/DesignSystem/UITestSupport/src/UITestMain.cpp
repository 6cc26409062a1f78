// The main() of widget tests: compiled into each test that links TarnwickUITestSupport, so it wins over
// GoogleTest's own main.
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Resources.hpp"
#include "UITestSupport/UITest.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLocale>

int main(int argc, char** argv)
{
    // Fixed environment whatever the caller's: no display, one locale, one font.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    tarnwick::Resources::bundleFolder();
    tarnwick::BrandFont::registered();
    tarnwick::uitest::setAppearance(tarnwick::Appearance::light);
    return RUN_ALL_TESTS();
}
