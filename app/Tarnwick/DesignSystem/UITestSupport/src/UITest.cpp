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

QString saveGrab(QWidget& widget, const QString& name)
{
    if (!widget.isVisible()) {
        widget.ensurePolished();
        if (QLayout* layout = widget.layout())
            layout->activate();
        if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized))
            widget.adjustSize();
    }
    QString path = QDir(screensFolder()).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path))
        return {};
    return path;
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
