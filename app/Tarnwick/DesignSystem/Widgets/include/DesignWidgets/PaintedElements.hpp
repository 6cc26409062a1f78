#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace tarnwick {

/// One element that a widget paints without an object of its own (a tile, a day's heading or link), as
/// assistive technology sees it.
struct PaintedElement {
    /// Tells the element apart from its neighbours for as long as it is shown.
    QString key;
    QAccessible::Role role = QAccessible::Button;
    QString name;
    /// What using it does (the hint).
    QString description;
    /// In global screen coordinates.
    QRect rect;
    QAccessible::State state;
    /// Action names it offers: QAccessibleActionInterface::pressAction() and named ones such as "Preview".
    QStringList actions;
};

/// Implemented by a widget that paints its own elements; installPaintedElementsAccessibility() then exposes
/// the widget with those elements as its accessible children.
class PaintedElements {
public:
    virtual ~PaintedElements() = default;
    /// The elements shown now, in reading order.
    virtual std::vector<PaintedElement> paintedElements() const = 0;
    /// Runs `action` on the element with `key`; nothing when it is no longer shown.
    virtual void doPaintedElementAction(const QString& key, const QString& action) = 0;
};

/// Lets `widget`, which must also be a PaintedElements, answer accessibility with its elements as children,
/// keeping `containerRole`; after its own child widgets when `keepChildWidgets` (buttons over a painted
/// area), else in their place (the viewport and scroll bars of a scroll area). Call from its constructor.
void installPaintedElementsAccessibility(QWidget& widget, QAccessible::Role containerRole,
    bool keepChildWidgets = false);

/// Tells assistive technology that the shown element with `key` changed the states in `changed`.
void announcePaintedElementState(QWidget& widget, const QString& key, QAccessible::State changed);

}
