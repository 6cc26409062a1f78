#pragma once

#include "Environment/AppInfo.hpp"
#include "Environment/UpdateStatus.hpp"

#include <QObject>
#include <QUrl>

#include <functional>

class QWidget;

namespace tarnwick {

/// Values a window hands down to every view inside it: the update actions and status, the program's
/// version, and how web pages are opened. A view finds its window's with of(); a view outside such a
/// window gets the defaults (a check that does nothing, shown enabled, "Not checked yet").
class WindowEnvironment final : public QObject {
    Q_OBJECT

public:
    /// Attaches a fresh environment to `window`; it lives as long as the window.
    explicit WindowEnvironment(QWidget* window);

    /// The environment of the nearest enclosing widget that has one; null when none has.
    static WindowEnvironment* of(const QWidget* widget);
    /// of(widget)'s update actions, else the defaults.
    static UpdateActions updateActionsFor(const QWidget* widget);
    /// of(widget)'s program version, else AppInfo::current().
    static AppInfo appInfoFor(const QWidget* widget);
    /// Opens `url` with of(widget)'s opener, else the desktop's default application; the result is not looked at.
    static void openUrlFrom(const QWidget* widget, const QUrl& url);
    /// Calls `apply` with the values `view` sees now and again after every change of its window's environment,
    /// for as long as `view` lives. `view` must already sit in its window (a screen made with its parent).
    static void follow(QWidget* view, std::function<void(const AppInfo&, const UpdateActions&)> apply);

    const UpdateActions& updateActions() const { return m_updateActions; }
    void setUpdateActions(UpdateActions actions);
    const AppInfo& appInfo() const { return m_appInfo; }
    void setAppInfo(AppInfo info);
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }

signals:
    /// Sent after every setUpdateActions() and setAppInfo().
    void changed();

private:
    UpdateActions m_updateActions;
    AppInfo m_appInfo = AppInfo::current();
    std::function<void(const QUrl&)> m_openUrl;
};

}
