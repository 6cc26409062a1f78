/*
 * Turns an update status into its display text. Only the last-checked case depends on time, shown
 * relative to now; a kind outside the enum yields an empty string.
 */
#include "Environment/UpdateStatus.hpp"

#include "DesignSystem/Fmt.hpp"

namespace tarnwick {

QString UpdateStatus::label(const QDateTime& now) const
{
    switch (kind) {
    case Kind::available:
        return QStringLiteral("Update available: ") + version;
    case Kind::lastChecked:
        return QStringLiteral("Checked ") + Fmt::relative(date, now);
    case Kind::unknown:
        return QStringLiteral("Not checked yet");
    case Kind::checking:
        return QStringLiteral("Checking\u2026");
    case Kind::upToDate:
        return QStringLiteral("You\u2019re up to date");
    }
    return {};
}

}
