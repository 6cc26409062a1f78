/*
 * Three widgets connect design styling to standard window and input behaviour. A transparent drag
 * area covers its parent and moves or zooms the window. A frameless search field is painted as a
 * card with a palette-coloured leading symbol. A segmented control is painted from an option list.
 * The segmented control keeps its selection and hover as indices into m_options, with -1 from
 * segmentAt meaning no segment. Clicks and keys go through choose(), which alone emits
 * selectionChanged, while setSelection changes the index silently.
 */
#include "DesignWidgets/Bridges.hpp"

#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "PaletteWatcher.hpp"

#include <QAction>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace tarnwick {

// WindowDragArea

WindowDragArea::WindowDragArea(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAccessibility(*this, QAccessible::Client, {}, true);
    // Without a parent there is nothing to cover or follow, so the geometry is left as
    // constructed.
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

bool WindowDragArea::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the parent handle its own resize; the filter only watches it to stay
    // full size.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void WindowDragArea::mousePressEvent(QMouseEvent* event)
{
    // Qt reports the second click of a double click separately; every other press starts a drag.
    if (event->button() != Qt::LeftButton || !window() || window() == this) {
        QWidget::mousePressEvent(event);
        return;
    }
    // startSystemMove hands the drag to the window system, so no manual state is recorded in that
    // case.
    QWindow* handle = window()->windowHandle();
    if (handle && handle->startSystemMove()) {
        emit windowDragStarted();
        return;
    }
    // Window systems without an interactive move: follow the pointer ourselves.
    m_manualDrag = std::make_pair(event->globalPosition().toPoint(), window()->pos());
    emit windowDragStarted();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_manualDrag) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The window moves by the pointer's travel since the press; for example, a press at (100,50)
    // with the window at (10,10), then a move to (130,60), puts the window at (40,20).
    window()->move(m_manualDrag->second + event->globalPosition().toPoint() - m_manualDrag->first);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event)
{
    // Ends a manual drag; after a system move m_manualDrag was never set, so this only passes the
    // event on.
    m_manualDrag.reset();
    QWidget::mouseReleaseEvent(event);
}

void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !window() || window() == this) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The double click's first press may have started a manual drag; clearing it stops the window
    // from following the pointer after the zoom.
    m_manualDrag.reset();
    QWidget* top = window();
    if (top->isMaximized())
        top->showNormal();
    else
        top->showMaximized();
    emit windowZoomed();
}

// SearchField

namespace {

// Height and corner radius of the search card, shared by sizeHint and paintEvent.
constexpr int kSearchHeight = 28;
constexpr qreal kSearchRadius = 7;

}

SearchField::SearchField(const QString& placeholder, QWidget* parent)
    : QLineEdit(parent)
{
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setClearButtonEnabled(true);
    setFrame(false);
    setFont(Typeface::body());
    setTextMargins(4, 0, 4, 0);
    // Turns off the native focus rectangle, since paintEvent draws its own ring.
    setAttribute(Qt::WA_MacShowFocusRect, false);
    updateSymbol();
    // Each palette change rebuilds the symbol and the field's colours from the current tokens.
    connect(&PaletteWatcher::instance(), &PaletteWatcher::paletteChanged, this, &SearchField::updateSymbol);
}

void SearchField::updateText(const QString& text)
{
    // Matching text is left alone, so an echo of the user's own typing does not reset the field's
    // editing state.
    if (this->text() != text)
        setText(text);
}

void SearchField::setPlaceholder(const QString& placeholder)
{
    setPlaceholderText(placeholder);
}

QSize SearchField::sizeHint() const
{
    return {220, kSearchHeight};
}

