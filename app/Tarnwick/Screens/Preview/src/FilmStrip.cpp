/*
 * Draws a horizontally scrolled row of thumbnail tiles for the ordered finds and rings the current
 * one. Tile geometry comes from one stride of tile width plus spacing, offset by the scroll bar
 * value, and `visibleRange` turns the scroll position into the tile indices that are painted,
 * loaded, clicked and exposed to accessibility. Thumbnails come from the model's cache or from
 * `loadTile` requests keyed by find id. `loadVisibleTiles` drops pictures and cancels requests for
 * ids that leave that range. `setOrder`, resize, show and scrolling all pass through it, so
 * `m_images` and `m_requests` only ever hold tiles near the view.
 */
#include "PreviewScreen/FilmStrip.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QAccessibleActionInterface>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>

namespace tarnwick {

namespace {

// Photos, and any value the switch does not list, fall through to the generic photo symbol.
QString placeholderSymbolName(CarvedType type)
{
    switch (group(type)) {
    case CarvedTypeGroup::raw:
        return QStringLiteral("camera.aperture");
    case CarvedTypeGroup::video:
        return QStringLiteral("film");
    case CarvedTypeGroup::photo:
        break;
    }
    return QStringLiteral("photo");
}

// With a 76-wide tile and 8 spacing, tile i starts at 18 + 84·i in content coordinates.
constexpr int kStride = FilmStrip::kTileWidth + FilmStrip::kSpacing;

}

FilmStrip::FilmStrip(AppModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model)
{
    setAccessibleName(QStringLiteral("Film strip"));
    installPaintedElementsAccessibility(*this, QAccessible::Grouping);
    setFixedHeight(kHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Moving the scroll bar triggers `scrollContentsBy`, so each animation step also loads and
    // repaints tiles.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { horizontalScrollBar()->setValue(value.toInt()); });
    // A thumbnail another view loaded shows here too.
    connect(&m_model, &AppModel::itemsChanged, viewport(), qOverload<>(&QWidget::update));
}

FilmStrip::~FilmStrip()
{
    // The load callbacks capture `this`, so every pending load is cancelled before the strip goes.
    for (const auto& request : std::as_const(m_requests))
        request.cancel();
}

int FilmStrip::contentWidth() const
{
    if (m_order.empty())
        return 0;
    // There is no spacing after the last tile: 3 finds give 36 + 252 − 8 = 280.
    return 2 * kSidePadding + static_cast<int>(m_order.size()) * kStride - kSpacing;
}

QRect FilmStrip::tileRect(qsizetype index) const
{
    // The scroll value is subtracted here, so painting and hit tests work directly in viewport
    // coordinates.
    int x = kSidePadding + static_cast<int>(index) * kStride - horizontalScrollBar()->value();
    return QRect(x, kTopPadding, kTileWidth, kTileHeight);
}

std::optional<qsizetype> FilmStrip::currentIndex() const
{
    if (!m_currentID)
        return std::nullopt;
    for (qsizetype i = 0; i < tileCount(); ++i)
        if (m_order[static_cast<std::size_t>(i)].id == *m_currentID)
            return i;
    return std::nullopt;
}

void FilmStrip::setOrder(std::vector<CarvedItem> order, std::optional<QUuid> currentID)
{
    // The change is compared before the assignment; afterwards the two values would always match.
    bool currentChanged = currentID != m_currentID;
    m_order = std::move(order);
    m_currentID = currentID;
    // Pictures of finds no longer in the strip go; the model's cache keeps them.
    QSet<QUuid> ids;
    for (const auto& item : m_order)
        ids.insert(item.id);
    // Loads for finds that have gone are cancelled now. Their pictures are dropped by
    // `loadVisibleTiles`, which only keeps ids in view.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (!ids.contains(it.key())) {
            it->cancel();
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    updateScrollRange();
    // Before the first show the strip always jumps to the current find, so it opens centred on it.
    if (currentChanged || !m_shownOnce)
        scrollToCurrent(m_shownOnce && isVisible() && Motion::animationsEnabled());
    loadVisibleTiles();
    viewport()->update();
}

void FilmStrip::updateScrollRange()
{
    // The maximum is never negative, so content narrower than the view cannot scroll.
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void FilmStrip::scrollToCurrent(bool animated)
{
    auto index = currentIndex();
    if (!index)
        return;
    // Centring tile 10 in a 400-wide view gives a centre of 18 + 840 + 38 = 896 and a target of
    // 696, clamped to the scroll range at both ends.
    int centre = kSidePadding + static_cast<int>(*index) * kStride + kTileWidth / 2;
    int target = std::clamp(centre - viewport()->width() / 2, 0, horizontalScrollBar()->maximum());
    // Any running animation stops first, so a new target always wins over an earlier one.
    m_animation->stop();
    if (!animated) {
        horizontalScrollBar()->setValue(target);
        return;
    }
    m_animation->setStartValue(horizontalScrollBar()->value());
    m_animation->setEndValue(target);
    m_animation->start();
}

std::pair<qsizetype, qsizetype> FilmStrip::visibleRange() const
{
    if (m_order.empty())
        return {0, 0};
    // C++ division truncates toward zero, so at scroll 0 the left edge −18 gives tile 0, and the
    // −1 is clamped to 0.
    int left = horizontalScrollBar()->value() - kSidePadding;
    // One tile either side, so neighbours are ready before they scroll in.
    qsizetype first = std::max<qsizetype>(0, left / kStride - 1);
    // Scroll 0 and width 400 give 382/84 + 2 = 6, so tiles 0 to 5 are used. Tile 4 is cut off at
    // the edge and tile 5 is the one fetched ahead.
    qsizetype last = std::min<qsizetype>(tileCount(), (left + viewport()->width()) / kStride + 2);
    // When the order is shorter than `first`, `last` is raised to `first` so the range is empty
    // rather than inverted.
    return {first, std::max(first, last)};
}

void FilmStrip::loadVisibleTiles()
{
    auto [first, last] = visibleRange();
    QSet<QUuid> wanted;
    for (qsizetype i = first; i < last; ++i) {
        const CarvedItem& item = m_order[static_cast<std::size_t>(i)];
        wanted.insert(item.id);
        // A tile that already has a picture or a pending load is skipped, so repeated calls start
        // no duplicate loads.
        if (m_images.contains(item.id) || m_requests.contains(item.id))
            continue;
        if (auto cached = m_model.cachedThumbnail(item.id)) {
            m_images.insert(item.id, QPixmap::fromImage(*cached));
            continue;
        }
        QUuid id = item.id;
        m_requests.insert(id, m_model.loadTile(item, this, [this, id](std::optional<QImage> image) {
            // The finished request removes itself whether or not a picture came back; a failed
            // load leaves the placeholder.
            m_requests.remove(id);
            if (image)
                m_images.insert(id, QPixmap::fromImage(*image));
            viewport()->update();
        }));
    }
    // Tiles that went out of view stop loading and let go of their pictures; the model's cache keeps them.
    for (auto it = m_images.begin(); it != m_images.end();) {
        if (!wanted.contains(it.key()))
            it = m_images.erase(it);
        else
            ++it;
    }
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (!wanted.contains(it.key())) {
            it->cancel();
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
}

// The whole viewport is repainted rather than its pixels scrolled, since `tileRect` already
// applies the scroll value.
void FilmStrip::scrollContentsBy(int, int)
{
    loadVisibleTiles();
    viewport()->update();
}

void FilmStrip::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    // This runs until the first show, so a resize before then still centres without animation.
    if (!m_shownOnce)
        scrollToCurrent(false);
    loadVisibleTiles();
}

void FilmStrip::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    updateScrollRange();
    if (!m_shownOnce)
        scrollToCurrent(false);
    // Set after the jump, so only later current-find changes can animate.
    m_shownOnce = true;
    loadVisibleTiles();
}

void FilmStrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    auto [first, last] = visibleRange();
    // Only tiles in the range are tested, which matches what is painted.
    for (qsizetype i = first; i < last; ++i) {
        if (tileRect(i).contains(event->position().toPoint())) {
            emit selected(m_order[static_cast<std::size_t>(i)].id);
            return;
        }
    }
}

std::vector<PaintedElement> FilmStrip::paintedElements() const
{
    std::vector<PaintedElement> tiles;
    auto [first, last] = visibleRange();
    for (qsizetype i = first; i < last; ++i) {
        const CarvedItem& item = m_order[static_cast<std::size_t>(i)];
        const QRect rect = tileRect(i);
        PaintedElement tile {item.id.toString(QUuid::WithoutBraces), QAccessible::Button,
            QString::fromStdString(item.displayName), {},
            QRect(viewport()->mapToGlobal(rect.topLeft()), rect.size()), {},
            {QAccessibleActionInterface::pressAction()}};
        tile.state.selectable = true;
        // Each tile is selectable and only the current find is marked selected.
        tile.state.selected = m_currentID && item.id == *m_currentID;
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

void FilmStrip::doPaintedElementAction(const QString& key, const QString&)
{
    const QUuid id(key);
    // Only an id in the current visible range acts, which keeps it in step with the elements
    // `paintedElements` gave out.
    auto [first, last] = visibleRange();
    for (qsizetype i = first; i < last; ++i) {
        if (m_order[static_cast<std::size_t>(i)].id == id) {
            emit selected(id);
            return;
        }
    }
}

void FilmStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    auto [first, last] = visibleRange();
    for (qsizetype i = first; i < last; ++i) {
        const CarvedItem& item = m_order[static_cast<std::size_t>(i)];
        const bool current = m_currentID && item.id == *m_currentID;
        const QRectF tile = tileRect(i);
        // Tiles other than the current one are drawn at 0.75 opacity.
        painter.setOpacity(current ? 1.0 : 0.75);
        QPainterPath shape = continuousRoundedRect(tile, 8);
        QColor base = Palette::onImage();
        base.setAlphaF(0.06f);
        painter.fillPath(shape, base);

        const QPixmap image = m_images.value(item.id);
        if (!image.isNull()) {
            painter.save();
            painter.setClipPath(shape);
            // The picture covers the whole tile and is cropped to the rounded shape. A 100×100
            // image becomes 76×76, centred, losing 9.5 at top and bottom.
            QSizeF filled = QSizeF(image.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawPixmap(QRectF(tile.center().x() - filled.width() / 2, tile.center().y() - filled.height() / 2,
                                      filled.width(), filled.height()),
                               image, QRectF(image.rect()));
            painter.restore();
        } else {
            QColor cream = Palette::onImageCream();
            cream.setAlphaF(0.5f);
            Symbol::paint(painter, tile, placeholderSymbolName(item.candidate.type), Glyph::stripTile(), cream);
        }
        if (current) {
            // The ring is drawn at full opacity 2.5 outside the tile, so it sits around the
            // picture rather than over it.
            painter.setOpacity(1.0);
            paintInnerRing(painter, tile.adjusted(-2.5, -2.5, 2.5, 2.5), 10.5, Palette::accent(), 2.5);
        }
    }
}

}
