#include "ResultsScreen/ResultsTable.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ResultsScreen/ResultsTableModel.hpp"

#include <QApplication>
#include <QCache>
#include <QHeaderView>
#include <QPainter>
#include <QStaticText>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace tarnwick {

namespace {

// Paints cells as the style does, but keeps each cell's text laid out and cut to its width: laying out the
// text of every cell again was most of a scrolled frame.
class CellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QWidget* widget = cell.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, widget);

        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect room = cell.rect.adjusted(margin, 0, -margin, 0);
        const QStaticText& text = laidOut(cell.text, cell.font, room.width(), index.column());
        QPalette::ColorGroup group = cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->save();
        painter->setFont(cell.font);
        painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                     : QPalette::Text));
        const QSizeF size = text.size();
        const qreal x = cell.displayAlignment & Qt::AlignRight ? room.right() + 1 - size.width() : room.left();
        painter->drawStaticText(QPointF(x, room.top() + (room.height() - size.height()) / 2), text);
        painter->restore();

        if (cell.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(cell);
            focus.rect = cell.rect;
            focus.backgroundColor = cell.palette.color(group, cell.state & QStyle::State_Selected ? QPalette::Highlight
                                                                                                  : QPalette::Window);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }

private:
    const QStaticText& laidOut(const QString& text, const QFont& font, int width, int column) const
    {
        const QString key = QString::number(column) + QLatin1Char(':') + QString::number(width) + QLatin1Char(':') + text;
        if (const QStaticText* cached = m_texts.object(key))
            return *cached;
        // Names lose their middle, so that the start and the extension stay readable.
        const Qt::TextElideMode elide = column == ResultsTableModel::name ? Qt::ElideMiddle : Qt::ElideRight;
        auto* made = new QStaticText(QFontMetrics(font).elidedText(text, elide, width));
        made->setTextFormat(Qt::PlainText);
        made->prepare(QTransform(), font);
        m_texts.insert(key, made);
        return *made;
    }

    // Some screens of cells; a scroll back finds them laid out still.
    mutable QCache<QString, QStaticText> m_texts{4000};
};

struct ColumnWidth {
    int minimum;
    int ideal;
};
constexpr ColumnWidth kWidths[] = {{180, 260}, {44, 56}, {110, 130}, {90, 130}, {64, 80}, {60, 70}};

}

ResultsTable::ResultsTable(AppModel& model, QWidget* parent) : QTableView(parent), m_model(model)
{
    setObjectName(QStringLiteral("resultsTable"));
    m_table = new ResultsTableModel(this);
    setModel(m_table);
    setItemDelegate(new CellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumSectionSize(44);
    horizontalHeader()->setStretchLastSection(true);
    for (int column = 0; column < ResultsTableModel::kColumns; ++column)
        setColumnWidth(column, kWidths[column].ideal);
    // This desktop's font can run wider than the widths were chosen for: a full date must still fit.
    const int dateWidth = fontMetrics().horizontalAdvance(QStringLiteral("30 Sep 2024 23:59")) + 16;
    setColumnWidth(ResultsTableModel::date, std::max(kWidths[ResultsTableModel::date].ideal, dateWidth));
    // Columns narrower than their own minimum come back to it.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column < ResultsTableModel::kColumns && size < kWidths[column].minimum)
            setColumnWidth(column, kWidths[column].minimum);
    });

    setPaletteColor(*this, QPalette::Base, Palette::window);
    setPaletteColor(*this, QPalette::AlternateBase, Palette::panel);
    setPaletteColor(*this, QPalette::Text, Palette::ink1);
    // The row selection is the recovery choice: it must stand out from both alternating row colours at a
    // glance, which the quiet selection fill of the sidebar does not.
    setPaletteColor(*this, QPalette::Highlight, Palette::highlightRing);
    setPaletteColor(*this, QPalette::HighlightedText, Palette::ink1);

    horizontalHeader()->setSortIndicator(ResultsTableModel::date, Qt::DescendingOrder);
    setSortingEnabled(true);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ResultsTable::takeSelection);
    connect(this, &QAbstractItemView::doubleClicked, this, &ResultsTable::preview);
    connect(&m_model, &AppModel::selectionChanged, this, [this] {
        if (!m_taking)
            showSelection();
    });
}

void ResultsTable::setItems(const std::vector<const CarvedItem*>& items)
{
    // The same rows in the same order: the selection and the keyboard's row stand as they are.
    if (m_table->refreshInPlace(items))
        return;
    // New finds of a running scan must not take the keyboard's row away.
    std::optional<QUuid> current;
    if (currentIndex().isValid())
        current = m_table->itemAt(currentIndex().row())->id;
    m_table->setItems(items);
    showSelection();
    if (current) {
        if (const int row = m_table->rowOf(*current); row >= 0)
            selectionModel()->setCurrentIndex(m_table->index(row, 0), QItemSelectionModel::NoUpdate);
    }
}

void ResultsTable::showSelection()
{
    const QSet<QUuid>& selection = m_model.selection();
    QItemSelection rows;
    const int count = m_table->rowCount();
    const int lastColumn = ResultsTableModel::kColumns - 1;
    for (int row = 0; row < count;) {
        if (!selection.contains(m_table->itemAt(row)->id)) {
            ++row;
            continue;
        }
        int end = row;
        while (end + 1 < count && selection.contains(m_table->itemAt(end + 1)->id))
            ++end;
        rows.select(m_table->index(row, 0), m_table->index(end, lastColumn));
        row = end + 1;
    }
    m_showing = true;
    selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    m_showing = false;
}

void ResultsTable::takeSelection()
{
    if (m_showing)
        return;
    // Finds the filters hide keep their state: only the rows shown are replaced by what the table holds.
    QSet<QUuid> selection = m_model.selection();
    for (int row = 0; row < m_table->rowCount(); ++row)
        selection.remove(m_table->itemAt(row)->id);
    for (const QModelIndex& index : selectionModel()->selectedRows())
        selection.insert(m_table->itemAt(index.row())->id);
    m_taking = true;
    m_model.setSelection(std::move(selection));
    m_taking = false;
}

void ResultsTable::preview(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    m_model.setPreviewItemID(m_table->itemAt(index.row())->id);
}

void ResultsTable::keyPressEvent(QKeyEvent* event)
{
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // With several rows chosen, the row the keyboard is on is the one previewed.
        QModelIndex current = currentIndex();
        if (!current.isValid() || !selectionModel()->isRowSelected(current.row(), {})) {
            const QModelIndexList rows = selectionModel()->selectedRows();
            current = rows.isEmpty() ? QModelIndex() : rows.front();
        }
        preview(current);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

}
