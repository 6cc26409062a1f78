#pragma once

#include "DesignWidgets/Palette.hpp"

#include <QColor>
#include <QStringList>
#include <QString>

class QWidget;

/// Support for widget tests. Link TarnwickUITestSupport instead of GTest::gtest_main: its main() makes a
/// QApplication on the offscreen platform with the fixed fonts (DejaVu Sans 13, English/US locale), the
/// light palette and the resource bundle registered, then runs every GoogleTest case.
namespace tarnwick::uitest {

/// Grabs `widget` (laid out first if it was never shown) into <build>/screens/<name>.png and returns the
/// file's path; an empty string when it could not be written.
QString saveGrab(QWidget& widget, const QString& name);

/// Gives a top-level widget its natural size, with the height its wrapping rows need at its width (Qt's
/// own adjustSize() measures that height at the size-hint width, which fixed-width widgets do not have).
void settleSize(QWidget& widget);

/// The folder saveGrab() writes into (created on demand).
QString screensFolder();

/// True when each of red, green and blue differ by at most `tolerance` (antialiasing, gradients).
bool colorsClose(const QColor& a, const QColor& b, int tolerance);

/// How many pixels of the widget's grab lie within `tolerance` of `color` (see colorsClose).
int pixelsNear(QWidget& widget, const QColor& color, int tolerance);

/// `over` drawn at `alpha` opacity on `under`: what a faded (disabled) piece looks like.
QColor blend(const QColor& over, const QColor& under, double alpha);

/// What in `screen` kept the other appearance's colours through a switch to `shown`: each token whose value
/// there (and in no token of `shown`) fills a patch of the grab, and each visible label whose text has it.
QStringList staleColours(QWidget& screen, Appearance shown);

/// Switches the whole application to the light or dark palette built from the design tokens.
void setAppearance(Appearance appearance);

/// Restores the previous appearance when it goes out of scope.
class ScopedAppearance {
public:
    explicit ScopedAppearance(Appearance appearance);
    ~ScopedAppearance();
    ScopedAppearance(const ScopedAppearance&) = delete;
    ScopedAppearance& operator=(const ScopedAppearance&) = delete;

private:
    Appearance m_previous;
};

}
