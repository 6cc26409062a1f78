/*
 * Styles push buttons through dynamic properties and two shared proxy styles. A solid kind has a
 * gradient or card face, plus a graphics effect for the lip, shadow, press offset and focus ring;
 * a text-link tone has neither. attach() sets one property, clears the other, swaps the style, and
 * adds or removes the effect to match. Control size and tall buttons are read from the nearest
 * ancestor that carries them, so a setting on a container reaches every button below it.
 * environmentChanged then makes the subtree drop cached size hints.
 */
#include "DesignWidgets/ButtonStyles.hpp"

#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <cmath>

namespace tarnwick {

namespace {

// Dynamic property names; the kind and tone properties also record which style a button has, and
// the hit filter and kindOf rely on that.
const char* const kControlSizeProperty = "tarnwickControlSize";
const char* const kTallProperty = "tarnwickTallButtons";
const char* const kKindProperty = "tarnwickButtonKind";
const char* const kToneProperty = "tarnwickLinkTone";

// One face radius is shared by the face painting, the effect's shapes and the hit test, so all
// three agree on the rounded outline.
constexpr qreal kFaceRadius = 9;

// Reads an environment-like property from the widget or its nearest ancestor that has it.
QVariant inherited(const QWidget& widget, const char* name)
{
    // The walk starts at the widget itself, so a value on the button overrides one on any
    // container; an invalid QVariant means no widget on the chain set it.
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        QVariant value = w->property(name);
        if (value.isValid())
            return value;
    }
    return {};
}

TarnwickButtonStyle::Kind kindOfWidget(const QWidget* widget)
{
    // A missing property reads as 0, so it becomes the Kind whose value is 0.
    return static_cast<TarnwickButtonStyle::Kind>(widget ? widget->property(kKindProperty).toInt() : 0);
}

bool isPressed(const QStyleOption* option)
{
    return option->state & QStyle::State_Sunken;
}

// Fusion underneath, without its bevel, default frame and focus rectangle: the styles draw their own.
class ButtonProxyStyle : public QProxyStyle {
public:
    ButtonProxyStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect || element == PE_PanelButtonCommand || element == PE_FrameDefaultButton)
            return;
        // Every primitive other than the three above is still drawn by Fusion.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// Draws the face that the widget itself holds: gradient or card fill, highlight line, ring, label.
class SolidStyle : public ButtonProxyStyle {
public:

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        // Other contents types, and calls without a widget, keep Fusion's sizing, because the
        // metrics depend on the widget's inherited settings.
        if (type != CT_PushButton || !widget)
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        auto metrics = TarnwickButtonStyle::metrics(hasTallButtons(*widget), controlSize(*widget));
        QFontMetrics fm(TarnwickButtonStyle::labelFont(*widget));
        int width = 0;
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            width = fm.horizontalAdvance(button->text);
            if (!button->icon.isNull())
                width += button->iconSize.width() + (button->text.isEmpty() ? 0 : 6);
        }
        // The height is the larger of the metric's minimum and the font height; the contents size
        // passed in is not used.
        int height = std::max(metrics.minimumHeight, fm.height());
        return {width + 2 * metrics.horizontalPadding, height};
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element != CE_PushButton)
            return QProxyStyle::drawControl(element, option, painter, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button || !widget)
            return;
        auto kind = kindOfWidget(widget);
        QRectF face = QRectF(option->rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape = continuousRoundedRect(face, kFaceRadius);
        if (kind == TarnwickButtonStyle::Kind::plainCard) {
            painter->fillPath(shape, Palette::card());
            paintInnerRing(*painter, face, kFaceRadius, Palette::hairline(), 1);
        } else {
            bool amber = kind == TarnwickButtonStyle::Kind::amber;
            QLinearGradient gradient(face.topLeft(), face.bottomLeft());
            gradient.setColorAt(0, amber ? Palette::amberTop() : Palette::inkTop());
            gradient.setColorAt(1, amber ? Palette::amberBottom() : Palette::inkBottom());
            painter->fillPath(shape, gradient);
            // The clip keeps the one-pixel top highlight inside the rounded corners.
            painter->setClipPath(shape);
            painter->fillRect(QRectF(face.left(), face.top(), face.width(), 1),
                              QColor(255, 255, 255, amber ? 128 : 51));
            painter->setClipping(false);
        }
        // Amber and ink take their matching on-colours; every other kind takes ink1.
        QColor label = kind == TarnwickButtonStyle::Kind::amber ? Palette::onAmber()
                       : kind == TarnwickButtonStyle::Kind::ink ? Palette::onInk()
                                                                : Palette::ink1();
        painter->setPen(label);
        painter->setFont(TarnwickButtonStyle::labelFont(*widget));
        QRect content = option->rect;
        if (!button->icon.isNull()) {
            QFontMetrics fm(painter->font());
            int total = button->iconSize.width() + (button->text.isEmpty() ? 0 : 6 + fm.horizontalAdvance(button->text));
            // Icon, gap and text are centred as one group. For example, a 16-pixel icon with
            // 50-pixel text gives a total of 72, so the icon starts 36 pixels left of centre, plus
            // one.
            int left = content.center().x() - total / 2 + 1;
            QRect iconRect(left, content.center().y() - button->iconSize.height() / 2 + 1, button->iconSize.width(),
                           button->iconSize.height());
            button->icon.paint(painter, iconRect);
            // right() is the icon's last pixel column, so +7 leaves the same 6-pixel gap that
            // sizeFromContents counted.
            content.setLeft(iconRect.right() + 7);
            painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, button->text);
        } else {
            painter->drawText(content, Qt::AlignCenter | Qt::TextSingleLine, button->text);
        }
        painter->restore();
    }

};

