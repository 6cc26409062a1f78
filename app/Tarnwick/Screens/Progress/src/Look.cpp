#include "Look.hpp"

#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "ProgressViews/SourceTitle.hpp"

#include <QLabel>

#include <algorithm>

namespace tarnwick::look {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setColor(*label, color);
    return label;
}

void setColor(QLabel& label, const QColor& color)
{
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

void fillWith(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void fillWithWindow(QWidget& screen)
{
    fillWith(screen, Palette::window());
}

QWidget* sourceHeader(AppModel& model, QWidget* parent)
{
    return new HeaderBar(new SourceTitle(model), nullptr, parent);
}

QRectF aspectFillSource(const QSizeF& size, const QSizeF& target)
{
    if (size.isEmpty() || target.isEmpty())
        return {};
    const double scale = std::max(target.width() / size.width(), target.height() / size.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown);
}

}
