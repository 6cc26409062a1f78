/*
 * Attaches a painted rounded surface to an existing widget without subclassing it. A
 * SurfacePainter child object filters the widget's events and paints the fill and ring on each
 * Paint, before the widget draws. For a look with a shadow, it also keeps a ShadowCaster sibling
 * sized to the widget and stacked just under it. Setting a surface again on the same widget
 * changes the look on the existing painter. clearSurface() deletes the painter, and with it the
 * shadow.
 */
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace tarnwick {

namespace {

// The caster's geometry grows by these values so the blurred edge and the downward offset fit
// inside it. The same values, 10 and 6, appear again in paintCardSurface.
constexpr qreal kCardShadowBlur = 10;
constexpr qreal kCardShadowDrop = 6;

// fill and ring are called on every paint, so passing Palette accessors keeps the surface
// following light/dark switches. An empty ring skips the ring, and an empty fill paints a default
// QColor().
struct SurfaceLook {
    qreal radius = 0;
    std::function<QColor()> fill;
    std::function<QColor()> ring;
    qreal ringWidth = 0;
    bool shadow = false;
};

// Paints the card's shadow from below its sibling, so that the card keeps its size in layouts.
class ShadowCaster : public QWidget {
public:
    // Parented to the card's parent rather than the card, because a child widget is clipped to its
    // parent and could not draw outside the card. It takes no mouse events and no focus, so the
    // caster never intercepts input.
    ShadowCaster(QWidget* card, qreal radius)
        : QWidget(card->parentWidget())
        , m_card(card)
        , m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        follow();
    }

    void setRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }

    // Does nothing once the card is gone or has moved to another parent; SurfacePainter replaces
    // the caster on ParentChange.
    void follow()
    {
        if (!m_card || m_card->parentWidget() != parentWidget())
            return;
        int margin = static_cast<int>(kCardShadowBlur) + 1;
        // Example: a 200×100 card at (10, 10) gives a margin of 11 and a caster at (-1, -1)
        // measuring 222×128, with the extra 6 pixels at the bottom.
        setGeometry(m_card->geometry().adjusted(-margin, -margin, margin, margin + static_cast<int>(kCardShadowDrop)));
        setVisible(m_card->isVisible());
        stackUnder(m_card);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_card)
            return;
        QPainter painter(this);
        // The card's rectangle in the caster's own coordinates. After follow() its top-left sits
        // at (11, 11).
        QRectF card(QPointF(m_card->geometry().topLeft() - geometry().topLeft()), QSizeF(m_card->size()));
        QColor shade = Palette::shadow();
        // Keeps a tenth of the Shadow token's own alpha.
        shade.setAlphaF(shade.alphaF() * 0.1f);
        paintShadow(painter, continuousRoundedRect(card, m_radius), shade, kCardShadowBlur, 0, kCardShadowDrop);
    }

private:
    QPointer<QWidget> m_card;
    qreal m_radius;
};

class SurfacePainter : public QObject {
public:
    // Parented to the widget, so it is deleted with the widget, and its destructor then deletes
    // the caster, which belongs to the widget's parent.
    SurfacePainter(QWidget* widget, SurfaceLook look)
        : QObject(widget)
        , m_widget(widget)
        , m_look(std::move(look))
    {
        widget->installEventFilter(this);
        syncShadow();
        widget->update();
    }

    ~SurfacePainter() override { delete m_caster; }

    void setLook(SurfaceLook look)
    {
        m_look = std::move(look);
        syncShadow();
        m_widget->update();
    }

protected:
    // Always returns false, so the widget still receives and handles every event itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_widget)
            return false;
        switch (event->type()) {
        case QEvent::Paint: {
            // Runs before the widget's own paintEvent, so the surface lies behind its content.
            QPainter painter(m_widget);
            QRectF bounds(m_widget->rect());
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(continuousRoundedRect(bounds, m_look.radius), m_look.fill ? m_look.fill() : QColor());
            if (m_look.ring)
                paintInnerRing(painter, bounds, m_look.radius, m_look.ring(), m_look.ringWidth);
            break;
        }
        // The old caster belongs to the old parent, so it is deleted, and syncShadow() makes a new
        // one only if the new parent exists.
        case QEvent::ParentChange:
            delete m_caster;
            syncShadow();
            break;
        // Each of these can change where the card sits, whether it shows or how it is stacked, so
        // the caster copies all three again.
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            if (m_caster)
                m_caster->follow();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // QPointer nulls m_caster after any delete, so the later null checks see a deleted caster as
    // gone. A caster is kept only for a look with a shadow on a widget that has a parent.
    void syncShadow()
    {
        if (!m_look.shadow || !m_widget->parentWidget()) {
            delete m_caster;
            return;
        }
        if (!m_caster)
            m_caster = new ShadowCaster(m_widget, m_look.radius);
        m_caster->setRadius(m_look.radius);
        m_caster->follow();
    }

    QWidget* m_widget;
    SurfaceLook m_look;
    QPointer<ShadowCaster> m_caster;
};

// Only setSurface creates a SurfacePainter, and only when none is found, so a widget has at most
// one, and the first match is it.
SurfacePainter* surfaceOf(QWidget& widget)
{
    for (QObject* child : widget.children())
        if (auto* painter = dynamic_cast<SurfacePainter*>(child))
            return painter;
    return nullptr;
}

void setSurface(QWidget& widget, SurfaceLook look)
{
    if (SurfacePainter* existing = surfaceOf(widget)) {
        existing->setLook(std::move(look));
        return;
    }
    new SurfacePainter(&widget, std::move(look));
}

}

void cardSurface(QWidget& widget, qreal radius, std::function<QColor()> fill, std::function<QColor()> ring,
                 qreal ringWidth, bool shadow)
{
    setSurface(widget, {radius, std::move(fill), std::move(ring), ringWidth, shadow});
}

void panelSurface(QWidget& widget, qreal radius)
{
    setSurface(widget, {radius, Palette::panel, {}, 0, false});
}

void highlightSurface(QWidget& widget, qreal radius, qreal ringWidth)
{
    setSurface(widget, {radius, Palette::highlight, Palette::highlightRing, ringWidth, false});
}

// With no surface, deleting nullptr does nothing and only the repaint happens.
void clearSurface(QWidget& widget)
{
    delete surfaceOf(widget);
    widget.update();
}

}
