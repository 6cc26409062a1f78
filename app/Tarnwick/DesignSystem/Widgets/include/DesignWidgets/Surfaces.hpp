#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;
class QWidget;

namespace tarnwick {

/// A rounded rectangle with continuous corners (the curve eases into the straight edges instead of meeting
/// them at a circle's tangent). Every rounded shape of the design system uses it.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

/// Draws a soft shadow of `shape` in `color` (alpha included), blurred by `blurRadius` and moved by
/// (dx, dy). A blur of 0 draws the shape sharp. The shadow reaches blurRadius beyond the shape, so a widget
/// that paints its own shadow must leave that much room, or use SurfaceShadowEffect.
void paintShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, qreal blurRadius, qreal dx,
                 qreal dy);

/// The card surface: `fill` behind, a `ring` outline `ringWidth` wide inside the edge. Its shadow (Palette::shadow
/// at 0.1, blur 10, 6 down) is drawn here only when `shadow` is true; widgets give it room with
/// SurfaceShadowEffect or Surface instead.
void paintCardSurface(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, const QColor& ring,
                      qreal ringWidth, bool shadow = false);

/// The inner panel surface: Palette::panel() behind.
void paintPanelSurface(QPainter& painter, const QRectF& rect, qreal radius);

/// The highlight surface: Palette::highlight() behind, Palette::highlightRing() `ringWidth` wide inside the edge.
void paintHighlightSurface(QPainter& painter, const QRectF& rect, qreal radius, qreal ringWidth);

/// The keyboard-focus ring of the design system (the accent at 60 %), `width` wide inside the edge of the
/// rounded rectangle; pass a rectangle grown by the width to draw it outside a shape.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius, qreal width = 2);

/// True while `widget` has focus that came from the keyboard (Tab, arrows), when a focus ring should show.
bool showsFocusRing(const QWidget& widget);

/// An outline `width` wide drawn inside the edge of the rounded rectangle.
void paintInnerRing(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width);

}

#include <functional>

class QWidget;

namespace tarnwick {

/// The standard backgrounds as modifiers of an existing widget: the surface is painted behind the widget's
/// own content on every paint, with colours looked up then (so appearance changes show), and a card's shadow
/// is drawn by a sibling behind the widget, outside its rectangle, without changing its size. Calling one
/// again replaces the widget's surface.
void cardSurface(QWidget& widget, qreal radius, std::function<QColor()> fill, std::function<QColor()> ring,
                 qreal ringWidth, bool shadow);
/// Palette::panel() behind the widget.
void panelSurface(QWidget& widget, qreal radius);
/// Palette::highlight() behind, Palette::highlightRing() ring `ringWidth` wide inside the edge.
void highlightSurface(QWidget& widget, qreal radius, qreal ringWidth);
/// Removes a surface set by one of the three above.
void clearSurface(QWidget& widget);

}
