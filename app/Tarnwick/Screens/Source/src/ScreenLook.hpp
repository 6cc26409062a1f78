#pragma once

#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>


class QPushButton;
class QWidget;

// Small drawing pieces the source screen's views share.
namespace tarnwick::sourcelook {

/// A solid button of the design system at a control size.
QPushButton* solidButton(const QString& title, TarnwickButtonStyle::Kind kind, ControlSize size, QWidget* parent);

/// The drive card's elevation: its shadow at `opacity` (0 draws nothing), blur 10, 6 points down.
void paintElevation(QPainter& painter, const QRectF& rect, qreal radius, double opacity);
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius);
/// The application icon filling `rect`, without colour.
void paintDesaturatedAppIcon(QPainter& painter, const QRectF& rect);

}
