/*
 * SessionDesktop opens URLs through an opener that can be injected and defaults to
 * QDesktopServices. It reveals items by calling the file manager's ShowItems over D-Bus.
 * callOrElse sends that call without blocking. When the call fails, times out or finds the bus
 * unconnected, the same opener opens the item's folder.
 */
#include "Desktop/Desktop.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace tarnwick {

namespace {

// Desktop services start on demand; long enough for that, short enough that a fallback still feels like a reply.
constexpr int kCallTimeoutMs = 5000;

}

void callOrElse(const QDBusConnection& bus, const QDBusMessage& call, std::function<void()> onFailure)
{
    if (!bus.isConnected()) {
        // With no connection the fallback runs before callOrElse returns, not from the event loop.
        onFailure();
        return;
    }
    // The watcher lives on the heap until its finished handler deletes it. The timeout turns an
    // unanswered call into an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [onFailure = std::move(onFailure)](QDBusPendingCallWatcher* finished) {
                         if (finished->isError())
                             onFailure();
                         finished->deleteLater();
                     });
}

SessionDesktop::SessionDesktop(QDBusConnection bus, UrlOpener opener)
    : m_bus(std::move(bus))
    , m_opener(std::move(opener))
{
    if (!m_opener)
        m_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void SessionDesktop::openUrl(const QUrl& url)
{
    m_opener(url);
}

void SessionDesktop::revealInFiles(const QString& path)
{
    QFileInfo info(path);
    // A folder opens itself; anything else, including a missing path, opens its containing folder.
    QUrl folder = QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    // ShowItems takes a list of fully encoded file URIs and a startup id, sent here as an empty
    // string.
    call << QStringList {QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    // The opener is copied into the callback, so a late failure does not reach back into this
    // object.
    callOrElse(m_bus, call, [opener = m_opener, folder] { opener(folder); });
}

}
