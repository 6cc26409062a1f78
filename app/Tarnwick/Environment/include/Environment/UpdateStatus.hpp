#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace tarnwick {

/// What the last update check said, as the About window, the footers and the settings show it.
struct UpdateStatus {
    enum class Kind { available, lastChecked, unknown, checking, upToDate };

    Kind kind = Kind::unknown;
    /// The version found; only for `available`.
    QString version;
    /// When the last check finished; only for `lastChecked`.
    QDateTime date;

    static UpdateStatus available(QString version) { return {Kind::available, std::move(version), {}}; }
    static UpdateStatus lastChecked(QDateTime date) { return {Kind::lastChecked, {}, std::move(date)}; }
    static UpdateStatus unknown() { return {}; }
    static UpdateStatus checking() { return {Kind::checking, {}, {}}; }
    static UpdateStatus upToDate() { return {Kind::upToDate, {}, {}}; }

    bool operator==(const UpdateStatus&) const = default;

    /// The text shown; a last check's date is given relative to `now`.
    QString label(const QDateTime& now = QDateTime::currentDateTime()) const;
};

/// What a view may do and show about updates.
struct UpdateActions {
    /// Starts a check the user asked for; does nothing by default.
    std::function<void()> checkForUpdates = [] {};
    /// Views disable their check button when false.
    bool canCheck = true;
    UpdateStatus status;
};

}
