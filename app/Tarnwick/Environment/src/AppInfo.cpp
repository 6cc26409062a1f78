/*
 * Holds the program's version and build, with an em dash in place of an empty value. current()
 * builds its value once from build-time macros and keeps it for the program's life.
 */
#include "Environment/AppInfo.hpp"

namespace tarnwick {

AppInfo AppInfo::make(const QString& version, const QString& build, bool isUniversal)
{
    const QString dash = QStringLiteral("\u2014");
    return {version.isEmpty() ? dash : version, build.isEmpty() ? dash : build, isUniversal};
}

const AppInfo& AppInfo::current()
{
    static const AppInfo info = make(QStringLiteral(TARNWICK_VERSION), QStringLiteral(TARNWICK_BUILD));
    return info;
}

}
