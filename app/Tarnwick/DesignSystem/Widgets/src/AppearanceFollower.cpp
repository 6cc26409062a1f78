/*
 * Keeps the application palette and the shared motion setting in step with the desktop. Both
 * desktop signals are connected before the first apply, and applyScheme maps the desktop's colour
 * scheme to an Appearance, keeping the fallback for any scheme other than dark or light.
 */
#include "DesignWidgets/AppearanceFollower.hpp"

#include "Appearance/DesktopAppearance.hpp"
#include "DesignWidgets/Motion.hpp"

#include <QApplication>

namespace tarnwick {

AppearanceFollower::AppearanceFollower(DesktopAppearance& desktop, Appearance fallback, QObject* parent)
    : QObject(parent)
    , m_desktop(desktop)
    , m_fallback(fallback)
{
    connect(&desktop, &DesktopAppearance::colorSchemeChanged, this, &AppearanceFollower::applyScheme);
    connect(&desktop, &DesktopAppearance::reduceMotionChanged, this, &AppearanceFollower::applyMotion);
    // Standard widgets (menus, fields, dialogs) take the design's colours too.
    applyScheme();
    // Applying both once here sets the palette and motion before any change signal can arrive.
    applyMotion();
}

void AppearanceFollower::applyScheme()
{
    Appearance appearance = m_fallback;
    if (m_desktop.colorScheme() == ColorScheme::dark)
        appearance = Appearance::dark;
    else if (m_desktop.colorScheme() == ColorScheme::light)
        appearance = Appearance::light;
    QApplication::setPalette(Palette::qtPalette(appearance));
}

void AppearanceFollower::applyMotion()
{
    Motion::setReduceMotion(m_desktop.reduceMotion());
}

}
