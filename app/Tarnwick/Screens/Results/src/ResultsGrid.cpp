/*
 * Shows results as a scrollable grid grouped under day headers, painted entirely by hand on the
 * viewport from a layout that relayout recomputes. Sections are held by pointer from setSections,
 * so the vector passed in must outlive its use here. Captions, scaled thumbnails, placeholders and
 * subtitles are cached to keep each paint cheap. Selection lives in the model: selectionChanged
 * compares it with the shown selection and starts spring motions for visible tiles, which
 * stepMotions ticks until they end. Thumbnails load lazily, through one deferred loadVisible per
 * event-loop turn that requests tiles in view and cancels those that leave it.
 */
#include "ResultsScreen/ResultsGrid.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Motion.hpp"
#include "GridAccessibility.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Model/ResultsCalendar.hpp"
#include "ResultsScreen/ResultTile.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr qreal kHeaderTop = 4;
constexpr qreal kHeaderBottom = 2;

qreal headerHeight()
{
    const QFontMetricsF title(Typeface::dayHeader());
    // The header height is 4 points above the title line plus 2 below it.
    return kHeaderTop + title.height() + kHeaderBottom;
}

QString dayTitle(const DaySection& section)
{
    return section.date ? QString::fromStdString(ResultsCalendar::dayTitle(*section.date)) : QStringLiteral("No date");
}

bool daySelected(const DaySection& section, const QSet<QUuid>& selection)
{
    // all_of is true for an empty day, so a day with no items counts as selected.
    return std::all_of(section.items.begin(), section.items.end(),
                       [&selection](const CarvedItem* item) { return selection.contains(item->id); });
}

std::optional<ResultsGrid::Key> keyOf(const QKeyEvent& event)
{
    // Only these six keys map to grid actions. Any other key yields nullopt and falls through to
    // default handling.
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return ResultsGrid::Key::returnKey;
    case Qt::Key_Space: return ResultsGrid::Key::space;
    case Qt::Key_Left: return ResultsGrid::Key::left;
    case Qt::Key_Right: return ResultsGrid::Key::right;
    case Qt::Key_Down: return ResultsGrid::Key::down;
    case Qt::Key_Up: return ResultsGrid::Key::up;
    default: return std::nullopt;
    }
}

}

