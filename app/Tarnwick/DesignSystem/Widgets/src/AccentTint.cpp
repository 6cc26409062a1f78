/*
 * Gives a control a shared proxy style over Fusion that paints check-box indicators and
 * non-editable combo boxes in the design system's accent colours, passing every other element and
 * control on to Fusion. Colours come from Palette when each paint happens, so a switch of
 * appearance shows on the next repaint without restyling. accentTint() is the only entry point: it
 * hands every control the same AccentStyle, built on first use.
 */
#include "DesignWidgets/AccentTint.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace tarnwick {

namespace {

// Corner radii in points: the check box square and the pop-up button face.
constexpr qreal kBoxRadius = 3.5;
constexpr qreal kPickerFaceRadius = 6;

class AccentStyle : public QProxyStyle {
public:
    AccentStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element != PE_IndicatorCheckBox)
            return QProxyStyle::drawPrimitive(element, option, painter, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled control keeps its look at half opacity rather than switching colours.
        if (!(option->state & State_Enabled))
            painter->setOpacity(0.5);
        // Half a point is taken off each side so antialiased edges stay inside option->rect.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // A partly checked box (State_NoChange) is filled like a checked one but gets a dash
        // instead of a tick.
        const bool on = option->state & (State_On | State_NoChange);
        if (on) {
            painter->fillPath(continuousRoundedRect(box, kBoxRadius), Palette::accent());
            // The stroke grows with the box, at one eighth of its width with a floor of 1.6: a
            // 16-point box gives 2, a 12-point box gives 1.6.
            QPen pen(Palette::onAmber(), std::max<qreal>(1.6, box.width() / 8));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->setPen(pen);
            const qreal w = box.width();
            const qreal h = box.height();
            if (option->state & State_NoChange) {
                painter->drawLine(QPointF(box.left() + w * 0.28, box.center().y()),
                                  QPointF(box.right() - w * 0.28, box.center().y()));
            } else {
                QPainterPath tick;
                // The tick's three points are fractions of the box, so it scales with any
                // indicator size.
                tick.moveTo(box.left() + w * 0.26, box.top() + h * 0.53);
                tick.lineTo(box.left() + w * 0.43, box.top() + h * 0.70);
                tick.lineTo(box.left() + w * 0.75, box.top() + h * 0.32);
                painter->drawPath(tick);
            }
        } else {
            painter->fillPath(continuousRoundedRect(box, kBoxRadius), Palette::card());
            paintInnerRing(*painter, box, kBoxRadius, Palette::ink3(), 1);
        }
        painter->restore();
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        // Editable combo boxes and every other complex control are drawn by Fusion unchanged.
        if (control != CC_ComboBox || !combo || combo->editable)
            return QProxyStyle::drawComplexControl(control, option, painter, widget);
        // A card-faced pop-up button whose arrows sit on an accent capsule; the label is drawn apart.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!(option->state & State_Enabled))
            painter->setOpacity(0.5);
        const QRectF face = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->fillPath(continuousRoundedRect(face, kPickerFaceRadius), Palette::card());
        const bool focused = option->state & State_HasFocus;
        paintInnerRing(*painter, face, kPickerFaceRadius, focused ? Palette::accent() : Palette::hairline(), focused ? 2 : 1);
        // Fusion's arrow area, trimmed by 1 on the left and 3 on the other sides, bounds the
        // capsule.
        const QRectF arrows = QRectF(subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget))
                                  .adjusted(1, 3, -3, -3);
        // The capsule takes the arrow area's full height and a width equal to its shorter side,
        // centred in it.
        const qreal side = std::min(arrows.width(), arrows.height());
        QRectF capsule(0, 0, side, arrows.height());
        capsule.moveCenter(arrows.center());
        painter->fillPath(continuousRoundedRect(capsule, 4), Palette::accent());
        QPen pen(Palette::onAmber(), 1.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        const QPointF centre = capsule.center();
        // For a 16 × 18 capsule, half is 3.2 and rise 1.8: one chevron has its tip 5 above the
        // centre and its ends 1.8 above, the other mirrors it below.
        const qreal half = capsule.width() * 0.2;
        const qreal rise = capsule.height() * 0.1;
        for (qreal direction : {-1.0, 1.0}) {
            const qreal tip = centre.y() + direction * (rise + half);
            const qreal base = centre.y() + direction * rise;
            painter->drawPolyline(QList<QPointF> {{centre.x() - half, base}, {centre.x(), tip}, {centre.x() + half, base}});
        }
        painter->restore();
    }
};

AccentStyle& sharedAccentStyle()
{
    // Created once on the first call and parented to qApp, so it is deleted with the application;
    // a QApplication must already exist.
    static AccentStyle* style = [] {
        auto* created = new AccentStyle;
        created->setParent(qApp);
        return created;
    }();
    return *style;
}

}

void accentTint(QWidget& control)
{
    control.setStyle(&sharedAccentStyle());
}

}
