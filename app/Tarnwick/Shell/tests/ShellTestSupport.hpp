#pragma once

#include "Appearance/DesktopAppearance.hpp"
#include "Settings/Settings.hpp"
#include "Shell/TarnwickApp.hpp"
#include "UITestSupport/UITest.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace tarnwick::test {

// Runs the event loop until `done` holds; the deadline only keeps a broken test from hanging.
inline bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running event loop, deleteLater() waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

/// A whole application over a settings file and scan database in a temporary folder, with file dialogs
/// and web pages replaced by recorders.
class ShellTest : public testing::Test {
protected:
    QString settingsPath() const { return m_dir.filePath(QStringLiteral("settings.json")); }

    std::unique_ptr<TarnwickApp> makeApp(std::function<void(TarnwickApp::Options&)> adjust = {})
    {
        TarnwickApp::Options options;
        options.model.settings = std::make_shared<Settings>(settingsPath());
        options.model.databasePath = (m_dir.filePath(QStringLiteral("Scans.sqlite"))).toStdString();
        options.model.settings->setAutomaticallyChecksForUpdates(false);
        options.openUrl = [this](const QUrl& url) { m_opened.push_back(url); };
        options.fileDialogs = false;
        // Never the session bus of whoever runs the tests.
        options.appearance = std::make_shared<DesktopAppearance>(QDBusConnection(QStringLiteral("no bus")));
        if (adjust)
            adjust(options);
        return std::make_unique<TarnwickApp>(std::move(options));
    }

    QTemporaryDir m_dir;
    std::vector<QUrl> m_opened;
};

}