ResultsGrid::ResultsGrid(AppModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_sections(&m_none)
{
    setObjectName(QStringLiteral("resultsGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Clicks on tiles leave the keyboard where it is; a click on the grid's background or Tab takes it.
    setFocusPolicy(Qt::TabFocus);
    viewport()->setMouseTracking(true);
    // paintEvent fills every pixel it is asked for; Qt's own fill of the viewport first would be a second
    // full-size fill on every frame.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    // A single click waits out the double-click interval, so that a double click can cancel the
    // pending toggle.
    m_clickTimer.setSingleShot(true);
    connect(&m_clickTimer, &QTimer::timeout, this, [this] {
        // exchange clears the pending tap, so each tap toggles at most once.
        std::optional<QUuid> id = std::exchange(m_pendingTap, std::nullopt);
        if (!id)
            return;
        toggleTile(*id);
    });
    installPaintedElementsAccessibility(*this, QAccessible::List);
    // Starting from the model's selection means the first change animates from the real state.
    m_shownSelection = m_model.selection();
    m_motionClock.start();
    // 16 ms gives roughly sixty frames a second.
    m_motionTimer.setInterval(16);
    connect(&m_motionTimer, &QTimer::timeout, this, &ResultsGrid::stepMotions);
    connect(&m_model, &AppModel::selectionChanged, this, &ResultsGrid::selectionChanged);
}

void ResultsGrid::selectionChanged()
{
    const QSet<QUuid>& selection = m_model.selection();
    const bool animated = Motion::animationsEnabled();
    if (!animated)
        m_motions.clear();
    // Tiles out of view need no motion: they are drawn settled when they scroll in.
    for (GridPosition position : tilesInView()) {
        const QUuid& id = itemAt(position)->id;
        const bool now = selection.contains(id);
        if (now == m_shownSelection.contains(id))
            continue;
        if (animated)
            m_motions.insert(id, SelectionMotion{m_motionClock.elapsed(), selectionProgress(id), now ? 1.0 : 0.0});
        // The announcement goes out for each visible tile whose state changed, whether or not it
        // animates.
        announceTileSelection(*this, id);
    }
    // This must come after the loop, because selectionProgress above reads the old shown state for
    // tiles without a motion.
    m_shownSelection = selection;
    if (!m_motions.isEmpty() && !m_motionTimer.isActive())
        m_motionTimer.start();
    viewport()->update();
}

bool ResultsGrid::isSelected(const QUuid& id) const { return m_model.selection().contains(id); }

qreal ResultsGrid::selectionProgress(const QUuid& id) const
{
    auto motion = m_motions.constFind(id);
    if (motion == m_motions.constEnd())
        return m_shownSelection.contains(id) ? 1.0 : 0.0;
    const Spring spring = Motion::selection();
    const qint64 elapsed = m_motionClock.elapsed() - motion->startMs;
    // Past the spring's duration this returns the target exactly, even before stepMotions removes
    // the entry.
    if (elapsed >= spring.durationMs())
        return motion->to;
    // Interpolates from the start value toward the target by the spring's value at the elapsed
    // time in seconds.
    return motion->from + (motion->to - motion->from) * spring.valueAt(static_cast<double>(elapsed) / 1000.0);
}

void ResultsGrid::stepMotions()
{
    const qint64 now = m_motionClock.elapsed();
    const int duration = Motion::selection().durationMs();
    for (auto motion = m_motions.begin(); motion != m_motions.end();) {
        if (now - motion->startMs >= duration)
            motion = m_motions.erase(motion);
        else
            ++motion;
    }
    // The timer stops once no motions remain, and the update below still paints that final settled
    // frame.
    if (m_motions.isEmpty())
        m_motionTimer.stop();
    viewport()->update();
}

void ResultsGrid::setSections(const std::vector<DaySection>& sections)
{
    // Stores the address, not a copy. Subtitles reset because each index may now refer to a
    // different day.
    m_sections = &sections;
    m_subtitles.assign(sections.size(), std::nullopt);
    relayout();
}

void ResultsGrid::relayout()
{
    m_layout.layOut(*m_sections, viewport()->width(), headerHeight(), QFontMetricsF(Typeface::fileName()).height());
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // The scroll maximum is the content height rounded up, minus the viewport height, and never
    // below 0. For example, content of 1000.4 in a viewport of 600 gives 401.
    bar->setRange(0, std::max(0, static_cast<int>(std::ceil(m_layout.contentHeight())) - viewport()->height()));
    viewport()->update();
    // A relayout can bring new tiles into view, so loads are scheduled again.
    scheduleLoads();
}

void ResultsGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// The offsets are ignored because paintEvent reads the scroll value directly and a full update
// redraws at the new position.
void ResultsGrid::scrollContentsBy(int, int)
{
    viewport()->update();
    scheduleLoads();
}

const CarvedItem* ResultsGrid::itemAt(GridPosition position) const
{
    // There is no bounds check, so the position must come from the current layout or from
    // tilesInView.
    return (*m_sections)[position.section].items[position.index];
}

QRect ResultsGrid::tileRectInView(GridPosition position) const
{
    return m_layout.tileRect(position).translated(0, -verticalScrollBar()->value()).toAlignedRect();
}

QString ResultsGrid::dayLinkText(std::size_t section) const
{
    return isDaySelected(section) ? QStringLiteral("Clear day") : QStringLiteral("Select day");
}

QString ResultsGrid::dayTitle(std::size_t section) const
{
    return tarnwick::dayTitle((*m_sections)[section]);
}

bool ResultsGrid::isDaySelected(std::size_t section) const
{
    return daySelected((*m_sections)[section], m_model.selection());
}

QRectF ResultsGrid::linkRect(std::size_t section) const
{
    const QRectF header = m_layout.headerRect(section);
    const QFontMetricsF metrics(Typeface::captionStrong());
    // The link's width is fixed to the wider of the two labels, so it does not shift when the text
    // toggles.
    const qreal width = std::max(metrics.horizontalAdvance(QStringLiteral("Select day")),
                                 metrics.horizontalAdvance(QStringLiteral("Clear day")));
    const QFontMetricsF title(Typeface::dayHeader());
    const qreal baseline = header.top() + kHeaderTop + title.ascent();
    // The link shares the title's baseline and sits flush with the header's right edge.
    return QRectF(header.right() - width, baseline - metrics.ascent(), width, metrics.height());
}

QRect ResultsGrid::dayLinkRectInView(std::size_t section) const
{
    return linkRect(section).translated(0, -verticalScrollBar()->value()).toAlignedRect();
}

QString ResultsGrid::subtitle(std::size_t section)
{
    std::optional<QString>& text = m_subtitles[section];
    // Each subtitle is built on first request and kept until setSections resets the cache.
    if (!text)
        text = QString::fromStdString((*m_sections)[section].subtitle());
    return *text;
}

void ResultsGrid::paintHeader(QPainter& painter, std::size_t section, const QRectF& rect)
{
    const QFontMetricsF titleMetrics(Typeface::dayHeader());
    const QFontMetricsF captionMetrics(Typeface::caption());
    const qreal baseline = rect.top() + kHeaderTop + titleMetrics.ascent();
    const QRectF link = linkRect(section);

    const QString title = dayTitle(section);
    painter.setFont(Typeface::dayHeader());
    painter.setPen(Palette::ink1());
    // The title is elided to stop 8 points short of the link. The subtitle is drawn only if, after
    // a 10-point gap, there is still room before that margin.
    const qreal titleRoom = link.left() - 8 - rect.left();
    const QString shownTitle = titleMetrics.elidedText(title, Qt::ElideRight, titleRoom);
    painter.drawText(QPointF(rect.left(), baseline), shownTitle);
    const qreal subtitleLeft = rect.left() + titleMetrics.horizontalAdvance(shownTitle) + 10;
    if (subtitleLeft < link.left() - 8) {
        painter.setFont(Typeface::caption());
        painter.setPen(Palette::ink3());
        painter.drawText(QPointF(subtitleLeft, baseline),
                         captionMetrics.elidedText(subtitle(section), Qt::ElideRight, link.left() - 8 - subtitleLeft));
    }
    painter.setFont(Typeface::captionStrong());
    painter.setPen(Palette::accentText());
    painter.drawText(link, Qt::AlignRight | Qt::AlignBaseline, dayLinkText(section));
}

QPixmap ResultsGrid::thumbnailFor(const CarvedItem& item, QSizeF size)
{
    std::optional<QImage> image;
    // An image loaded for this view is preferred. A pending entry (nullopt) or a missing one falls
    // back to the model's cache.
    if (auto loaded = m_loaded.constFind(item.id); loaded != m_loaded.constEnd() && *loaded)
        image = *loaded;
    else
        image = m_model.cachedThumbnail(item.id);
    const qreal ratio = devicePixelRatioF();
    if (!image || image->isNull()) {
        // Drawn once and blitted: filling a rounded box for each tile scrolled past was a large part of a frame.
        const QString symbol = ResultTile::symbolName(item);
        // The key includes the size, the ratio and both colours, so a resize or a palette change
        // draws a fresh placeholder.
        const QString key = QStringLiteral("%1 %2x%3@%4 %5 %6")
                                .arg(symbol)
                                .arg(size.width())
                                .arg(size.height())
                                .arg(ratio)
                                .arg(Palette::panel().rgba())
                                .arg(Palette::ink3().rgba());
        auto found = m_placeholders.constFind(key);
        if (found == m_placeholders.constEnd()) {
            // Sizes change only on resize; a few entries at a time are all that is ever needed.
            if (m_placeholders.size() > 16)
                m_placeholders.clear();
            found = m_placeholders.insert(key, ResultTile::placeholder(symbol, size, ratio));
        }
        return *found;
    }
    // The scaled pixmap is reused only if it came from the same image (the same cacheKey) and has
    // the same logical size.
    if (Scaled* scaled = m_pixmaps.object(item.id);
        scaled && scaled->source == image->cacheKey() && scaled->pixmap.deviceIndependentSize() == size)
        return scaled->pixmap;
    auto* scaled = new Scaled{ResultTile::fill(*image, size, ratio), image->cacheKey()};
    // The pixmap is copied before insert hands scaled to the cache, so the return value doesn't
    // depend on an object the cache now owns.
    QPixmap pixmap = scaled->pixmap;
    m_pixmaps.insert(item.id, scaled);
    return pixmap;
}

const ResultTile::Caption& ResultsGrid::captionFor(const CarvedItem& item, qreal width)
{
    // The caption is rebuilt when the cached one no longer shows this item at this width.
    if (ResultTile::Caption* cached = m_captions.object(item.id); cached && cached->shows(item, width))
        return *cached;
    auto* made = new ResultTile::Caption(ResultTile::caption(item, width));
    m_captions.insert(item.id, made);
    return *made;
}

void ResultsGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    // Only the dirty rectangle is filled, which matches the opaque-paint attribute set in the
    // constructor.
    painter.fillRect(event->rect(), Palette::window());
    const qreal offset = verticalScrollBar()->value();
    // The dirty rectangle is moved into content coordinates to pick which sections and rows to
    // paint.
    const QRectF area = QRectF(event->rect()).translated(0, offset);
    painter.translate(0, -offset);
    const bool keyFocus = hasFocus();

    auto [first, last] = m_layout.sectionsIn(area.top(), area.bottom());
    for (std::size_t section = first; section < last; ++section) {
        const QRectF header = m_layout.headerRect(section);
        if (header.intersects(area))
            paintHeader(painter, section, header);
        auto [rowBegin, rowEnd] = m_layout.rowsIn(section, area.top(), area.bottom());
        const std::size_t count = (*m_sections)[section].items.size();
        const auto columns = static_cast<std::size_t>(m_layout.columns());
        // Rows map to indexes from rowBegin*columns up to rowEnd*columns, capped at the item count
        // for a short last row. For example, with 4 columns, rows 2 to 4 and 10 items, the indexes
        // are 8 and 9.
        for (std::size_t index = rowBegin * columns; index < std::min(count, rowEnd * columns); ++index) {
            const GridPosition position{section, index};
            const CarvedItem& item = *itemAt(position);
            const QRectF tile = m_layout.tileRect(position);
            ResultTile::paint(painter, tile, m_layout.thumbnailHeight(), item,
                              thumbnailFor(item, QSizeF(tile.width(), m_layout.thumbnailHeight())),
                              captionFor(item, tile.width()), selectionProgress(item.id),
                              keyFocus && m_focusedID == item.id);
        }
    }
}

void ResultsGrid::scheduleLoads()
{
    // Coalescing: any number of scrolls within one event-loop turn lead to a single loadVisible
    // call.
    if (m_loadsPending)
        return;
    m_loadsPending = true;
    QTimer::singleShot(0, this, [this] {
        m_loadsPending = false;
        loadVisible();
    });
}

std::vector<GridPosition> ResultsGrid::tilesInView() const
{
    std::vector<GridPosition> tiles;
    const qreal top = verticalScrollBar()->value();
    const qreal bottom = top + viewport()->height();
    // Uses the same row arithmetic as paintEvent, but over the whole viewport rather than the
    // dirty rectangle.
    auto [first, last] = m_layout.sectionsIn(top, bottom);
    const auto columns = static_cast<std::size_t>(m_layout.columns());
    for (std::size_t section = first; section < last; ++section) {
        auto [rowBegin, rowEnd] = m_layout.rowsIn(section, top, bottom);
        const std::size_t count = (*m_sections)[section].items.size();
        for (std::size_t index = rowBegin * columns; index < std::min(count, rowEnd * columns); ++index)
            tiles.push_back({section, index});
    }
    return tiles;
}

void ResultsGrid::loadVisible()
{
    QSet<QUuid> inView;
    for (GridPosition position : tilesInView()) {
        const CarvedItem& item = *itemAt(position);
        inView.insert(item.id);
        if (m_loaded.contains(item.id) || m_requests.contains(item.id))
            continue;
        // A find already enriched whose thumbnail is cached needs no load at all.
        if (item.enriched && m_model.cachedThumbnail(item.id))
            continue;
        // nullopt marks the load as pending. Meanwhile thumbnailFor falls back to the model's
        // cache, and this tile is not requested again.
        m_loaded.insert(item.id, std::nullopt);
        const QUuid id = item.id;
        // The request handle is kept so the load can be cancelled if the tile leaves the view.
        m_requests.insert(id, m_model.loadTile(item, this, [this, id](std::optional<QImage> image) {
            m_requests.remove(id);
            // The result is stored only if the tile is still tracked. A tile that scrolled away
            // was erased, so its late image is dropped.
            if (m_loaded.contains(id))
                m_loaded.insert(id, std::move(image));
            viewport()->update();
        }));
    }
    // A tile that left the view stops loading and forgets its image; the model's cache keeps what it had.
    for (auto request = m_requests.begin(); request != m_requests.end();) {
        if (inView.contains(request.key())) {
            ++request;
            continue;
        }
        request.value().cancel();
        request = m_requests.erase(request);
    }
    for (auto loaded = m_loaded.begin(); loaded != m_loaded.end();) {
        if (inView.contains(loaded.key()))
            ++loaded;
        else
            loaded = m_loaded.erase(loaded);
    }
}

std::optional<GridPosition> ResultsGrid::position(const QUuid& id) const
{
    // A linear search over every item of every section.
    for (std::size_t section = 0; section < m_sections->size(); ++section) {
        const auto& items = (*m_sections)[section].items;
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (items[index]->id == id)
                return GridPosition{section, index};
        }
    }
    return std::nullopt;
}

bool ResultsGrid::handle(Key key)
{
    if (m_sections->empty())
        return false;
    // The focus id is resolved to a position on each key. With none, or if it is no longer
    // present, the first item of the first section takes focus and the key is consumed.
    std::optional<GridPosition> focused = m_focusedID ? position(*m_focusedID) : std::nullopt;
    if (!focused) {
        m_focusedID = m_sections->front().items.front()->id;
        viewport()->update();
        return true;
    }
    GridPosition target = *focused;
    switch (key) {
    // Space and Return act on the focused item without moving the focus.
    case Key::space:
        m_model.quickLook(*m_focusedID);
        return true;
    case Key::returnKey:
        m_model.toggle(*m_focusedID);
        return true;
    case Key::left:
    case Key::right: {
        const bool right = key == Key::right;
        // Left and right wrap across sections: right from a day's last item goes to the next day's
        // first, and left from a first item goes to the previous day's last. At either end of the
        // grid the target stays put.
        if (right && target.index + 1 < (*m_sections)[target.section].items.size())
            ++target.index;
        else if (right && target.section + 1 < m_sections->size())
            target = {target.section + 1, 0};
        else if (!right && target.index > 0)
            --target.index;
        else if (!right && target.section > 0)
            target = {target.section - 1, (*m_sections)[target.section - 1].items.size() - 1};
        break;
    }
    case Key::up:
    case Key::down:
        // Vertical movement is delegated to GridLayout, using the current column count.
        target = GridLayout::vertical(*m_sections, target, m_layout.columns(), key == Key::up);
        break;
    }
    m_focusedID = itemAt(target)->id;
    scrollToShow(target);
    viewport()->update();
    return true;
}

void ResultsGrid::scrollToShow(GridPosition position)
{
    const QRectF tile = m_layout.tileRect(position);
    QScrollBar* bar = verticalScrollBar();
    const qreal top = bar->value();
    const qreal bottom = top + viewport()->height();
    // Scrolls as little as possible: the top edge is aligned if the tile is above the view, the
    // bottom edge if it is below, and nothing happens if it is already visible.
    if (tile.top() < top)
        bar->setValue(static_cast<int>(std::floor(tile.top())));
    else if (tile.bottom() > bottom)
        bar->setValue(static_cast<int>(std::ceil(tile.bottom() - viewport()->height())));
}

void ResultsGrid::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers commandKeys = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    std::optional<Key> key = keyOf(*event);
    // Keys held with Ctrl, Alt or Meta skip the grid so shortcuts still work. If handle declines
    // the key because there are no sections, the code falls through.
    if (key && !(event->modifiers() & commandKeys) && handle(*key)) {
        event->accept();
        return;
    }
    // The keys the grid does not use scroll it, as any scrolling view's do.
    if (!(event->modifiers() & commandKeys)) {
        if (event->key() == Qt::Key_Home) {
            verticalScrollBar()->setValue(verticalScrollBar()->minimum());
            return;
        }
        if (event->key() == Qt::Key_End) {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            return;
        }
    }
    if (key) {
        // An arrow the grid declined must not scroll it either; it travels on.
        event->ignore();
        return;
    }
    // Every other key gets the scroll area's default handling.
    QAbstractScrollArea::keyPressEvent(event);
}

