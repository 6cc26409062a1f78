/*
 * Builds the fonts the widgets use from one helper, systemFont, which starts from the current
 * application font or the system fixed-width font and then sets a size and a weight. fontPoints
 * reads a size back in the same units. The Typeface and Glyph namespaces fix one size and weight
 * per role. Each call builds a new QFont from the application font as it is at that moment.
 */
#include "DesignWidgets/Typeface.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

namespace tarnwick {

// Size and weight are set on a copy, and every role function goes through here. Example: 13 is
// whole, so it becomes a 13-pixel font. 10.5 is not whole, so it becomes a 7.875-point font,
// because 10.5 × 72 / 96 = 7.875.
QFont systemFont(qreal points, QFont::Weight weight, bool monospaced)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    // The TypeWriter hint asks font matching for a fixed-pitch face, in case the fixed font cannot
    // be matched as named.
    if (monospaced)
        font.setStyleHint(QFont::TypeWriter);
    // Points are logical pixels: whole sizes are set exactly; fractional ones through 96 dpi points.
    if (points == std::floor(points))
        font.setPixelSize(static_cast<int>(points));
    else
        font.setPointSizeF(points * 72.0 / 96.0);
    font.setWeight(weight);
    return font;
}

// This is the inverse of systemFont. A positive pixelSize means the size was set in pixels, and it
// is returned unchanged. Otherwise the point size is converted back at 96 dpi, so 7.875 pt gives
// 10.5 again.
qreal fontPoints(const QFont& font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * 96.0 / 72.0;
}

namespace Typeface {

QFont lead() { return systemFont(15); }
QFont body() { return systemFont(13); }
QFont bodyMedium() { return systemFont(13, QFont::Medium); }
QFont bodyStrong() { return systemFont(13, QFont::DemiBold); }
QFont caption() { return systemFont(12); }
QFont captionStrong() { return systemFont(12, QFont::DemiBold); }
QFont small() { return systemFont(11); }
QFont smallStrong() { return systemFont(11, QFont::DemiBold); }
QFont badge() { return systemFont(10, QFont::DemiBold); }
QFont cardTitle() { return systemFont(15, QFont::DemiBold); }
QFont dayHeader() { return systemFont(17, QFont::DemiBold); }
QFont windowTitle() { return systemFont(13, QFont::DemiBold); }
QFont stageTitle() { return systemFont(28, QFont::Bold); }
QFont fileName() { return systemFont(11, QFont::Normal, true); }
QFont mono() { return systemFont(13, QFont::Normal, true); }
QFont monoSmall() { return systemFont(12, QFont::Normal, true); }
// This is the only fractional size in these tables, so it is the only role that takes the
// point-size path in systemFont.
QFont monoTiny() { return systemFont(10.5, QFont::Normal, true); }

}

namespace Glyph {

QFont badge() { return systemFont(7, QFont::Bold); }
QFont check() { return systemFont(9, QFont::ExtraBold); }
QFont pill() { return systemFont(10, QFont::DemiBold); }
QFont back() { return systemFont(12, QFont::DemiBold); }
QFont title() { return systemFont(13, QFont::Medium); }
QFont checkRow() { return systemFont(13, QFont::DemiBold); }
QFont stageNav() { return systemFont(14, QFont::DemiBold); }
QFont folder() { return systemFont(16, QFont::Medium); }
QFont notice() { return systemFont(18, QFont::Medium); }
QFont drive() { return systemFont(20); }
QFont stripTile() { return systemFont(20, QFont::Light); }
QFont tile() { return systemFont(22, QFont::Light); }
QFont illustration() { return systemFont(22, QFont::Medium); }
QFont frame() { return systemFont(26, QFont::Light); }
QFont empty() { return systemFont(28, QFont::Light); }

}

}
