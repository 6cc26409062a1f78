#pragma once

#include <QString>

namespace tarnwick {

/// The running program's version and build, as the About window and the screens' footers show them.
struct AppInfo {
    QString version;
    QString build;
    /// Built for more than one processor architecture; never so for one Linux executable.
    bool isUniversal = false;

    bool operator==(const AppInfo&) const = default;

    /// This build's values, made once; "—" for a value the build does not carry.
    static const AppInfo& current();
    /// `version` and `build` as given, each "—" when empty.
    static AppInfo make(const QString& version, const QString& build, bool isUniversal = false);
};

}
