#include "ScreenLook.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace tarnwick::sourcelook {

namespace {

class RichLabel final : public QLabel {
public:
    RichLabel(std::function<QString()> html, QWidget* parent)
        : QLabel(parent)
        , m_html(std::move(html))
    {
        setTextFormat(Qt::RichText);
        setText(m_html());
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            setText(m_html());
    }

private:
    std::function<QString()> m_html;
};

}

QLabel* label(const QFont& font, ColorToken color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Inside a button a label would take the button's text colour; it keeps its own.
    label->setForegroundRole(QPalette::WindowText);
    label->setFont(font);
    setTextColor(*label, std::move(color));
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QLabel* richLabel(const QFont& font, std::function<QString()> html, QWidget* parent)
{
    auto* label = new RichLabel(std::move(html), parent);
    // The kept text colour sets the label's palette after each switch of appearance, which rebuilds it.
    setTextColor(*label, Palette::ink1);
    label->setFont(font);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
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

void paintDesaturatedAppIcon(QPainter& painter, const QRectF& rect)
{
    qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage layer((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter icon(&layer);
        icon.setRenderHint(QPainter::Antialiasing);
        icon.setRenderHint(QPainter::SmoothPixmapTransform);
        AppIconImage::paint(icon, QRectF(QPointF(0, 0), rect.size()));
    }
    for (int y = 0; y < layer.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x) {
            int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    painter.drawImage(rect.topLeft(), layer);
}

}
