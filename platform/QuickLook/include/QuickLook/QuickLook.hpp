#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace tarnwick {

class Desktop;

/// The desktop's quick previewer for one file at a time. Used on the GUI thread.
class QuickLook {
public:
    virtual ~QuickLook() = default;

    /// Shows the file, replacing the one an open previewer shows.
    virtual void showFile(const QString& path) = 0;
};

/// The session bus's previewer (org.gnome.NautilusPreviewer); without one, the file opens through `fallback`
/// in the desktop's default viewer.
class SessionQuickLook : public QuickLook {
public:
    explicit SessionQuickLook(std::shared_ptr<Desktop> fallback,
                              QDBusConnection bus = QDBusConnection::sessionBus());

    void showFile(const QString& path) override;

private:
    std::shared_ptr<Desktop> m_fallback;
    QDBusConnection m_bus;
};

}
