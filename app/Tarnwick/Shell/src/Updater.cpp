/*
 * Adapts the update controller to the user interface: UpdaterDelegate receives the controller's
 * results, turns each into an UpdateStatus and hands it to Updater through a queued call, and
 * Updater keeps the current status and whether a check can start, emitting changed only when
 * either actually changes. actions() packages both with a guarded check callback for the views.
 */
#include "Shell/Updater.hpp"

#include "Environment/AppInfo.hpp"

#include <QPointer>

namespace tarnwick {

UpdaterDelegate::UpdaterDelegate(std::function<std::optional<QDateTime>()> lastCheckDate)
    : m_lastCheckDate(std::move(lastCheckDate))
{
}

void UpdaterDelegate::didFindValidUpdate(const AppcastItem& item)
{
    post(UpdateStatus::available(item.displayVersion));
}

void UpdaterDelegate::didNotFindUpdate()
{
    post(UpdateStatus::upToDate());
}

void UpdaterDelegate::didAbortWithError(const QString&)
{
    // The error itself is not shown: the label falls back to the last check that did answer.
    auto last = m_lastCheckDate ? m_lastCheckDate() : std::nullopt;
    // Example: a failed check after an earlier successful one shows lastChecked with that earlier
    // date; with no date at all, unknown.
    post(last ? UpdateStatus::lastChecked(*last) : UpdateStatus::unknown());
}

void UpdaterDelegate::post(UpdateStatus status)
{
    // Queued onto m_context, so onResult runs in the thread that object belongs to, whichever
    // thread the controller reports from.
    QMetaObject::invokeMethod(&m_context, [this, status = std::move(status)] {
        if (onResult)
            onResult(status);
    }, Qt::QueuedConnection);
}

Updater::Updater(UpdateController::Options options, QObject* parent)
    : QObject(parent)
{
    if (options.currentVersion.isEmpty())
        options.currentVersion = AppInfo::current().version;
    // The delegate must exist before the controller, which is handed a pointer to it; its date
    // lambda reads m_controller only when called, after it is set.
    m_delegate = std::make_unique<UpdaterDelegate>([this] { return m_controller->lastUpdateCheckDate(); });
    m_controller = std::make_unique<UpdateController>(std::move(options), m_delegate.get());

    // The checker's flag arrives one pass of the event loop late, first its present value, then each change.
    QMetaObject::invokeMethod(this, [this] { setCanCheckForUpdates(m_controller->canCheckForUpdates()); },
        Qt::QueuedConnection);
    connect(m_controller.get(), &UpdateController::canCheckForUpdatesChanged, this,
        &Updater::setCanCheckForUpdates, Qt::QueuedConnection);

    // Starts from the last stored check date when there is one.
    if (auto last = m_controller->lastUpdateCheckDate())
        m_status = UpdateStatus::lastChecked(*last);
    // The QPointer makes a queued result that arrives after this Updater is destroyed do nothing.
    m_delegate->onResult = [self = QPointer<Updater>(this)](UpdateStatus status) {
        if (self)
            self->setStatus(std::move(status));
    };
}

Updater::~Updater()
{
    // The checker goes before the delegate it reports to.
    m_controller.reset();
}

void Updater::setStatus(UpdateStatus status)
{
    // An equal status is dropped, so a repeated result does not emit changed.
    if (status == m_status)
        return;
    m_status = std::move(status);
    emit changed();
}

void Updater::setCanCheckForUpdates(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    emit changed();
}

void Updater::checkForUpdates()
{
    // checking shows at once, before the controller starts the check.
    setStatus(UpdateStatus::checking());
    m_controller->checkForUpdates();
}

UpdateActions Updater::actions()
{
    UpdateActions actions;
    // Guarded the same way, so a view holding these actions after the Updater is gone gets a
    // no-op.
    actions.checkForUpdates = [self = QPointer<Updater>(this)] {
        if (self)
            self->checkForUpdates();
    };
    actions.canCheck = m_canCheckForUpdates;
    actions.status = m_status;
    return actions;
}

}
