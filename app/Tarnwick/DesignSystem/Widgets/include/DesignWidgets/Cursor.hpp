#pragma once

#include <QCursor>
#include <QWidget>

#include <optional>

namespace tarnwick {

/// Gives `widget` the pointing-hand cursor while it is enabled and the ordinary cursor of what lies beneath
/// while it is disabled; follows later enable changes. Both button styles apply it.
void pointingHandCursor(QWidget& widget);

/// An invisible area laid over a widget that sets the mouse cursor inside it and never takes a click: every
/// mouse event passes to the widgets beneath. It follows its host's geometry. No cursor: the host's applies.
class CursorArea : public QWidget {
    Q_OBJECT
public:
    /// Covers `host` (as its child) and shows `cursor` over it.
    explicit CursorArea(QWidget* host, std::optional<QCursor> cursor = std::nullopt);

    void setCursorShape(std::optional<QCursor> cursor);
    std::optional<QCursor> cursorShape() const { return m_cursor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QCursor> m_cursor;
};

}