void SearchField::updateSymbol()
{
    // The leading symbol follows the palette, so it is rebuilt when the appearance changes.
    for (QAction* action : actions()) {
        // The previous symbol is found by object name and deleted, so repeated palette changes
        // leave exactly one leading symbol.
        if (action->objectName() == QLatin1String("tarnwickSearchSymbol")) {
            removeAction(action);
            delete action;
        }
    }
    QFont glyph = systemFont(12, QFont::Medium);
    auto* symbol = new QAction(QIcon(Symbol::pixmap(QStringLiteral("magnifyingglass"), glyph, Palette::ink3(),
                                                    devicePixelRatioF())),
                               QString(), this);
    symbol->setObjectName(QStringLiteral("tarnwickSearchSymbol"));
    addAction(symbol, QLineEdit::LeadingPosition);
    QPalette colours = palette();
    // A transparent base lets the card painted in paintEvent show through the line edit's own
    // drawing.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, Palette::ink1());
    colours.setColor(QPalette::PlaceholderText, Palette::ink3());
    colours.setColor(QPalette::Highlight, Palette::highlightRing());
    colours.setColor(QPalette::HighlightedText, Palette::ink1());
    setPalette(colours);
}

void SearchField::paintEvent(QPaintEvent* event)
{
    {
        // The painter is scoped so that it ends before QLineEdit paints the same widget, because a
        // device can have only one active painter.
        QPainter painter(this);
        // The one-pixel inset keeps the card's border inside the ring, which is painted around the
        // full rectangle.
        QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
        paintCardSurface(painter, bounds, kSearchRadius, Palette::card(), Palette::hairline(), 1);
        // A text field shows its ring whenever it takes typing, however focus came.
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()), kSearchRadius + 1);
    }
    QLineEdit::paintEvent(event);
}

// FilledSegmentedControl

namespace {

// Track height, the gap between the track and the segments, and the segment corner radius; the
// track's radius is the segment radius plus the inset.
constexpr int kSegmentHeight = 28;
constexpr int kSegmentInset = 2;
constexpr qreal kSegmentRadius = 7;

// Selected labels are heavier, and sizeHint measures with the heavier font, so no label outgrows
// its segment when chosen.
QFont segmentFont(bool selected)
{
    return systemFont(13, selected ? QFont::DemiBold : QFont::Medium);
}

}

FilledSegmentedControl::FilledSegmentedControl(std::vector<Option> options, const QVariant& selection,
                                               const QString& accessibilityLabel, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibility(*this, QAccessible::Grouping, accessibilityLabel);
    setSelection(selection);
}

QVariant FilledSegmentedControl::selection() const
{
    // An index out of range yields an invalid QVariant.
    if (m_selected < 0 || m_selected >= static_cast<int>(m_options.size()))
        return {};
    return m_options[m_selected].value;
}

void FilledSegmentedControl::setSelection(const QVariant& value)
{
    // The first option equal to value wins; no match leaves the current selection untouched.
    for (int i = 0; i < static_cast<int>(m_options.size()); ++i) {
        if (m_options[i].value == value) {
            if (i != m_selected) {
                m_selected = i;
                setAccessibleDescription(m_options[i].label);
                update();
            }
            return;
        }
    }
}

QSize FilledSegmentedControl::sizeHint() const
{
    QFontMetrics fm(segmentFont(true));
    int widest = 0;
    for (const Option& option : m_options)
        widest = std::max(widest, fm.horizontalAdvance(option.label));
    // Every segment gets the widest label plus 24 pixels, so all segments are equal; for example,
    // three options with a widest label of 40 give 3 * 64 + 4 = 196.
    return {static_cast<int>(m_options.size()) * (widest + 24) + 2 * kSegmentInset, kSegmentHeight};
}

QSize FilledSegmentedControl::minimumSizeHint() const
{
    return sizeHint();
}

