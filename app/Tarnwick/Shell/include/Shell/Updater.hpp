#pragma once

#include "Environment/UpdateStatus.hpp"
#include "Updates/UpdateController.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

/// Receives the update checks' results and hands each on as a status, after the callback has returned.
class UpdaterDelegate final : public UpdateCheckDelegate {
public:
    /// `lastCheckDate` is read when a check aborts.
    explicit UpdaterDelegate(std::function<std::optional<QDateTime>()> lastCheckDate);

    /// Runs on the GUI thread; nothing happens without one.
    std::function<void(UpdateStatus)> onResult;

    void didFindValidUpdate(const AppcastItem& item) override;
    void didNotFindUpdate() override;
    void didAbortWithError(const QString& error) override;

private:
    void post(UpdateStatus status);

    std::function<std::optional<QDateTime>()> m_lastCheckDate;
    // Queued results die with the delegate.
    QObject m_context;
};

/// The one update checker of a run: whether a check can start now, and what the last one said.
class Updater final : public QObject {
    Q_OBJECT

public:
    /// Starts the checker at once; the current version defaults to this build's.
    explicit Updater(UpdateController::Options options = {}, QObject* parent = nullptr);
    ~Updater() override;

    /// Follows the checker, one pass of the event loop late; false at first.
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    const UpdateStatus& status() const { return m_status; }
    void setStatus(UpdateStatus status);

    UpdateController& controller() { return *m_controller; }

    /// Shows "Checking…" and asks for a check; the menu item and the views' buttons come here.
    void checkForUpdates();
    /// This state for the views; its action does nothing once the updater is gone.
    UpdateActions actions();

signals:
    /// canCheckForUpdates() or status() changed.
    void changed();

private:
    void setCanCheckForUpdates(bool canCheck);

    std::unique_ptr<UpdaterDelegate> m_delegate;
    std::unique_ptr<UpdateController> m_controller;
    bool m_canCheckForUpdates = false;
    UpdateStatus m_status;
};

}