// Draws what lies outside the button's rectangle (lip, shadow, focus ring), moves the pressed button down
// and fades the disabled one.
class SolidDecoration : public QGraphicsEffect {
public:
    explicit SolidDecoration(QAbstractButton* button)
        : QGraphicsEffect(button)
        , m_button(button)
    {
    }

    // Grows the drawn area 8 pixels left, right and up and 12 pixels down, leaving room for the
    // lip, shadow and focus ring outside the button.
    QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(-8, -8, 8, 12); }

protected:
    void draw(QPainter* painter) override
    {
        if (m_button->isEnabled()) {
            drawLayers(*painter);
            return;
        }
        // A disabled button fades as one picture, not layer by layer (the lip would show through the face).
        QRectF area = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
        // The layers are rendered into a transparent image at the target device's pixel ratio, so
        // the faded picture stays sharp, and are then drawn once at 40% opacity.
        qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage layer((area.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            layerPainter.translate(-area.topLeft());
            drawLayers(layerPainter);
        }
        painter->save();
        painter->setOpacity(0.4);
        painter->drawImage(area.topLeft(), layer);
        painter->restore();
    }

    void drawLayers(QPainter& painter)
    {
        QPoint offset;
        // The source pixmap is the button's own painting, meaning the face from SolidStyle; offset
        // puts it back in place in logical coordinates.
        QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        QRectF face = sourceBoundingRect(Qt::LogicalCoordinates);
        auto kind = kindOfWidget(m_button);
        bool pressed = m_button->isDown();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        // A pressed button draws everything one pixel lower while the lip loses its own one-pixel
        // offset, so the face sinks onto the lip.
        if (pressed)
            painter.translate(0, 1);
        QPainterPath shape = continuousRoundedRect(face, kFaceRadius);
        if (kind == TarnwickButtonStyle::Kind::plainCard) {
            if (!pressed) {
                QColor shade = Palette::shadow();
                shade.setAlphaF(shade.alphaF() * 0.04f);
                paintShadow(painter, shape, shade, 0, 0, 1);
            }
        } else {
            bool amber = kind == TarnwickButtonStyle::Kind::amber;
            // At rest the lip is the face's shape moved one pixel down, so only a one-pixel sliver
            // shows beneath the face.
            QPainterPath lip = shape.translated(0, pressed ? 0 : 1);
            if (amber && !pressed) {
                QColor shade = Palette::amberBottom();
                shade.setAlphaF(shade.alphaF() * 0.45f);
                // Only an amber button at rest gets the coloured glow, spread over the face and
                // lip together.
                paintShadow(painter, lip.united(shape), shade, 6, 0, 4);
            }
            painter.fillPath(lip, amber ? Palette::amberLip() : Palette::inkLip());
        }
        // The face is drawn after the shadow and lip, so it covers them.
        painter.drawPixmap(offset, source);
        // Outside the face, clear of the lip, as far as the effect's margin allows.
        if (showsFocusRing(*m_button))
            paintFocusRing(painter, face.adjusted(-3.5, -3.5, 3.5, 3.5), kFaceRadius + 3.5, 2.5);
        painter.restore();
    }

private:
    QAbstractButton* m_button;
};

