#include "ScreenLook.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QLabel>
#include <QPushButton>

namespace tarnwick::look {

namespace {

/// A capsule 22 points tall around one line of small strong text.
class QuietPill final : public QWidget {
public:
    QuietPill(const QString& text, QWidget* parent)
        : QWidget(parent)
        , m_text(text)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(text);
    }

    QSize sizeHint() const override
    {
        return {QFontMetrics(Typeface::smallStrong()).horizontalAdvance(m_text) + 18, 22};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(continuousRoundedRect(QRectF(rect()), height() / 2.0), Palette::panel());
        painter.setFont(Typeface::smallStrong());
        painter.setPen(Palette::ink3());
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }

private:
    QString m_text;
};

}

QLabel* label(const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    setColor(*label, color);
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

void setColor(QLabel& label, const QColor& color)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label.setPalette(palette);
}

QLabel* symbolLabel(const QString& symbol, const QFont& glyph, const QColor& color, QWidget* parent)
{
    auto* image = new QLabel(parent);
    qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    image->setPixmap(Symbol::pixmap(symbol, glyph, color, ratio));
    image->setFixedSize(Symbol::side(glyph), Symbol::side(glyph));
    image->setAccessibleName(QString());
    image->setFocusPolicy(Qt::NoFocus);
    return image;
}

QWidget* quietPill(const QString& text, QWidget* parent)
{
    return new QuietPill(text, parent);
}

QPushButton* solidButton(const QString& title, TarnwickButtonStyle::Kind kind, ControlSize size, QWidget* parent)
{
    QPushButton* button = TarnwickButtonStyle::create(title, kind, parent);
    setControlSize(*button, size);
    TarnwickButtonStyle::apply(*button, kind);
    return button;
}

void paintElevation(QPainter& painter, const QRectF& rect, qreal radius, double opacity)
{
    if (opacity <= 0)
        return;
    QColor colour = Palette::shadow();
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    paintShadow(painter, continuousRoundedRect(rect, radius), colour, 10, 0, 6);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius)
{
    paintInnerRing(painter, rect, radius, Palette::highlightRing(), 2);
}

void paintAppIcon(QPainter& painter, const QRectF& rect, bool desaturated)
{
    // Without an icon picture in the bundle, the aperture symbol in the accent colour stands for it.
    QColor colour = Palette::accent();
    if (desaturated)
        colour = QColor::fromHslF(0, 0, colour.lightnessF(), colour.alphaF());
    Symbol::paintFitted(painter, rect, QStringLiteral("camera.aperture"), Glyph::illustration(), colour);
}

}
