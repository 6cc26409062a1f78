/*
 * Keeps per-window values in a QObject child of the window, which views find by walking up their
 * parent widgets. The static lookups fall back to defaults when no ancestor has an environment.
 * Each setter emits changed(), and follow() connects that signal so a view's callback runs again
 * with fresh values.
 */
#include "Environment/WindowEnvironment.hpp"

#include <QDesktopServices>
#include <QWidget>

namespace tarnwick {

WindowEnvironment::WindowEnvironment(QWidget* window)
    : QObject(window)
{
    setObjectName(QStringLiteral("tarnwick.WindowEnvironment"));
}

WindowEnvironment* WindowEnvironment::of(const QWidget* widget)
{
    for (const QWidget* each = widget; each; each = each->parentWidget()) {
        // Only direct children are searched at each level, so an environment inside a sibling or
        // child widget is never taken as this view's.
        if (auto* found = each->findChild<WindowEnvironment*>(QString(), Qt::FindDirectChildrenOnly))
            return found;
    }
    return nullptr;
}

UpdateActions WindowEnvironment::updateActionsFor(const QWidget* widget)
{
    if (auto* environment = of(widget))
        return environment->updateActions();
    return {};
}

AppInfo WindowEnvironment::appInfoFor(const QWidget* widget)
{
    if (auto* environment = of(widget))
        return environment->appInfo();
    return AppInfo::current();
}

void WindowEnvironment::openUrlFrom(const QWidget* widget, const QUrl& url)
{
    auto* environment = of(widget);
    if (environment && environment->m_openUrl) {
        environment->m_openUrl(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void WindowEnvironment::follow(QWidget* view, std::function<void(const AppInfo&, const UpdateActions&)> apply)
{
    apply(appInfoFor(view), updateActionsFor(view));
    // Without an environment the callback runs once only. The connection's context is view, so it
    // ends when view is destroyed.
    if (auto* environment = of(view)) {
        connect(environment, &WindowEnvironment::changed, view,
            [view, apply = std::move(apply)] { apply(appInfoFor(view), updateActionsFor(view)); });
    }
}

void WindowEnvironment::setUpdateActions(UpdateActions actions)
{
    m_updateActions = std::move(actions);
    emit changed();
}

void WindowEnvironment::setAppInfo(AppInfo info)
{
    m_appInfo = std::move(info);
    emit changed();
}

}
