#pragma once

#include "AppModel/AppModel.hpp"
#include "DriveTestSupport.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"
#include "UITestSupport/UITest.hpp"

#include <ServiceManager/FakeServiceManager.hpp>

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QWidget>

#include <memory>
#include <mutex>

namespace tarnwick::test {

/// Sets the default locale for one test and restores the one before.
class ScopedLocale {
public:
    explicit ScopedLocale(const QLocale& locale)
        : m_old(QLocale())
    {
        QLocale::setDefault(locale);
    }
    ~ScopedLocale() { QLocale::setDefault(m_old); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    QLocale m_old;
};

/// A drive list the test sets; every enumeration answers the listing of that moment.
class FakeDrives {
public:
    using Listing = AppModel::Dependencies::DriveListing;

    std::function<Listing()> source()
    {
        return [state = m_state] {
            std::lock_guard lock(state->mutex);
            ++state->enumerations;
            return state->listing;
        };
    }
    void set(Listing listing)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->listing = std::move(listing);
    }
    int enumerations() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->enumerations;
    }

private:
    struct State {
        std::mutex mutex;
        Listing listing;
        int enumerations = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

/// The real app model over a temporary folder, a scripted service manager and a drive list the test sets.
/// Without a socket path its helper connection leads nowhere.
class ScreenModel {
public:
    explicit ScreenModel(ServiceState helperState = {}, std::string socketPath = {},
        std::shared_ptr<FakeServiceManager> service = nullptr)
        : m_service(service ? std::move(service) : std::make_shared<FakeServiceManager>(std::move(helperState)))
    {
        AppModel::Dependencies dependencies;
        dependencies.settings
            = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "settings.json").string()));
        dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        if (socketPath.empty())
            socketPath = (m_folder.path() / "no-helper.sock").string();
        dependencies.helper = makeHelperClient(m_service, socketPath);
        dependencies.driveSource = m_drives.source();
        dependencies.chooseDiskImage = [this](const AppModel::Dependencies::DiskImageRequest& request) {
            ++m_panelsShown;
            m_lastPanel = request;
            return m_nextImage;
        };
        m_model = std::make_unique<AppModel>(std::move(dependencies));
    }
    ~ScreenModel()
    {
        // Late enumerations hop back through the lifeline; the model goes first, the folder after.
        m_model.reset();
    }

    AppModel& model() { return *m_model; }
    FakeServiceManager& service() { return *m_service; }
    FakeDrives& drives() { return m_drives; }
    const std::filesystem::path& folder() const { return m_folder.path(); }

    /// What the disk-image panel answers next; nothing is a cancel.
    void answerPanel(std::optional<std::filesystem::path> image) { m_nextImage = std::move(image); }
    int panelsShown() const { return m_panelsShown; }
    const AppModel::Dependencies::DiskImageRequest& lastPanel() const { return m_lastPanel; }

    /// Publishes `listing` through a real refresh and waits for it.
    bool showDrives(FakeDrives::Listing listing)
    {
        m_drives.set(listing);
        m_model->refreshDevices();
        return waitFor([&] { return m_model->devices() == listing.disks; });
    }

private:
    TempFolder m_folder;
    std::shared_ptr<FakeServiceManager> m_service;
    FakeDrives m_drives;
    std::optional<std::filesystem::path> m_nextImage;
    int m_panelsShown = 0;
    AppModel::Dependencies::DiskImageRequest m_lastPanel;
    std::unique_ptr<AppModel> m_model;
};

/// The widget as painted, at one device pixel per point.
inline QImage grabImage(QWidget& widget)
{
    // Layouts asked for by the last changes are done before the picture, as before a real paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return widget.grab().toImage();
}

/// Saves the widget's picture as <build>/screens/<name>.png for a person to look at; returns the path.
inline QString saveGrab(QWidget& widget, const QString& name)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return uitest::saveGrab(widget, name);
}

}
