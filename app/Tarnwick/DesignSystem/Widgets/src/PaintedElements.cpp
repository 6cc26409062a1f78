/*
 * Makes the parts a widget paints itself visible to assistive technology as accessible children. A
 * widget that implements PaintedElements and is marked through installPaintedElementsAccessibility
 * receives a ContainerAccessible from a factory that is installed once. Its children are its child
 * widgets when kept, followed by one ElementAccessible per shown element in paintedElements order.
 * Each element interface holds only the widget and a key and re-reads the element on every call.
 * The container caches one registered interface per key and prunes the cache when it grows large.
 * announcePaintedElementState sends state changes through these cached children.
 */
#include "DesignWidgets/PaintedElements.hpp"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace tarnwick {

namespace {

const char* const kContainerRoleProperty = "tarnwickPaintedElementsRole";
const char* const kKeepChildrenProperty = "tarnwickPaintedElementsKeepChildren";

PaintedElements* elementsOf(QObject* object)
{
    // Returns null both for a null object and for objects that do not implement PaintedElements.
    return object ? dynamic_cast<PaintedElements*>(object) : nullptr;
}

std::optional<PaintedElement> shownElement(QWidget* widget, const QString& key)
{
    PaintedElements* elements = elementsOf(widget);
    if (!elements)
        return std::nullopt;
    // The list is fetched afresh on each call, and the first element with a matching key wins.
    for (PaintedElement& element : elements->paintedElements()) {
        if (element.key == key)
            return std::move(element);
    }
    return std::nullopt;
}

/// A painted element: its answers are read from the widget each time, so they never go stale.
class ElementAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ElementAccessible(QWidget* widget, QString key) : m_widget(widget), m_key(std::move(key)) {}

    const QString& key() const { return m_key; }

