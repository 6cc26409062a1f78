/*
 * Holds small helpers shared by the progress screens: the window background, a header bar with the
 * source title, and the centred source crop used to aspect-fill images.
 */
#include "Look.hpp"

#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "ProgressViews/SourceTitle.hpp"

#include <algorithm>

namespace tarnwick::look {

void fillWithWindow(QWidget& screen)
{
    setBackgroundColor(screen, Palette::window);
}

QWidget* sourceHeader(AppModel& model, QWidget* parent)
{
    return new HeaderBar(new SourceTitle(model), nullptr, parent);
}

QRectF aspectFillSource(const QSizeF& size, const QSizeF& target)
{
    if (size.isEmpty() || target.isEmpty())
        return {};
    // The larger scale covers the target; for example, a 200×100 image into 100×100 gives scale 1
    // and source rect (50, 0, 100, 100).
    const double scale = std::max(target.width() / size.width(), target.height() / size.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return QRectF(QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown);
}

}
