/*
 * Finds the resource bundle file kFileName on disk, registers it with Qt's resource system once,
 * and builds ":/tarnwick/" paths into it. path() forces the lookup through bundleFolder(), whose
 * static runs locateAndRegister() exactly once per process. A test can replace the search list
 * beforehand with setSearchFoldersForTesting(), and a mutex guards that list.
 */
#include "DesignWidgets/Resources.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QResource>

#include <optional>

namespace tarnwick::Resources {

namespace {

QMutex& overrideMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QStringList>& overrideFolders()
{
    static std::optional<QStringList> folders;
    return folders;
}

// Tries the folders in order and keeps the first one that both holds the file and registers it; a
// candidate that fails to register falls through to the next folder. If none succeeds, qFatal
// aborts the program.
QString locateAndRegister()
{
    for (const QString& folder : searchFolders()) {
        QString candidate = QDir(folder).filePath(QString::fromLatin1(kFileName));
        if (!QFileInfo(candidate).isFile())
            continue;
        if (QResource::registerResource(candidate))
            return QDir(folder).absolutePath();
    }
    qFatal("unable to find bundle named Tarnwick_Tarnwick");
    return {};
}

}

// The order is the executable's folder, then ../share/tarnwick beside it, then the build-time
// install folder unless it is already listed. An empty applicationDirPath, as before a
// QCoreApplication exists, leaves only the install folder.
QStringList searchFolders()
{
    {
        QMutexLocker lock(&overrideMutex());
        if (overrideFolders())
            return *overrideFolders();
    }
    QStringList folders;
    QString exeFolder = QCoreApplication::applicationDirPath();
    if (!exeFolder.isEmpty()) {
        folders << exeFolder;
        folders << QDir::cleanPath(exeFolder + QStringLiteral("/../share/tarnwick"));
    }
    QString installed = QStringLiteral(TARNWICK_INSTALL_DATA_DIR);
    if (!folders.contains(installed))
        folders << installed;
    return folders;
}

// Takes effect only before the first path() or bundleFolder() call, since bundleFolder() caches
// its answer for the rest of the process.
void setSearchFoldersForTesting(const QStringList& folders)
{
    QMutexLocker lock(&overrideMutex());
    overrideFolders() = folders;
}

QString bundleFolder()
{
    // A function-local static gives the once-only guard, safe when two threads arrive first together.
    static const QString folder = locateAndRegister();
    return folder;
}

QString path(const QString& name)
{
    // The call's result is dropped; it is made so that the bundle is registered before the
    // returned path is opened.
    bundleFolder();
    return QStringLiteral(":/tarnwick/") + name;
}

}
