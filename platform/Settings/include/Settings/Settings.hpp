#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <optional>

namespace tarnwick {

/// The user's settings, kept as one JSON object in a file of the XDG config folder. Values are read from the
/// file once, when the store is made; every setter writes the whole file at once. Safe to use from any thread.
class Settings {
public:
    /// The store at `$XDG_CONFIG_HOME/tarnwick/settings.json` (~/.config when the variable is unset).
    Settings();
    explicit Settings(QString filePath);

    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }

    /// "By date", "By type" or "One folder"; "By date" when nothing or another text is stored.
    QString recoveryLayout() const;
    void setRecoveryLayout(const QString& layout);

    /// True unless a Boolean false is stored.
    bool showJustFound() const;
    void setShowJustFound(bool show);

    /// The stored path unchanged; without one, the Pictures folder (else the home folder) plus "Recovered".
    QString recoveryBase() const;
    void setRecoveryBase(const QString& path);

    /// "grid" or "list"; "grid" when nothing or another text is stored.
    QString resultsViewMode() const;
    void setResultsViewMode(const QString& mode);

    /// Where update checks read the appcast; the product's own feed when nothing is stored.
    QString updateFeedURL() const;
    void setUpdateFeedURL(const QString& url);

    /// True unless a Boolean false is stored.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool checks);

    /// When an update check last finished; nothing when none did or the stored text is not a date.
    std::optional<QDateTime> lastUpdateCheck() const;
    void setLastUpdateCheck(const QDateTime& date);

private:
    QString storedString(const char* key) const;
    bool storedFlag(const char* key, bool fallback) const;
    void store(const char* key, const QJsonValue& value);

    QString m_filePath;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
};

}
