#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;

namespace tarnwick {

/// Symbol images by their symbol names ("sdcard", "camera.aperture", "checkmark.circle.fill", ...), drawn
/// from the SVG files of the resource bundle and tinted with one colour. Write names as string literals in
/// a call of a function whose name contains "symbol" (Symbol::pixmap, SymbolView::setSymbol, a Pill's
/// setSymbol, a function returning a name named like symbolName()): a test checks every such name resolves.
namespace Symbol {

/// True when the bundle holds an image for this name.
bool exists(const QString& name);

/// The square side, in logical pixels, of a symbol drawn in a Glyph font: about 1.2 × its size.
int side(const QFont& glyph);

/// The symbol at side(glyph) logical pixels, tinted `color`, for a device pixel ratio; the glyph's weight
/// sets the stroke. A null pixmap for an unknown name. Cached; GUI thread only.
QPixmap pixmap(const QString& name, const QFont& glyph, const QColor& color, qreal devicePixelRatio = 1.0);

/// Draws the symbol centred in `rect`, at most side(glyph) and scaled down to fit; nothing for an unknown name.
void paint(QPainter& painter, const QRectF& rect, const QString& name, const QFont& glyph, const QColor& color);

/// Draws the symbol scaled to fit `rect` whatever the glyph's size (the glyph only sets the stroke).
void paintFitted(QPainter& painter, const QRectF& rect, const QString& name, const QFont& glyph,
                 const QColor& color);

}

}