void ResultsGrid::toggleDay(std::size_t section)
{
    const DaySection& day = (*m_sections)[section];
    QSet<QUuid> selection = m_model.selection();
    // If the whole day is already selected, every item of it is cleared; otherwise every item is
    // added. The result is applied in a single setSelection call.
    const bool clear = daySelected(day, selection);
    for (const CarvedItem* item : day.items) {
        if (clear)
            selection.remove(item->id);
        else
            selection.insert(item->id);
    }
    m_model.setSelection(std::move(selection));
}

void ResultsGrid::tap(GridPosition position)
{
    // A newer tap replaces any pending one and restarts the timer.
    m_pendingTap = itemAt(position)->id;
    m_clickTimer.start(QApplication::doubleClickInterval());
}

void ResultsGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Converts the viewport point into content coordinates.
    const QPointF point = event->position() + QPointF(0, verticalScrollBar()->value());
    if (std::optional<std::size_t> header = m_layout.headerAt(point)) {
        // A header click outside the link does nothing and leaves keyboard focus where it is.
        if (linkRect(*header).contains(point))
            toggleDay(*header);
        return;
    }
    if (std::optional<GridPosition> tile = m_layout.tileAt(point)) {
        tap(*tile);
        return;
    }
    // Only clicks on the background take keyboard focus.
    setFocus(Qt::MouseFocusReason);
}

void ResultsGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPointF point = event->position() + QPointF(0, verticalScrollBar()->value());
    std::optional<GridPosition> tile = m_layout.tileAt(point);
    // A double click that is not with the left button, or not on a tile, is handled as a plain
    // press.
    if (event->button() != Qt::LeftButton || !tile) {
        mousePressEvent(event);
        return;
    }
    // Cancels the pending single-click toggle, so a double click only opens the tile.
    m_clickTimer.stop();
    m_pendingTap.reset();
    openTile(itemAt(*tile)->id);
}

std::vector<PaintedElement> ResultsGrid::paintedElements() const
{
    return gridElements(*this);
}

void ResultsGrid::doPaintedElementAction(const QString& key, const QString& action)
{
    doGridElementAction(*this, key, action);
}

void ResultsGrid::toggleTile(const QUuid& id)
{
    // Toggling and opening both move the keyboard focus id to the tile involved.
    m_focusedID = id;
    m_model.toggle(id);
}

void ResultsGrid::openTile(const QUuid& id)
{
    m_focusedID = id;
    m_model.setPreviewItemID(id);
}

void ResultsGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF point = event->position() + QPointF(0, verticalScrollBar()->value());
    std::optional<std::size_t> header = m_layout.headerAt(point);
    if (header && linkRect(*header).contains(point))
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    QAbstractScrollArea::mouseMoveEvent(event);
}

void ResultsGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Repaints so the focus ring appears, since paintEvent checks hasFocus.
    viewport()->update();
}

void ResultsGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Repaints so the focus ring disappears once focus has gone.
    viewport()->update();
}

}
