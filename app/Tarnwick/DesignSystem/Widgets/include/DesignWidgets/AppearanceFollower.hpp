#pragma once

#include "DesignWidgets/Palette.hpp"

#include <QObject>

namespace tarnwick {

class DesktopAppearance;

/// Keeps the application's palette and motion with the desktop: light or dark as the desktop asks,
/// `fallback` while it asks neither, and no animations while the desktop has turned its own off.
class AppearanceFollower : public QObject {
    Q_OBJECT
public:
    AppearanceFollower(DesktopAppearance& desktop, Appearance fallback, QObject* parent = nullptr);

private:
    void applyScheme();
    void applyMotion();

    DesktopAppearance& m_desktop;
    Appearance m_fallback;
};

}