class LinkStyle : public ButtonProxyStyle {
public:

    // The accent tone is semi-bold and every other tone is normal weight, based on the widget's
    // own font; sizing and drawing both use this.
    static QFont linkFont(const QWidget& widget)
    {
        QFont font = widget.font();
        bool accent = widget.property(kToneProperty).toInt() == static_cast<int>(TextLinkStyle::Tone::accent);
        font.setWeight(accent ? QFont::DemiBold : QFont::Normal);
        return font;
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override
    {
        if (type != CT_PushButton || !widget)
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        QFontMetrics fm(linkFont(*widget));
        // A link has no padding: its size is exactly its text's advance and the font height.
        return {button ? fm.horizontalAdvance(button->text) : 0, fm.height()};
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element != CE_PushButton)
            return QProxyStyle::drawControl(element, option, painter, widget);
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (!button || !widget)
            return;
        bool accent = widget->property(kToneProperty).toInt() == static_cast<int>(TextLinkStyle::Tone::accent);
        painter->save();
        // Pressed takes precedence over disabled, so a pressed link shows 70% opacity.
        if (isPressed(option))
            painter->setOpacity(0.7);
        else if (!(option->state & State_Enabled))
            painter->setOpacity(0.4);
        painter->setFont(linkFont(*widget));
        painter->setPen(accent ? Palette::accentText() : Palette::ink3());
        painter->drawText(option->rect, Qt::AlignCenter | Qt::TextSingleLine, button->text);
        // The ring shows only for keyboard focus, and opacity is reset first so it draws at full
        // strength on a pressed or disabled link.
        if (option->state & State_HasFocus && option->state & State_KeyboardFocusChange) {
            painter->setOpacity(1);
            paintFocusRing(*painter, QRectF(option->rect), 4, 1.5);
        }
        painter->restore();
    }

};

// Only the rounded face takes clicks; a press in a transparent corner is not the button's.
class FaceHitFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto* button = static_cast<QWidget*>(watched);
        // Buttons without a kind property, such as ones switched to a link tone after this filter
        // was installed, take clicks everywhere.
        if (!button->property(kKindProperty).isValid())
            return false;
        QPointF point = static_cast<QMouseEvent*>(event)->position();
        // Returning true swallows presses outside the rounded face, such as one at (0,0) in the
        // corner cut away by the 9-pixel radius.
        return !continuousRoundedRect(QRectF(button->rect()), kFaceRadius).contains(point);
    }
};

// Styles are shared by every button of their kind and live as long as the application.
template <typename Style>
Style* sharedStyle()
{
    // Created once per Style type on first use and parented to qApp, so the application deletes
    // it; the first call therefore needs qApp to exist.
    static Style* style = [] {
        auto* created = new Style();
        created->setParent(qApp);
        return created;
    }();
    return style;
}

void prepare(QAbstractButton& button)
{
    button.setAttribute(Qt::WA_Hover);
    if (auto* push = qobject_cast<QPushButton*>(&button))
        push->setFlat(true);
    pointingHandCursor(button);
}

// Buttons cache their size hint until a change event; tell the subtree its environment changed.
void environmentChanged(QWidget& root)
{
    // findChildren searches recursively, so every descendant is reached, and prepending the root
    // makes it the first to be updated.
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* widget : widgets) {
        // The synthetic StyleChange makes each widget drop its cached hints before updateGeometry
        // asks the layout to query them again.
        QEvent change(QEvent::StyleChange);
        QCoreApplication::sendEvent(widget, &change);
        widget->updateGeometry();
        widget->update();
    }
}

}

