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

// QDir::cleanPath keeps ".." that climbs above the root; the root's parent is the root.
QString canonical(const QString& path)
{
    QString clean = QDir::cleanPath(path);
    while (clean == QLatin1String("/..") || clean.startsWith(QLatin1String("/../")))
        clean = clean.mid(3).isEmpty() ? QStringLiteral("/") : clean.mid(3);
    return clean;
}

// A control character in a folder name would break the line or hide text; show a replacement mark instead.
QString visible(QString text)
{
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    return text;
}

}

QString display(const QString& folder, const QString& home, const QString& user)
{
    // Everything is judged on the canonical path, so ".." can neither dress a folder outside home as one
    // inside it nor put raw components on screen.
    const QString standardized = canonical(folder);
    QStringList parts = components(standardized);

    if (qsizetype volume = volumePrefixLength(parts, user.isEmpty() ? loginName() : user); volume > 0) {
        parts = parts.mid(volume);
    } else if (!home.isEmpty() && standardized.startsWith(canonical(home) + QLatin1Char('/'))) {
        parts = parts.mid(std::min(components(canonical(home)).size(), parts.size()));
    } else if (!parts.isEmpty()) {
        parts.removeFirst();
    }

    if (parts.isEmpty())
        return visible(standardized);
    return visible(parts.join(QStringLiteral(" \u203A ")));
}

}
