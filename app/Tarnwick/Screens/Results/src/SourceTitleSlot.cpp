/*
 * Builds a label in the window-title font that shows the scanned source's name and follows the
 * model's sourceChanged signal for as long as the label exists.
 */
#include "SourceTitleSlot.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QLabel>

namespace tarnwick {

// Stand-in until the shared progress views land: the source's name alone.
QWidget* makeSourceTitle(AppModel& model, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(Typeface::windowTitle());
    auto show = [label, &model] {
        // The name of a disk image source is its file name and that of a disk is its display name;
        // with no source or another kind, the fixed app name shows.
        QString name = QStringLiteral("Tarnwick");
        if (model.source()) {
            if (const auto* image = std::get_if<DiskImageSource>(&*model.source()))
                name = QString::fromStdString(image->url.filename().string());
            else if (const auto* disk = std::get_if<DiskInfo>(&*model.source()))
                name = QString::fromStdString(displayName(*disk));
        }
        label->setText(name);
    };
    // With the label as the connection's context, the connection ends when the label is destroyed.
    QObject::connect(&model, &AppModel::sourceChanged, label, show);
    show();
    return label;
}

}
