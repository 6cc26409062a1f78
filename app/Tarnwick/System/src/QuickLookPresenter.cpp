/*
 * Opens files in a Quick Look panel and manages the cache folder for preview copies. The shared
 * presenter is built once, on first use, over a SessionQuickLook and a SessionDesktop.
 */
#include "System/QuickLookPresenter.hpp"

#include "Desktop/Desktop.hpp"
#include "QuickLook/QuickLook.hpp"

#include <QDir>
#include <QStandardPaths>

namespace tarnwick {

QuickLookPresenter& QuickLookPresenter::shared()
{
    static QuickLookPresenter presenter(std::make_shared<SessionQuickLook>(std::make_shared<SessionDesktop>()));
    return presenter;
}

QuickLookPresenter::QuickLookPresenter(std::shared_ptr<QuickLook> panel)
    : m_panel(std::move(panel))
{
}

void QuickLookPresenter::show(const QString& path)
{
    // Recorded before the panel check, so url() holds the path even when there is no panel.
    m_url = path;
    if (!m_panel)
        return;
    m_panel->showFile(path);
}

QString QuickLookPresenter::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tarnwick/QuickLook");
}

void QuickLookPresenter::clearCache()
{
    QDir(cacheFolder()).removeRecursively();
}

}