    // Becomes false as soon as the widget stops listing the key or the widget is deleted, which
    // the QPointer turns into null.
    bool isValid() const override { return shownElement(m_widget, m_key).has_value(); }
    // A painted element has no QObject of its own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_widget ? m_widget->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        // The widget's own interface, which is the ContainerAccessible when the factory made it.
        return m_widget ? QAccessible::queryAccessibleInterface(m_widget.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        std::optional<PaintedElement> element = shownElement(m_widget, m_key);
        if (!element)
            return {};
        if (kind == QAccessible::Name)
            return element->name;
        if (kind == QAccessible::Description || kind == QAccessible::Help)
            return element->description;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        std::optional<PaintedElement> element = shownElement(m_widget, m_key);
        return element ? element->rect : QRect();
    }
    QAccessible::Role role() const override
    {
        std::optional<PaintedElement> element = shownElement(m_widget, m_key);
        return element ? element->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override
    {
        std::optional<PaintedElement> element = shownElement(m_widget, m_key);
        if (!element) {
            QAccessible::State gone;
            gone.invalid = true;
            // Reports invalid rather than an empty state, so clients drop an element that is no
            // longer shown.
            return gone;
        }
        return element->state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered, with the cast picking the right base subobject.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        std::optional<PaintedElement> element = shownElement(m_widget, m_key);
        return element ? element->actions : QStringList();
    }
    QString localizedActionName(const QString& name) const override
    {
        // Only the press action gets Qt's localized name, and other names are shown as they are.
        return name == pressAction() ? QAccessibleActionInterface::localizedActionName(name) : name;
    }
    void doAction(const QString& name) override
    {
        // The element's current actions are checked first, so a stale action name or a deleted
        // widget does nothing.
        if (PaintedElements* elements = elementsOf(m_widget); elements && actionNames().contains(name))
            elements->doPaintedElementAction(m_key, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QWidget> m_widget;
    QString m_key;
};

/// The widget itself, whose children are the elements it shows now.
class ContainerAccessible final : public QAccessibleWidget {
public:
    ContainerAccessible(QWidget* widget, QAccessible::Role role, bool keepChildWidgets)
        : QAccessibleWidget(widget, role)
        , m_keepChildWidgets(keepChildWidgets)
    {
    }
    ~ContainerAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_children)) {
            if (QAccessible::accessibleInterface(id))
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    // Counted afresh on each call, since the set of shown elements changes as the widget repaints.
    int childCount() const override { return widgetChildCount() + static_cast<int>(elements().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const int widgets = widgetChildCount();
        if (index < widgets)
            return QAccessibleWidget::child(index);
        const std::vector<PaintedElement> shown = elements();
        // Indices below widgets refer to child widgets and the rest are offsets into the shown
        // elements.
        const auto element = static_cast<std::size_t>(index - widgets);
        if (element >= shown.size())
            return nullptr;
        return childFor(shown[element].key, shown.size());
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* element = dynamic_cast<const ElementAccessible*>(child);
        if (!element)
            return m_keepChildWidgets ? QAccessibleWidget::indexOfChild(child) : -1;
        const std::vector<PaintedElement> shown = elements();
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (shown[i].key == element->key())
                return widgetChildCount() + static_cast<int>(i);
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // Child widgets lie over the painting.
        if (m_keepChildWidgets) {
            // A child widget under the point is preferred, because it covers the painting.
            if (QAccessibleInterface* over = QAccessibleWidget::childAt(x, y))
                return over;
        }
        const std::vector<PaintedElement> shown = elements();
        for (const PaintedElement& element : shown) {
            // The point is tested against the same element rect that rect() reports, and earlier
            // elements win where rects overlap.
            if (element.rect.contains(x, y))
                return childFor(element.key, shown.size());
        }
        return nullptr;
    }

    /// The child for a shown element; null when none has `key`.
    QAccessibleInterface* shownChild(const QString& key) const
    {
        const std::vector<PaintedElement> shown = elements();
        for (const PaintedElement& element : shown) {
            if (element.key == key)
                return childFor(key, shown.size());
        }
        return nullptr;
    }

private:
    // Returning 0 hides the child widgets completely, and element indices then start at 0.
    int widgetChildCount() const { return m_keepChildWidgets ? QAccessibleWidget::childCount() : 0; }

    std::vector<PaintedElement> elements() const
    {
        PaintedElements* painted = elementsOf(widget());
        return painted ? painted->paintedElements() : std::vector<PaintedElement>();
    }

    QAccessibleInterface* childFor(const QString& key, std::size_t shown) const
    {
        // An id may have been deleted in the registry elsewhere, so the cache is checked against
        // the registry before the interface is reused.
        if (auto known = m_children.constFind(key); known != m_children.constEnd()) {
            if (QAccessibleInterface* existing = QAccessible::accessibleInterface(*known))
                return existing;
        }
        // Elements scrolled away are let go, so that the registry stays about the size of a screenful.
        if (static_cast<std::size_t>(m_children.size()) > 2 * shown + 32) {
            for (auto entry = m_children.begin(); entry != m_children.end();) {
                QAccessibleInterface* existing = QAccessible::accessibleInterface(entry.value());
                if (existing && existing->isValid()) {
                    ++entry;
                    continue;
                }
                if (existing)
                    QAccessible::deleteAccessibleInterface(entry.value());
                entry = m_children.erase(entry);
            }
        }
        // The registry takes ownership, and inserting overwrites any stale id cached for the key.
        auto* created = new ElementAccessible(widget(), key);
        m_children.insert(key, QAccessible::registerAccessibleInterface(created));
        return created;
    }

    bool m_keepChildWidgets;
    // Mutable because the const child lookups fill it lazily.
    mutable QHash<QString, QAccessible::Id> m_children;
};

QAccessibleInterface* paintedElementsFactory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType() || !elementsOf(object))
        return nullptr;
    const QVariant role = object->property(kContainerRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new ContainerAccessible(static_cast<QWidget*>(object), static_cast<QAccessible::Role>(role.toInt()),
        object->property(kKeepChildrenProperty).toBool());
}

}

void installPaintedElementsAccessibility(QWidget& widget, QAccessible::Role containerRole, bool keepChildWidgets)
{
    // The function-local static installs the factory once, on the first call.
    static const bool installed = [] {
        QAccessible::installFactory(paintedElementsFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // The properties must be set before the cached interface is deleted, so that the next query
    // builds a ContainerAccessible with them.
    widget.setProperty(kContainerRoleProperty, static_cast<int>(containerRole));
    widget.setProperty(kKeepChildrenProperty, keepChildWidgets);
    // A change event sent while the widget was built (its name set, say) caches a plain interface.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(&widget);
    if (current && !dynamic_cast<ContainerAccessible*>(current))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

void announcePaintedElementState(QWidget& widget, const QString& key, QAccessible::State changed)
{
    // Nothing is sent when no assistive tool is listening, which avoids building interfaces just
    // to announce.
    if (!QAccessible::isActive())
        return;
    auto* container = dynamic_cast<ContainerAccessible*>(QAccessible::queryAccessibleInterface(&widget));
    QAccessibleInterface* element = container ? container->shownChild(key) : nullptr;
    // Only elements shown now can be announced, and the event is dropped when the widget has no
    // container interface.
    if (!element)
        return;
    QAccessibleStateChangeEvent event(element, changed);
    QAccessible::updateAccessibility(&event);
}

}
