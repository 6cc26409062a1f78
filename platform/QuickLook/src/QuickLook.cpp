/*
 * Sends a file to the session bus's previewer as a ShowFile call and, when that call does not
 * succeed, hands the file's URL to the desktop instead.
 */
#include "QuickLook/QuickLook.hpp"

#include "Desktop/Desktop.hpp"

#include <QDBusMessage>
#include <QUrl>

namespace tarnwick {

SessionQuickLook::SessionQuickLook(std::shared_ptr<Desktop> fallback, QDBusConnection bus)
    : m_fallback(std::move(fallback))
    , m_bus(std::move(bus))
{
}

void SessionQuickLook::showFile(const QString& path)
{
    // The fully encoded URL keeps spaces and '#' in the name intact on the other side, as the
    // tests check.
    QUrl url = QUrl::fromLocalFile(path);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.NautilusPreviewer"),
                                                       QStringLiteral("/org/gnome/NautilusPreviewer"),
                                                       QStringLiteral("org.gnome.NautilusPreviewer"),
                                                       QStringLiteral("ShowFile"));
    // No parent window handle; an open previewer stays open and shows the new file.
    call << url.toString(QUrl::FullyEncoded) << 0 << false;
    // The fallback and URL are captured by copy. A null fallback means nothing opens when the
    // previewer is absent.
    callOrElse(m_bus, call, [fallback = m_fallback, url] {
        if (fallback)
            fallback->openUrl(url);
    });
}

}