void setControlSize(QWidget& widget, ControlSize size)
{
    widget.setProperty(kControlSizeProperty, static_cast<int>(size));
    environmentChanged(widget);
}

ControlSize controlSize(const QWidget& widget)
{
    QVariant value = inherited(widget, kControlSizeProperty);
    // With no ancestor setting, buttons use the regular size.
    return value.isValid() ? static_cast<ControlSize>(value.toInt()) : ControlSize::regular;
}

void tallButtons(QWidget& container, bool tall)
{
    container.setProperty(kTallProperty, tall);
    environmentChanged(container);
}

bool hasTallButtons(const QWidget& widget)
{
    return inherited(widget, kTallProperty).toBool();
}

TarnwickButtonStyle::Metrics TarnwickButtonStyle::metrics(bool tall, ControlSize size)
{
    // Tall buttons ignore the control size entirely.
    if (tall)
        return {14, 20, 40};
    switch (size) {
    case ControlSize::mini:
    case ControlSize::small:
        return {12, 12, 28};
    case ControlSize::large:
        return {14, 18, 36};
    case ControlSize::regular:
        break;
    }
    // Reached by regular, and also by any stored integer that matches no enumerator.
    return {13, 14, 32};
}

QFont TarnwickButtonStyle::labelFont(const QWidget& button)
{
    // The label font follows the same inherited settings as the size, so text and padding scale
    // together.
    return systemFont(metrics(hasTallButtons(button), controlSize(button)).fontSize, QFont::DemiBold);
}

namespace {

// One button holds either a kind or a tone: setting one clears the other.
void attach(QAbstractButton& button, QStyle* style, const char* setProperty, int value, const char* clearProperty)
{
    button.setProperty(setProperty, value);
    button.setProperty(clearProperty, QVariant());
    button.setStyle(style);
    // Comparing pointers works because both callers pass the named constants themselves.
    bool solid = setProperty == kKindProperty;
    // The effect and filter are added only once, so changing between solid kinds keeps them.
    // Switching to a link replaces the effect with nothing, and QWidget deletes the old effect.
    bool decorated = dynamic_cast<SolidDecoration*>(button.graphicsEffect()) != nullptr;
    if (solid && !decorated) {
        button.setGraphicsEffect(new SolidDecoration(&button));
        button.installEventFilter(new FaceHitFilter(&button));
    }
    else if (!solid && decorated)
        button.setGraphicsEffect(nullptr);
    prepare(button);
    button.updateGeometry();
    button.update();
}

template <typename Enum>
std::optional<Enum> readProperty(const QAbstractButton& button, const char* name)
{
    QVariant value = button.property(name);
    // A button never styled, or last styled with the other property, gives nullopt, because attach
    // clears the property it does not set.
    if (!value.isValid())
        return std::nullopt;
    return static_cast<Enum>(value.toInt());
}

}

void TarnwickButtonStyle::apply(QAbstractButton& button, Kind kind)
{
    attach(button, sharedStyle<SolidStyle>(), kKindProperty, static_cast<int>(kind), kToneProperty);
}

QPushButton* TarnwickButtonStyle::create(const QString& text, Kind kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    apply(*button, kind);
    return button;
}

std::optional<TarnwickButtonStyle::Kind> TarnwickButtonStyle::kindOf(const QAbstractButton& button)
{
    return readProperty<Kind>(button, kKindProperty);
}

void TextLinkStyle::apply(QAbstractButton& button, Tone tone)
{
    attach(button, sharedStyle<LinkStyle>(), kToneProperty, static_cast<int>(tone), kKindProperty);
}

QPushButton* TextLinkStyle::create(const QString& text, Tone tone, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    apply(*button, tone);
    return button;
}

std::optional<TextLinkStyle::Tone> TextLinkStyle::toneOf(const QAbstractButton& button)
{
    return readProperty<Tone>(button, kToneProperty);
}

}
