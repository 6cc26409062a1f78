#include "UITestSupport/UITest.hpp"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace tarnwick::uitest {

QString screensFolder()
{
    QString folder = QStringLiteral(TARNWICK_BUILD_DIR "/screens");
    QDir().mkpath(folder);
    return folder;
}

void settleSize(QWidget& widget)
{
    widget.ensurePolished();
    widget.adjustSize();
    QLayout* layout = widget.layout();
    if (layout && layout->hasHeightForWidth())
        widget.resize(widget.width(), std::max(widget.height(), layout->totalHeightForWidth(widget.width())));
}

QString saveGrab(QWidget& widget, const QString& name)
{
    if (!widget.isVisible() && !widget.testAttribute(Qt::WA_Resized))
        settleSize(widget);
    QString path = QDir(screensFolder()).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path))
        return {};
    return path;
}

bool colorsClose(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor blend(const QColor& over, const QColor& under, double alpha)
{
    return QColor::fromRgbF(over.redF() * alpha + under.redF() * (1 - alpha),
                            over.greenF() * alpha + under.greenF() * (1 - alpha),
                            over.blueF() * alpha + under.blueF() * (1 - alpha));
}

void setAppearance(Appearance appearance)
{
    QApplication::setPalette(Palette::qtPalette(appearance));
}

ScopedAppearance::ScopedAppearance(Appearance appearance)
    : m_previous(currentAppearance())
{
    setAppearance(appearance);
}

ScopedAppearance::~ScopedAppearance()
{
    setAppearance(m_previous);
}

}
