/*
 * Turns the application's palette-change event into a paletteChanged() signal from one shared
 * object, which filters qApp's events and never consumes them.
 */
#include "PaletteWatcher.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace tarnwick {

PaletteWatcher& PaletteWatcher::instance()
{
    static PaletteWatcher* watcher = [] {
        auto* created = new PaletteWatcher;
        created->setParent(qApp);
        qApp->installEventFilter(created);
        return created;
    }();
    return *watcher;
}

bool PaletteWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        emit paletteChanged();
    return false;
}

}
