/*
 * Fixed web addresses built from one site root. Each page URL is made on first use and kept in a
 * function-local static, while the host name and mail link are built again on every call.
 */
#include "Environment/Support.hpp"

namespace tarnwick::Support {

namespace {

const QString kSite = QStringLiteral("https://tarnwick.app");
const QString kSupportAddress = QStringLiteral("support@tarnwick.app");

}

const QUrl& site()
{
    static const QUrl url(kSite);
    return url;
}

QString siteHost()
{
    return site().host();
}

const QUrl& privacy()
{
    static const QUrl url(kSite + "/privacy");
    return url;
}

const QUrl& terms()
{
    static const QUrl url(kSite + "/terms");
    return url;
}

const QUrl& supportPage()
{
    static const QUrl url(kSite + "/support");
    return url;
}

const QUrl& internalDiskURL()
{
    static const QUrl url(kSite + "/guides/photos-deleted-from-mac");
    return url;
}

QUrl mailLink()
{
    return QUrl("mailto:" + kSupportAddress);
}

}
