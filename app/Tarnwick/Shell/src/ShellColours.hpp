/*
 * Palette helpers for shell widgets: fillWithWindowColour sets the window background and both text
 * roles to ink and turns on auto-fill so the background is actually painted, while setTextColour
 * changes only the WindowText role.
 */
#pragma once

#include "DesignWidgets/Palette.hpp"

#include <QPalette>
#include <QWidget>

namespace tarnwick {

/// Fills the widget with the window colour; its texts default to `ink`.
inline void fillWithWindowColour(QWidget& widget, const QColor& ink = Palette::ink1())
{
    QPalette colours = widget.palette();
    colours.setColor(QPalette::Window, Palette::window());
    colours.setColor(QPalette::WindowText, ink);
    colours.setColor(QPalette::Text, ink);
    widget.setPalette(colours);
    widget.setAutoFillBackground(true);
}

inline void setTextColour(QWidget& widget, const QColor& colour)
{
    QPalette colours = widget.palette();
    colours.setColor(QPalette::WindowText, colour);
    widget.setPalette(colours);
}

}
