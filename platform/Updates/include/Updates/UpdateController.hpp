#pragma once

#include "Updates/Appcast.hpp"

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;


namespace tarnwick {

class Settings;

/// What a check tells its delegate: exactly one of the three, once per check, on the controller's thread.
class UpdateCheckDelegate {
public:
    virtual ~UpdateCheckDelegate() = default;
    /// The feed lists a version above the running one; `item` is the highest listed.
    virtual void didFindValidUpdate(const AppcastItem& item) = 0;
    /// The highest version listed is the running one or older.
    virtual void didNotFindUpdate() = 0;
    /// The feed could not be fetched or read; lastUpdateCheckDate() still gives the previous check.
    virtual void didAbortWithError(const QString& error) = 0;
};

/// Checks an appcast for a newer release, when asked and on a schedule. It only tells: nothing is downloaded
/// or installed; a newer release found by a check the user asked for has its web page opened.
class UpdateController final : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// The running version, dotted numbers.
        QString currentVersion;
        /// Holds the feed address, the automatic-check flag and the last check's date.
        std::shared_ptr<Settings> settings;
        /// Opens a release page; without one, the desktop's browser.
        std::function<void(const QUrl&)> openPage;
        /// A fetch that has not finished by then is given up.
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        /// Automatic checks come this long after the last one, and never sooner than `firstCheckDelay`
        /// after start.
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(1);
    };

    /// Starts at once: schedules the automatic checks when they are on. `delegate` must outlive it.
    UpdateController(Options options, UpdateCheckDelegate* delegate, QObject* parent = nullptr);
    ~UpdateController() override;

    /// False while a check runs.
    bool canCheckForUpdates() const { return !m_reply; }
    bool automaticallyChecksForUpdates() const;
    /// Stored at once; turning it on schedules the next check, off cancels the one waiting.
    void setAutomaticallyChecksForUpdates(bool checks);
    /// When a check last finished with an answer; nothing before the first.
    std::optional<QDateTime> lastUpdateCheckDate() const;

    /// A check the user asked for; does nothing while one runs.
    void checkForUpdates();
    /// A check nobody waits for: a newer release is only reported to the delegate.
    void checkForUpdatesInBackground();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void startCheck(bool userInitiated);
    void finishCheck();
    void abortCheck(const QString& error);
    void scheduleAutomaticCheck();
    /// https, or plain http to this machine only (a feed served by a local test or proxy).
    static bool isTrustedFeed(const QUrl& url);

    Options m_options;
    UpdateCheckDelegate* m_delegate;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    bool m_userInitiated = false;
    QTimer m_schedule;
};

}
