#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QShortcut>

#include <initializer_list>

namespace tarnwick {

/// Binds keys to a button, not to focus: the keys press it at once while it is enabled, anywhere in `screen`.
inline void bindKeys(QAbstractButton* button, QWidget* screen, std::initializer_list<Qt::Key> keys)
{
    for (Qt::Key key : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), screen);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
}

}
