#pragma once

#include "AppModel/AppModel.hpp"
#include "Updates/UpdateController.hpp"

#include <QObject>
#include <QWidget>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QMainWindow;
class QWidget;

namespace tarnwick {

class AppearanceFollower;
class DesktopAppearance;
class RootView;
class Updater;
class WindowEnvironment;

/// The application: the one app model and updater, the main, About and settings windows over them, the menu
/// commands, and what happens at launch and at quit. Lives on the GUI thread of a QApplication.
class TarnwickApp final : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// The model's dependencies; its settings store is shared with the updater (one store per file).
        AppModel::Dependencies model;
        UpdateController::Options updates;
        /// Opens web pages and mail links; without one, the desktop's default application.
        std::function<void(const QUrl&)> openUrl;
        /// Installs the real file dialogs as the model's panels.
        bool fileDialogs = true;
        /// The desktop's light or dark and motion settings; without one, the session bus's portal.
        std::shared_ptr<DesktopAppearance> appearance;
    };

    /// The menu commands, for the menus and for tests.
    enum class Command {
        about, checkForUpdates, settings, openDiskImage, close, quit, help, privacy, terms, emailSupport
    };

    /// The production application: the user's settings, the real file dialogs and the desktop's browser.
    TarnwickApp();
    explicit TarnwickApp(Options options, QObject* parent = nullptr);
    ~TarnwickApp() override;

    /// Registers the brand font, takes the design's palette in the desktop's appearance and follows it from
    /// then on, then shows the main window in front.
    void launch();

    AppModel& model() { return *m_model; }
    Updater& updater() { return *m_updater; }
    QMainWindow& mainWindow() { return *m_mainWindow; }
    RootView& rootView() { return *m_rootView; }
    /// The windows as last opened; null before the first opening.
    QWidget* aboutWindow() const { return m_aboutWindow; }
    QWidget* settingsWindow() const { return m_settingsWindow; }
    /// The window answering the last check for updates the user asked for, while it is open.
    QWidget* updateAnswerWindow() const { return m_updateAnswer; }
    QAction* action(Command command) const;

    /// Brings the About window forward, making it on first use; there is never more than one.
    void openAbout();
    void openSettings();
    void openUrl(const QUrl& url);

    /// What quitting does: waits for the scan database's queued writes, then removes the Quick Look copies.
    static void willTerminate();

private:
    void buildMenus();
    QWidget* makeWindow(const QString& title, bool withEnvironment);
    void presentWindow(QWidget* window);
    void publishUpdateActions();
    void answerUpdateCheck(const UpdateCheckAnswer& answer);

    std::function<void(const QUrl&)> m_openUrl;
    std::shared_ptr<DesktopAppearance> m_appearance;
    std::unique_ptr<AppearanceFollower> m_appearanceFollower;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<QMainWindow> m_mainWindow;
    RootView* m_rootView = nullptr;
    QPointer<QWidget> m_aboutWindow;
    QPointer<QWidget> m_settingsWindow;
    QPointer<QWidget> m_updateAnswer;
    std::map<Command, QAction*> m_actions;
};

}
