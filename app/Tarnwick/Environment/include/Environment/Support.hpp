#pragma once

#include <QString>
#include <QUrl>

namespace tarnwick {

/// The product's fixed web addresses, opened by the menus and the screens.
namespace Support {

/// The web site's home page.
const QUrl& site();
/// The site's host name, shown as the About window's first link.
QString siteHost();
const QUrl& privacy();
const QUrl& terms();
const QUrl& supportPage();
/// The guide for photos deleted from this computer's own internal disk.
const QUrl& internalDiskURL();
/// A mail link to the support address.
QUrl mailLink();

}

}
