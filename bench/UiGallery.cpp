// ui-gallery OUTDIR: writes one PNG per design-system sample in the light and the dark palette, so the
// pieces can be looked at without starting the application.
#include "DesignGallery/Gallery.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Resources.hpp"
#include "UITestSupport/UITest.hpp"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLayout>
#include <QPixmap>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // A platform the caller set is kept; otherwise rendering needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the argument check, because Qt removes its own options from argc and argv.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui-gallery OUTDIR\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parents, and it succeeds when the folder already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "ui-gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    // A fixed font and pixel size keep text metrics the same in every image.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    tarnwick::Resources::bundleFolder();
    tarnwick::BrandFont::registered();

    int written = 0;
    for (auto appearance : {tarnwick::Appearance::light, tarnwick::Appearance::dark}) {
        // The palette is set before each sample is built, so every widget of this pass is made
        // under it.
        QApplication::setPalette(tarnwick::Palette::qtPalette(appearance));
        const QString suffix = appearance == tarnwick::Appearance::light ? QStringLiteral("light") : QStringLiteral("dark");
        for (const auto& sample : tarnwick::gallery::samples()) {
            std::unique_ptr<QWidget> widget(sample.make());
            // Settling, showing and processing events let layout and pending paints finish before
            // the grab.
            tarnwick::uitest::settleSize(*widget);
            widget->show();
            QApplication::processEvents();
            // A sample named "button" gives "button-light.png" and then "button-dark.png".
            QString path = out.filePath(sample.name + QLatin1Char('-') + suffix + QStringLiteral(".png"));
            if (!widget->grab().save(path)) {
                std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(path));
                // Stops at the first failure; images already written stay in the folder.
                return 1;
            }
            std::printf("%s\n", qPrintable(path));
            ++written;
        }
    }
    std::printf("ui-gallery: %d images\n", written);
    return 0;
}
