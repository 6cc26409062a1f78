#pragma once

#include <QDBusConnection>
#include <QUrl>

#include <functional>
#include <memory>

class QDBusMessage;

namespace tarnwick {

/// The desktop's ways of opening web pages, mail links, files and folders. Used on the GUI thread.
class Desktop {
public:
    virtual ~Desktop() = default;

    /// Opens a page, a mail link or a file in the application the user chose for it.
    virtual void openUrl(const QUrl& url) = 0;

    /// Shows a file or folder selected in the file manager; opens its folder when no file manager offers that.
    virtual void revealInFiles(const QString& path) = 0;
};

/// Opens a URL with the desktop's default application.
using UrlOpener = std::function<void(const QUrl&)>;

/// The session bus's file manager (org.freedesktop.FileManager1) and QDesktopServices. `opener` replaces
/// QDesktopServices, for tests.
class SessionDesktop : public Desktop {
public:
    explicit SessionDesktop(QDBusConnection bus = QDBusConnection::sessionBus(), UrlOpener opener = {});

    void openUrl(const QUrl& url) override;
    void revealInFiles(const QString& path) override;

private:
    QDBusConnection m_bus;
    UrlOpener m_opener;
};

/// Sends a call without waiting for it; `onFailure` runs on this thread's event loop when the call fails or
/// goes unanswered, and at once when the bus is not connected.
void callOrElse(const QDBusConnection& bus, const QDBusMessage& call, std::function<void()> onFailure);

}