QRect FilledSegmentedControl::segmentRect(int index) const
{
    int count = static_cast<int>(m_options.size());
    if (index < 0 || index >= count)
        return {};
    // Edges are rounded from exact fractions of the inner width, so segments tile without gaps;
    // for example, width 104 with three options gives inner 100 and edges at 2, 35, 69 and 102.
    qreal inner = width() - 2.0 * kSegmentInset;
    int left = kSegmentInset + static_cast<int>(std::round(inner * index / count));
    int right = kSegmentInset + static_cast<int>(std::round(inner * (index + 1) / count));
    return {left, kSegmentInset, right - left, height() - 2 * kSegmentInset};
}

int FilledSegmentedControl::segmentAt(const QPoint& point) const
{
    for (int i = 0; i < static_cast<int>(m_options.size()); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void FilledSegmentedControl::choose(int index)
{
    // Rejects -1 from segmentAt, other out-of-range indices and the current index, so
    // selectionChanged fires only on a real change.
    if (index < 0 || index >= static_cast<int>(m_options.size()) || index == m_selected)
        return;
    m_selected = index;
    setAccessibleDescription(m_options[index].label);
    update();
    emit selectionChanged(m_options[index].value);
}

void FilledSegmentedControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        choose(segmentAt(event->position().toPoint()));
}

void FilledSegmentedControl::mouseMoveEvent(QMouseEvent* event)
{
    int hovered = segmentAt(event->position().toPoint());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
}

void FilledSegmentedControl::leaveEvent(QEvent*)
{
    m_hovered = -1;
    update();
}

void FilledSegmentedControl::keyPressEvent(QKeyEvent* event)
{
    int last = static_cast<int>(m_options.size()) - 1;
    switch (event->key()) {
    case Qt::Key_Left:
        // If m_selected is -1, both arrows land on 0. With no options, last is -1 and choose()
        // rejects every index.
        choose(std::max(0, m_selected - 1));
        break;
    case Qt::Key_Right:
        choose(std::min(last, m_selected + 1));
        break;
    case Qt::Key_Home:
        choose(0);
        break;
    case Qt::Key_End:
        choose(last);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Handled keys are accepted even when choose() changed nothing, so an arrow at either end does
    // not reach the parent.
    event->accept();
}

void FilledSegmentedControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears or disappears.
    update();
}

void FilledSegmentedControl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void FilledSegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The reduced opacity dims everything drawn after it, labels included.
    if (!isEnabled())
        painter.setOpacity(0.4);
    QRectF track = QRectF(rect());
    painter.fillPath(continuousRoundedRect(track, kSegmentRadius + kSegmentInset), Palette::panel());
    paintInnerRing(painter, track, kSegmentRadius + kSegmentInset, Palette::hairline(), 1);
    for (int i = 0; i < static_cast<int>(m_options.size()); ++i) {
        QRectF segment = segmentRect(i);
        bool selected = i == m_selected;
        if (selected) {
            QColor shade = Palette::shadow();
            // Keeps 12% of the shadow token's own alpha.
            shade.setAlphaF(shade.alphaF() * 0.12f);
            paintShadow(painter, continuousRoundedRect(segment, kSegmentRadius), shade, 0, 0, 1);
            paintCardSurface(painter, segment, kSegmentRadius, Palette::card(), Palette::hairline(), 1);
        } else if (i == m_hovered && isEnabled()) {
            QColor hover = Palette::hairline();
            hover.setAlphaF(0.5f);
            painter.fillPath(continuousRoundedRect(segment, kSegmentRadius), hover);
        } else if (i > 0 && i - 1 != m_selected) {
            painter.fillRect(QRectF(segment.left() - 0.5, segment.top() + 6, 1, segment.height() - 12),
                             Palette::hairline());
        }
        painter.setFont(segmentFont(selected));
        painter.setPen(selected ? Palette::ink1() : Palette::ink2());
        painter.drawText(segment, Qt::AlignCenter | Qt::TextSingleLine, m_options[i].label);
    }
    if (showsFocusRing(*this))
        paintFocusRing(painter, track, kSegmentRadius + kSegmentInset);
}

}
