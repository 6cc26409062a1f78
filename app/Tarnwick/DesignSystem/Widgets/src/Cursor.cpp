/*
 * Gives widgets a mouse cursor in two ways. pointingHandCursor shows a pointing hand over a widget
 * only while it is enabled, and keeps it in step through an event filter that is installed once
 * per widget. CursorArea is a child overlay sized to its host that follows the host's resizes and
 * puts its own cursor on the host.
 */
#include "DesignWidgets/Cursor.hpp"

#include <QEvent>

namespace tarnwick {

namespace {

// Parented to the widget it watches, so it is destroyed along with that widget.
class PointingHandFilter : public QObject {
public:
    using QObject::QObject;

    static void update(QWidget& widget)
    {
        if (widget.isEnabled())
            widget.setCursor(Qt::PointingHandCursor);
        else
            widget.unsetCursor();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            update(*static_cast<QWidget*>(watched));
        // Never consumes the event, so the widget still handles its own enable change.
        return false;
    }
};

}

void pointingHandCursor(QWidget& widget)
{
    static const char* const kInstalled = "tarnwickPointingHand";
    // The dynamic property marks widgets that already have the filter, so repeated calls add no
    // second filter but still refresh the cursor.
    if (!widget.property(kInstalled).toBool()) {
        widget.installEventFilter(new PointingHandFilter(&widget));
        widget.setProperty(kInstalled, true);
    }
    PointingHandFilter::update(widget);
}

CursorArea::CursorArea(QWidget* host, std::optional<QCursor> cursor)
    : QWidget(host)
{
    // Mouse events pass through to the widgets beneath; only the cursor of this area applies.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
    // Runs after the host's filter is installed, and with a null host it only stores the cursor.
    setCursorShape(std::move(cursor));
    raise();
}

void CursorArea::setCursorShape(std::optional<QCursor> cursor)
{
    m_cursor = std::move(cursor);
    // A widget transparent for mouse events is skipped when Qt picks the cursor, so the host carries it.
    QWidget* host = parentWidget();
    if (!host)
        return;
    if (m_cursor)
        host->setCursor(*m_cursor);
    else
        host->unsetCursor();
}

bool CursorArea::eventFilter(QObject* watched, QEvent* event)
{
    // Host and overlay share one coordinate space, so the host's rect makes the overlay cover it
    // exactly.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

}
