/*
 * Owns the application's main objects and wires them together: the AppModel, the Updater, the main
 * window with its RootView and menus, and the About, Preferences and update-answer windows made
 * when first asked for. The constructor fills missing options with defaults, builds the model and
 * updater over one shared Settings store, then the main window and its menus; launch then starts
 * following the desktop appearance, sets the icon and shows the window. Each menu action is kept
 * in m_actions by Command and added to the windows built by makeWindow, so its shortcut works
 * there too. Updater changes are pushed to the WindowEnvironment of the main and About windows,
 * and willTerminate stops decoding and flushes the scan database before the application ends.
 */
#include "Shell/TarnwickApp.hpp"

#include "AppModelPanels/FileDialogPanels.hpp"
#include "AppModelPanels/PortalFileChooser.hpp"
#include "Appearance/DesktopAppearance.hpp"
#include "DesignWidgets/AppearanceFollower.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "Environment/Support.hpp"
#include "Environment/WindowEnvironment.hpp"
#include "Model/ScanDatabase.hpp"
#include "Model/ScanStore.hpp"
#include "Settings/Settings.hpp"
#include "Shell/AboutView.hpp"
#include "Shell/RootView.hpp"
#include "Shell/SettingsView.hpp"
#include "Shell/UpdateAnswer.hpp"
#include "Shell/Updater.hpp"
#include "System/QuickLookPresenter.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QVBoxLayout>

namespace tarnwick {

// All options are default, so the fallbacks in the main constructor supply the appearance, URL
// opener, settings store and update-answer callback.
TarnwickApp::TarnwickApp()
    : TarnwickApp(Options {})
{
}

TarnwickApp::TarnwickApp(Options options, QObject* parent)
    : QObject(parent)
    , m_openUrl(std::move(options.openUrl))
    , m_appearance(std::move(options.appearance))
{
    // Each missing option gets a default here, before anything that uses it is built.
    if (!m_appearance)
        m_appearance = std::make_shared<DesktopAppearance>();
    if (!m_openUrl)
        m_openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // Each store writes its whole file: the model and the updater must share one.
    if (!options.model.settings)
        options.model.settings = std::make_shared<Settings>();
    // If only the model's store was given, the updater takes that same store; a store given only
    // for the updater is kept, and the model then gets a new one.
    if (!options.updates.settings)
        options.updates.settings = options.model.settings;
    if (!options.updates.answerUser)
        options.updates.answerUser = [this](const UpdateCheckAnswer& answer) { answerUpdateCheck(answer); };

    // The model and updater come before any window because RootView's constructor uses the model
    // and buildMenus asks the updater whether a check can start.
    m_model = std::make_unique<AppModel>(std::move(options.model));
    m_updater = std::make_unique<Updater>(std::move(options.updates));

    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("Tarnwick"));
    m_mainWindow->setObjectName(QStringLiteral("main"));
    // A direct child of the main window; publishUpdateActions finds it again among the window's
    // direct children.
    auto* environment = new WindowEnvironment(m_mainWindow.get());
    environment->setUrlOpener(m_openUrl);
    m_rootView = new RootView(*m_model, m_mainWindow.get());
    m_mainWindow->setCentralWidget(m_rootView);
    buildMenus();
    // The sizes are the content's: the menu bar comes on top of them.
    m_rootView->setMinimumSize(880, 560);
    // Example: with a 25-pixel menu bar the window starts at 1140 by 745, leaving 1140 by 720 for
    // the content.
    m_mainWindow->resize(1140, 720 + m_mainWindow->menuBar()->sizeHint().height());
    // A new source cancels a running scan by itself; only a card being imaged or finds being copied would
    // lose their source half way.
    auto followRuns = [this] {
        action(Command::openDiskImage)->setEnabled(!m_model->imaging() && !m_model->isRecovering());
    };
    // Both signals run the same handler because the action's state depends on both the imaging and
    // the recovering flag.
    for (auto signal : {&AppModel::imagingChanged, &AppModel::recoveryProgressChanged})
        connect(m_model.get(), signal, this, followRuns);

    // File dialog panels are installed only when the options ask for them, using the portal
    // chooser on the session bus.
    if (options.fileDialogs)
        installFileDialogPanels(*m_model, m_mainWindow.get(), PortalFileChooser::onSessionBus());

    connect(m_updater.get(), &Updater::changed, this, &TarnwickApp::publishUpdateActions);
    // A second handler on changed keeps the menu item's enabled state in step with
    // canCheckForUpdates.
    connect(m_updater.get(), &Updater::changed, this,
        [this] { action(Command::checkForUpdates)->setEnabled(m_updater->canCheckForUpdates()); });
    // Pushed once now so the windows start with the updater's current status; the menu item was
    // already set in buildMenus.
    publishUpdateActions();
}

TarnwickApp::~TarnwickApp()
{
    // Windows first: their views hold on to the model and the updater.
    delete m_updateAnswer;
    delete m_aboutWindow;
    delete m_settingsWindow;
    m_mainWindow.reset();
}

