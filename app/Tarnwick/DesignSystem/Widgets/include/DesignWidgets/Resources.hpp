#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick::Resources {

/// The external resource file holding colours, the brand font, the application icon and the symbols.
inline constexpr const char* kFileName = "Tarnwick_Tarnwick.rcc";

/// Registers the resource file on first use and returns the folder it was found in. Looked for beside the
/// executable, then in the install's data folder (<exe>/../share/tarnwick, then <prefix>/share/tarnwick).
/// When none opens the program stops with "unable to find bundle named Tarnwick_Tarnwick". Thread-safe.
QString bundleFolder();

/// The Qt resource path of a file in the bundle, e.g. path("colors.json") is ":/tarnwick/colors.json".
/// Registers the bundle first.
QString path(const QString& name);

/// The folders searched, in order; a QCoreApplication must exist for the executable's folder.
QStringList searchFolders();

/// Tests only: search these folders instead. Takes effect only before the first registration.
void setSearchFoldersForTesting(const QStringList& folders);

}
