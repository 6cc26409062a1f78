/*
 * Runs update checks against the appcast feed whose address is stored in Settings, with at most
 * one network request at a time. startCheck vets the address and issues a GET. finishCheck, or
 * abortCheck on failure, parses the reply through Appcast, tells the delegate, answers the user
 * when a user asked, and rearms the single-shot timer through scheduleAutomaticCheck. m_reply
 * marks a check in flight and is cleared before rescheduling, because scheduleAutomaticCheck does
 * nothing while it is set. m_userInitiated accumulates across overlapping requests and is consumed
 * by answer.
 */
#include "Updates/UpdateController.hpp"

#include "Log/Log.hpp"
#include "Settings/Settings.hpp"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace tarnwick {

namespace {

// An appcast is a few kilobytes; a larger answer is not one, and is not read into memory.
constexpr qint64 kMaxFeedBytes = 1 << 20;

const Logger& logger()
{
    static const Logger log("app.tarnwick", "Updates");
    return log;
}

}

UpdateController::UpdateController(Options options, UpdateCheckDelegate* delegate, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_delegate(delegate)
    , m_network(new QNetworkAccessManager(this))
{
    // Without shared settings the controller makes its own default Settings, so settings is
    // non-null from here on.
    if (!m_options.settings)
        m_options.settings = std::make_shared<Settings>();
    // Single shot: each finished or failed check rearms it, so timer-driven checks never overlap.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, &UpdateController::checkForUpdatesInBackground);
    scheduleAutomaticCheck();
}

UpdateController::~UpdateController()
{
    // A reply still running when the controller goes reports to nobody.
    if (m_reply) {
        // abort() can emit finished at once; disconnecting first keeps finishCheck and the
        // size-limit lambda from running in a controller being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool UpdateController::automaticallyChecksForUpdates() const
{
    return m_options.settings->automaticallyChecksForUpdates();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool checks)
{
    m_options.settings->setAutomaticallyChecksForUpdates(checks);
    scheduleAutomaticCheck();
}

std::optional<QDateTime> UpdateController::lastUpdateCheckDate() const
{
    return m_options.settings->lastUpdateCheck();
}

void UpdateController::checkForUpdates()
{
    startCheck(true);
}

void UpdateController::checkForUpdatesInBackground()
{
    startCheck(false);
}

bool UpdateController::isTrustedFeed(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == "https")
        return true;
    return url.scheme() == "http" && QHostAddress(url.host()).isLoopback();
}

void UpdateController::startCheck(bool userInitiated)
{
    if (m_reply) {
        // The user waits for the check already under way.
        m_userInitiated = m_userInitiated || userInitiated;
        return;
    }
    // Stopping the timer keeps an automatic check from firing while this one runs.
    m_schedule.stop();
    m_userInitiated = userInitiated;

    QUrl feed(m_options.settings->updateFeedURL(), QUrl::StrictMode);
    if (!isTrustedFeed(feed)) {
        // Reported like any failed fetch, after the caller's own status change has been drawn.
        QMetaObject::invokeMethod(this, [this, feed] {
            logger().error("update feed address is not https: " + feed.toString().toStdString());
            const QString error = QStringLiteral("The update feed address is not a secure web address.");
            m_delegate->didAbortWithError(error);
            // No request was made here, so m_reply stays null and no canCheckForUpdatesChanged
            // pair is emitted.
            answer({UpdateCheckAnswer::Kind::failed, m_options.currentVersion, {}, error});
            scheduleAutomaticCheck();
        }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(feed);
    // Milliseconds; the transfer timer restarts whenever data moves, so only a stalled server
    // fails by this limit.
    request.setTransferTimeout(int(m_options.timeout.count()));
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_network->get(request);
    // Aborting ends the reply with an error, so finishCheck reports an oversized body through
    // abortCheck like any failed fetch.
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > kMaxFeedBytes)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdateController::finishCheck);
    emit canCheckForUpdatesChanged(false);
}

void UpdateController::finishCheck()
{
    // Guards against a finished signal arriving after the reply was already let go.
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    // deleteLater rather than delete, since the reply is still read below and this runs inside its
    // own signal.
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A transport error or any status outside 200–299 aborts; a 404 with no transport error gives
    // "The server answered 404."
    if (reply->error() != QNetworkReply::NoError || status / 100 != 2) {
        abortCheck(reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                            : QStringLiteral("The server answered %1.").arg(status));
        return;
    }
    // Reading one byte past the limit tells a body of exactly 1 MiB from a larger one, which is
    // refused unparsed.
    const QByteArray body = reply->read(kMaxFeedBytes + 1);
    auto items = body.size() > kMaxFeedBytes ? std::nullopt : Appcast::parse(body);
    auto newest = items ? Appcast::newest(*items) : std::nullopt;
    if (!newest) {
        abortCheck(QStringLiteral("The update feed could not be read."));
        return;
    }

    // Cleared before scheduleAutomaticCheck at the end, which returns early while a reply is set;
    // the check date is stamped only on this success path.
    m_reply = nullptr;
    m_options.settings->setLastUpdateCheck(QDateTime::currentDateTimeUtc());
    emit canCheckForUpdatesChanged(true);
    // Strictly newer only: a feed topping out at "1.2" against current "1.2.0" compares equal and
    // counts as up to date.
    if (Appcast::compareVersions(newest->version, m_options.currentVersion) > 0) {
        m_delegate->didFindValidUpdate(*newest);
        answer({UpdateCheckAnswer::Kind::available, m_options.currentVersion, *newest, {}});
    } else {
        m_delegate->didNotFindUpdate();
        answer({UpdateCheckAnswer::Kind::upToDate, m_options.currentVersion, {}, {}});
    }
    scheduleAutomaticCheck();
}

void UpdateController::abortCheck(const QString& error)
{
    logger().error("update check failed: " + error.toStdString());
    m_reply = nullptr;
    emit canCheckForUpdatesChanged(true);
    m_delegate->didAbortWithError(error);
    answer({UpdateCheckAnswer::Kind::failed, m_options.currentVersion, {}, error});
    scheduleAutomaticCheck();
}

void UpdateController::answer(UpdateCheckAnswer answer)
{
    // Resetting here makes each user request produce exactly one answer.
    const bool userInitiated = std::exchange(m_userInitiated, false);
    if (userInitiated && m_options.answerUser)
        m_options.answerUser(answer);
}

void UpdateController::scheduleAutomaticCheck()
{
    m_schedule.stop();
    // No timer while checks are disabled or one is running; finishing that check calls this again.
    if (!automaticallyChecksForUpdates() || m_reply)
        return;
    std::chrono::milliseconds wait = m_options.firstCheckDelay;
    if (auto last = lastUpdateCheckDate()) {
        // Example with a 24 h interval and 1 min first delay: a last check 2 h ago gives due 22 h,
        // 30 h ago gives −6 h raised to 1 min, and 5 h ahead gives 29 h cut to 24 h. The max keeps
        // clamp's bounds ordered when the interval is shorter than the first delay.
        auto due = std::chrono::milliseconds(QDateTime::currentDateTimeUtc().msecsTo(*last)) + m_options.checkInterval;
        // A last check dated in the future (a changed clock) waits one interval, not longer.
        wait = std::clamp(due, wait, std::max(wait, m_options.checkInterval));
    }
    m_schedule.start(wait);
}

}