void TarnwickApp::launch()
{
    BrandFont::registered();
    // Until the desktop states a preference, the palette the application was started with decides.
    if (!m_appearanceFollower)
        m_appearanceFollower = std::make_unique<AppearanceFollower>(*m_appearance, currentAppearance());
    // A null image leaves the application icon as it was.
    if (const QImage icon = AppIconImage::image(); !icon.isNull())
        QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    // raise and activateWindow bring the window to the front and give it focus, as presentWindow
    // does for the other windows.
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

QAction* TarnwickApp::action(Command command) const
{
    // nullptr for a command buildMenus did not add; the commands looked up in this class are all
    // added there.
    auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

void TarnwickApp::buildMenus()
{
    QMenuBar* bar = m_mainWindow->menuBar();
    // Creates the action in menu, connects it with this object as context, and records it in
    // m_actions under command.
    auto add = [this](QMenu* menu, Command command, const QString& text, std::function<void()> run,
                   QKeySequence shortcut = {}) {
        QAction* action = menu->addAction(text);
        action->setShortcut(shortcut);
        // The About and settings windows have no menu bar of their own; the shortcuts work there too.
        action->setShortcutContext(Qt::ApplicationShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        m_actions[command] = action;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    add(file, Command::openDiskImage, QStringLiteral("Open Disk Image\u2026"), [this] { m_model->openDiskImage(); },
        QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    add(file, Command::close, QStringLiteral("Close"), [] {
        // Closes whichever top-level window is active, the main, About or Preferences window; does
        // nothing when none is active.
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    }, QKeySequence(Qt::CTRL | Qt::Key_W));
    add(file, Command::quit, QStringLiteral("Quit"), [] { QApplication::quit(); }, QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    add(edit, Command::settings, QStringLiteral("Preferences"), [this] { openSettings(); },
        QKeySequence(Qt::CTRL | Qt::Key_Comma));

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, Command::help, QStringLiteral("Tarnwick Help"), [this] { openUrl(Support::supportPage()); });
    help->addSeparator();
    add(help, Command::privacy, QStringLiteral("Privacy Policy"), [this] { openUrl(Support::privacy()); });
    add(help, Command::terms, QStringLiteral("Terms"), [this] { openUrl(Support::terms()); });
    help->addSeparator();
    add(help, Command::emailSupport, QStringLiteral("Email Support"), [this] { openUrl(Support::mailLink()); });
    help->addSeparator();
    add(help, Command::checkForUpdates, QStringLiteral("Check for Updates\u2026"),
        [this] { m_updater->checkForUpdates(); });
    add(help, Command::about, QStringLiteral("About Tarnwick"), [this] { openAbout(); });
    // The initial state; later changes arrive through Updater::changed, connected in the
    // constructor after this call.
    action(Command::checkForUpdates)->setEnabled(m_updater->canCheckForUpdates());
}

QWidget* TarnwickApp::makeWindow(const QString& title, bool withEnvironment)
{
    auto* window = new QWidget(nullptr, Qt::Window);
    // No parent and deleted when closed, so nothing else has to free it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    // The menu shortcuts work in the windows without a menu bar too.
    for (const auto& [command, action] : m_actions)
        window->addAction(action);
    // Only windows that ask get a WindowEnvironment with the URL opener and the current update
    // actions; the Preferences window is built without one.
    if (withEnvironment) {
        auto* environment = new WindowEnvironment(window);
        environment->setUrlOpener(m_openUrl);
        environment->setUpdateActions(m_updater->actions());
    }
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // SetFixedSize fixes the window at its content's size hint, so it follows the view's fixed
    // size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return window;
}

void TarnwickApp::presentWindow(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void TarnwickApp::openAbout()
{
    // Built when there is no About window yet; otherwise the existing one is brought forward.
    if (!m_aboutWindow) {
        m_aboutWindow = makeWindow(QStringLiteral("About Tarnwick"), true);
        m_aboutWindow->setObjectName(QStringLiteral("about"));
        m_aboutWindow->layout()->addWidget(new AboutView(m_aboutWindow));
    }
    presentWindow(m_aboutWindow);
}

void TarnwickApp::openSettings()
{
    // Built when there is no Preferences window yet; otherwise the existing one is brought
    // forward.
    if (!m_settingsWindow) {
        m_settingsWindow = makeWindow(QStringLiteral("Preferences"), false);
        m_settingsWindow->setObjectName(QStringLiteral("settings"));
        m_settingsWindow->layout()->addWidget(new SettingsView(*m_model, *m_updater, m_settingsWindow));
    }
    presentWindow(m_settingsWindow);
}

void TarnwickApp::openUrl(const QUrl& url)
{
    m_openUrl(url);
}

void TarnwickApp::answerUpdateCheck(const UpdateCheckAnswer& answer)
{
    // One answer at a time: a second check's replaces the first's.
    if (m_updateAnswer)
        m_updateAnswer->close();
    // The answer sits over the active window, for example the About window when the check was
    // started there, and over the main window when none is active.
    QWidget* over = QApplication::activeWindow();
    m_updateAnswer = makeUpdateAnswer(answer, m_openUrl, over ? over : m_mainWindow.get());
    presentWindow(m_updateAnswer);
}

void TarnwickApp::publishUpdateActions()
{
    const UpdateActions actions = m_updater->actions();
    // The main window is cast so the list has one element type; m_aboutWindow may be null, which
    // the window check skips.
    for (QWidget* window : {static_cast<QWidget*>(m_mainWindow.get()), m_aboutWindow.data()}) {
        // Looked up among direct children only, where the constructor and makeWindow put the
        // environment.
        if (auto* environment = window ? window->findChild<WindowEnvironment*>(QString(), Qt::FindDirectChildrenOnly)
                                       : nullptr)
            environment->setUpdateActions(actions);
    }
}

void TarnwickApp::willTerminate()
{
    // Quitting never waits for a decode: the ones running end now, later ones come back undecoded at once.
    DecodeWorkers::shared().close();
    // Made here if nothing used it yet, so the wait also covers its opening.
    ScanStore::database().flush();
    QuickLookPresenter::clearCache();
}

}
