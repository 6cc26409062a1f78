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

/// How a check the user asked for ended, for the window that answers it.
struct UpdateCheckAnswer {
    enum class Kind { upToDate, available, failed };
    Kind kind = Kind::upToDate;
    /// The running version.
    QString currentVersion;
    /// The newest release listed; only for `available`.
    AppcastItem update;
    /// Why the check failed, in words for the user; only for `failed`.
    QString error;
};

/// Checks an appcast for a newer release, when asked and on a schedule. It only tells: nothing is downloaded
/// or installed; a check the user asked for is also answered through `Options::answerUser`.
class UpdateController final : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// The running version, dotted numbers.
        QString currentVersion;
        /// Holds the feed address, the automatic-check flag and the last check's date.
        std::shared_ptr<Settings> settings;
        /// Shows the user the end of a check they asked for, after the delegate has heard it; without one,
        /// nothing is shown.
        std::function<void(const UpdateCheckAnswer&)> answerUser;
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

    /// A check the user asked for; while one runs, that one is answered to the user instead.
    void checkForUpdates();
    /// A check nobody waits for: a newer release is only reported to the delegate.
    void checkForUpdatesInBackground();

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void startCheck(bool userInitiated);
    void finishCheck();
    void abortCheck(const QString& error);
    void answer(UpdateCheckAnswer answer);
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
