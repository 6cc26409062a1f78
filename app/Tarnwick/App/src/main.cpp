#include "DesignWidgets/Resources.hpp"
#include "Environment/AppInfo.hpp"
#include "Shell/QuitSignals.hpp"
#include "Shell/TarnwickApp.hpp"
#include "ThumbnailKit/ThumbnailClient.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
    // An explicit platform (offscreen, a test's) needs no display server.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

}

int main(int argc, char** argv)
{
    if (!hasDisplay()) {
        std::fprintf(stderr, "tarnwick: no graphical display (DISPLAY or WAYLAND_DISPLAY is not set)\n");
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(tarnwick::AppInfo::current().version);
    QApplication::setOrganizationDomain(QStringLiteral("tarnwick.app"));
    QApplication::setDesktopFileName(QStringLiteral("app.tarnwick.Tarnwick"));

    tarnwick::TarnwickApp app;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &tarnwick::TarnwickApp::willTerminate);
    // A session's end (SIGTERM), Ctrl+C and a closed terminal quit like the menu, so the same clean-up runs.
    tarnwick::QuitSignals quitSignals([&app](int) { app.action(tarnwick::TarnwickApp::Command::quit)->trigger(); });
    app.launch();

    // Test runs ask to be quit through the menu's own Quit item once the window is up.
    if (const char* after = std::getenv("TARNWICK_TEST_QUIT_AFTER_MS")) {
        QTimer::singleShot(std::atoi(after), &app, [&app] {
            // What this copy found of its tree, so that a test of an installed copy can tell.
            std::fprintf(stderr, "tarnwick: resources in %s, thumbnail service %s\n",
                qUtf8Printable(tarnwick::Resources::bundleFolder()),
                tarnwick::ThumbnailClient::programPath().c_str());
            std::fprintf(stderr, "tarnwick: main window %s, quitting from the menu\n",
                app.mainWindow().isVisible() ? "shown" : "not shown");
            app.action(tarnwick::TarnwickApp::Command::quit)->trigger();
        });
    }
    application.exec();
    return 0;
}
