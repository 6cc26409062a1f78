// Renders an SVG to a square PNG: render_icon IN.svg OUT.png SIDE
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char** argv)
{
    // Set before QGuiApplication is built so the tool runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exit code 2 means wrong arguments; 1 means an unreadable SVG, a bad side or a failed save.
    if (argc != 4)
        return 2;
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    // toInt yields 0 for non-numeric text, which the check below refuses.
    int side = QString::fromLocal8Bit(argv[3]).toInt();
    if (!renderer.isValid() || side <= 0)
        return 1;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so it is cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Ends the painter so all drawing is finished before the image is saved.
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
