/*
 * Shows the newest found files as a row of rounded tiles under a "Just found" heading, with empty
 * rounded slots painted where no tile fills the row. The inner Strip follows the model's justFound
 * list on every justFoundChanged signal and on every resize. It measures how many slots fit with
 * StripLayout, keeps the view of any tile whose id is still shown, makes views for new ids,
 * deletes the rest and places each view by slot. A tile view draws its image aspect-filled into a
 * clipped rounded frame, or a film or photo symbol when it has no image.
 */
#include "TarnwickProgressScreens/JustFoundSection.hpp"

#include "Look.hpp"
#include "TarnwickProgressScreens/StripLayout.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/ElidedLine.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace tarnwick {

namespace {

constexpr double kCornerRadius = 8;

// Only mp4 and mov count as movies; every other carved type gets the photo symbol.
bool isMovie(CarvedType type)
{
    return type == CarvedType::mp4 || type == CarvedType::mov;
}


}

// ---- Tile ----

JustFoundTileView::JustFoundTileView(const JustFoundTile& tile, QWidget* parent)
    : QWidget(parent)
    , m_id(tile.id)
    , m_type(tile.type)
{
    // The image becomes a pixmap once here, so paintEvent only draws the stored pixmap.
    if (tile.hasImage())
        m_pixmap = QPixmap::fromImage(tile.image);
    setAccessibility(*this, QAccessible::Graphic, QString::fromStdString(tile.name));
}

QString JustFoundTileView::symbolName() const
{
    if (hasImage())
        return {};
    return isMovie(m_type) ? QStringLiteral("film") : QStringLiteral("photo");
}

void JustFoundTileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = rect();
    // Clipping to the rounded frame trims both the panel fill and the image to the same corners.
    painter.setClipPath(continuousRoundedRect(frame, kCornerRadius));
    painter.fillRect(frame, Palette::panel());
    if (hasImage()) {
        painter.drawPixmap(frame, m_pixmap, look::aspectFillSource(m_pixmap.deviceIndependentSize(), frame.size()));
        return;
    }
    Symbol::paint(painter, frame, symbolName(), Glyph::stripTile(), Palette::ink3());
}

// ---- Strip ----

/// The row of tiles and placeholders; tile views follow their tiles as newer ones push them right.
class JustFoundSection::Strip : public QWidget {
public:
    Strip(AppModel& model, QWidget* parent)
        : QWidget(parent)
        , m_model(model)
    {
        setFixedHeight(static_cast<int>(std::ceil(StripLayout::kStripHeight)));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(0);
        connect(&model, &AppModel::justFoundChanged, this, &Strip::follow);
        follow();
    }

    std::vector<JustFoundTileView*> views() const { return m_views; }
    // Counts the empty slots left after the tile views and is never negative; for example, 5 slots
    // and 3 views give 2.
    int placeholders() const { return std::max(0, StripLayout(width()).slotCount - static_cast<int>(m_views.size())); }

protected:
    void resizeEvent(QResizeEvent*) override { follow(); }

    void paintEvent(QPaintEvent*) override
    {
        const StripLayout layout(width());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Only slots past the tile views get a panel-coloured placeholder; the views paint their
        // own slots.
        for (int slot = static_cast<int>(m_views.size()); slot < layout.slotCount; ++slot)
            painter.fillPath(continuousRoundedRect(slotRect(layout, slot), kCornerRadius), Palette::panel());
    }

private:
    QRectF slotRect(const StripLayout& layout, int slot) const
    {
        const double height = StripLayout::tileHeight(layout.tileWidth);
        // Slot n starts at n × (tileWidth + kSpacing) and is centred vertically in the strip's
        // fixed height.
        return QRectF(slot * (layout.tileWidth + StripLayout::kSpacing), (this->height() - height) / 2,
                      layout.tileWidth, height);
    }

    void follow()
    {
        const StripLayout layout(width());
        const std::vector<JustFoundTile>& tiles = m_model.justFound();
        // Only the first slotCount tiles are shown, with index 0 in the leftmost slot; tiles
        // beyond the row get no view.
        const std::size_t shown = std::min<std::size_t>(tiles.size(), static_cast<std::size_t>(layout.slotCount));

        // Views are matched to tiles by id, so a tile that changes slot keeps its view and pixmap
        // instead of being rebuilt.
        QHash<QUuid, JustFoundTileView*> kept;
        for (JustFoundTileView* view : m_views)
            kept.insert(view->tileID(), view);
        std::vector<JustFoundTileView*> views;
        for (std::size_t index = 0; index < shown; ++index) {
            JustFoundTileView* view = kept.take(tiles[index].id);
            if (!view) {
                // A view is made only for an id not already shown; show() is needed because the
                // strip may already be visible.
                view = new JustFoundTileView(tiles[index], this);
                view->show();
            }
            views.push_back(view);
        }
        // Whatever is left in kept belongs to tiles no longer in the list or pushed past the last
        // slot.
        for (JustFoundTileView* gone : std::as_const(kept))
            delete gone;
        m_views = std::move(views);

        for (std::size_t slot = 0; slot < m_views.size(); ++slot)
            m_views[slot]->setGeometry(slotRect(layout, static_cast<int>(slot)).toRect());
        // Repaints the placeholders, whose count changes with the number of views.
        update();
    }

    AppModel& m_model;
    std::vector<JustFoundTileView*> m_views;
};

// ---- Section ----

JustFoundSection::JustFoundSection(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setAccessibility(*this, QAccessible::Grouping, QStringLiteral("Just found"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    QLabel* title = new TextLabel(QStringLiteral("Just found"), Typeface::bodyStrong(), Palette::ink1, this);
    setAccessibility(*title, QAccessible::Heading, title->text());
    // In a narrow window the note gives way, cut with an ellipsis, instead of widening the strip.
    m_note = new ElidedLine(QStringLiteral("You can start looking now — results keep coming in."), Typeface::caption(),
                            Palette::ink3, this);
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(m_note);
    column->addLayout(heading);

    m_strip = new Strip(model, this);
    column->addWidget(m_strip);
}

std::vector<JustFoundTileView*> JustFoundSection::tileViews() const
{
    return m_strip->views();
}

int JustFoundSection::placeholderCount() const
{
    return m_strip->placeholders();
}

}
