#include "System/DestinationPath.hpp"

#include <QDir>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::DestinationPath {

namespace {

// Components as a file URL gives them: "/" first, then each non-empty segment, nothing resolved.
QStringList components(const QString& path)
{
    QStringList parts;
    if (path.startsWith(QLatin1Char('/')))
        parts << QStringLiteral("/");
    parts << path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts;
}

QString loginName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return {};
}

// Length of the /media/USER or /run/media/USER prefix under which removable volumes are mounted; 0 if none.
qsizetype volumePrefixLength(const QStringList& parts, const QString& user)
{
    if (user.isEmpty())
        return 0;
    if (parts.size() >= 4 && parts[1] == QLatin1String("media") && parts[2] == user)
        return 3;
    if (parts.size() >= 5 && parts[1] == QLatin1String("run") && parts[2] == QLatin1String("media") && parts[3] == user)
        return 4;
    return 0;
}

}

QString display(const QString& folder, const QString& home, const QString& user)
{
    const QString standardized = QDir::cleanPath(folder);
    QStringList parts = components(standardized);

    if (qsizetype volume = volumePrefixLength(parts, user.isEmpty() ? loginName() : user); volume > 0) {
        parts = parts.mid(volume);
    } else if (!home.isEmpty() && folder.startsWith(home + QLatin1Char('/'))) {
        // The prefix test reads the path as given; the drop counts the standardized components.
        parts = parts.mid(std::min(components(home).size(), parts.size()));
    } else if (!parts.isEmpty()) {
        parts.removeFirst();
    }

    if (parts.isEmpty())
        return folder;
    return parts.join(QStringLiteral(" \u203A "));
}

}
