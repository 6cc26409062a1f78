#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>

class QWidget;

namespace tarnwick {

class AppModel;

// Small pieces the scan, imaging and done screens share.
namespace look {

/// Paints the window colour behind the whole screen.
void fillWithWindow(QWidget& screen);
/// The header bar with the source's title at its leading end and nothing at its trailing end.
QWidget* sourceHeader(AppModel& model, QWidget* parent);
/// The part of an image of `size` that fills `target`'s aspect ratio, centred; the overflow is cut off.
QRectF aspectFillSource(const QSizeF& size, const QSizeF& target);

}

}
