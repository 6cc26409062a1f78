#pragma once

#include <QString>
#include <QUrl>

namespace tarnwick::SourceLinks {

/// The product site's host name, as the not-found card names it.
inline QString siteHost() { return QStringLiteral("tarnwick.app"); }
/// The guide for photos deleted from the computer's own disk.
inline QUrl internalDiskURL() { return QUrl(QStringLiteral("https://tarnwick.app/guides/photos-deleted-from-mac")); }

}
