/*
 * Results screen. It holds a header, a sidebar, notices, a stack that shows either the empty state
 * or the finds view (grid or table), and a recover bar; a stacked layout swaps all of that for a
 * preview screen. AppModel signals lead to derive, which runs m_index over the items and filters
 * into m_derivation (counts, day sections, visible finds), and showDerivation hands those lists on
 * to the sidebar, the finds view, the recover bar and the preview. Replaced or appended finds
 * derive at once, while finds changed in place are gathered by a timer first. A recover sheet and
 * a refusal alert are kept by pointer and closed whenever the model moves past them.
 */
#include "ResultsScreen/ResultsView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "ResultsScreen/EmptyResults.hpp"
#include "ResultsScreen/ResultsGrid.hpp"
#include "ResultsScreen/ResultsHeader.hpp"
#include "ResultsScreen/ResultsNotices.hpp"
#include "ResultsScreen/ResultsSidebar.hpp"
#include "ResultsScreen/ResultsTable.hpp"
#include "Settings/Settings.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

std::string_view ResultsView::rawValue(ViewMode mode)
{
    // viewModeFrom reads back exactly these two strings.
    return mode == ViewMode::list ? "list" : "grid";
}

std::optional<ResultsView::ViewMode> ResultsView::viewModeFrom(std::string_view raw)
{
    if (raw == "grid")
        return ViewMode::grid;
    if (raw == "list")
        return ViewMode::list;
    return std::nullopt;
}

ResultsView::ResultsView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // An unknown or empty setting falls back to the grid.
    m_viewMode = viewModeFrom(m_model.settings().resultsViewMode().toStdString()).value_or(ViewMode::grid);
    // The outcome present at start is recorded so that only a later, different outcome closes a
    // recover sheet.
    if (m_model.recoveryOutcome())
        m_outcomeID = m_model.recoveryOutcome()->id;

    // Page 0 is the results content; a preview is added as a further page while it is open.
    m_screenStack = new QStackedLayout(this);
    m_content = new QWidget(this);
    m_screenStack->addWidget(m_content);

    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new ResultsHeader(m_model, m_content);
    column->addWidget(m_header);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    column->addLayout(row, 1);
    m_sidebar = new ResultsSidebar(m_model, m_content);
    row->addWidget(m_sidebar);
    row->addWidget(new Hairline(true, m_content));

    auto* findsColumn = new QVBoxLayout;
    findsColumn->setSpacing(0);
    row->addLayout(findsColumn, 1);
    m_notices = new ResultsNotices(m_model, m_content);
    findsColumn->addWidget(m_notices);
    m_finds = new QStackedWidget(m_content);
    // The empty state is the first page of m_finds; rebuildFinds adds the grid or the table beside
    // it.
    m_empty = new EmptyResults(m_model, m_finds);
    m_finds->addWidget(m_empty);
    findsColumn->addWidget(m_finds, 1);
    // The bar comes back as its widget plus a setVisible callback, which showDerivation calls only
    // when it is set.
    m_recoverBar = HostedScreens::makeRecoverBar(m_model, [this] { openRecoverSheet(); }, m_content);
    findsColumn->addWidget(m_recoverBar.widget);

    connect(m_header, &ResultsHeader::viewModeRequested, this, &ResultsView::setViewMode);
    m_header->setViewMode(m_viewMode);

    connect(&m_model, &AppModel::itemsChanged, this, [this] {
        // The whole list was replaced, so nothing m_index held about earlier finds may be reused.
        m_index.reset();
        m_findsMoved = true;
        derive();
    });
    // Appends may move the finds in memory: the lists handed to the views must be made again at once.
    connect(&m_model, &AppModel::itemsAppended, this, [this] {
        m_findsMoved = true;
        derive();
    });
    connect(&m_model, &AppModel::itemChanged, this, [this](qsizetype index) {
        // Only the changed find is marked in the index, and the deriving itself is put off.
        m_index.changed(static_cast<std::size_t>(index));
        scheduleDerive();
    });
    connect(&m_model, &AppModel::itemRangeChanged, this, [this](qsizetype first, qsizetype last) {
        // The range is inclusive at both ends.
        for (qsizetype index = first; index <= last; ++index)
            m_index.changed(static_cast<std::size_t>(index));
        scheduleDerive();
    });
    connect(&m_model, &AppModel::filtersChanged, this, &ResultsView::derive);
    connect(&m_model, &AppModel::previewItemIDChanged, this, &ResultsView::showPreviewOrContent);
    connect(&m_model, &AppModel::recoveryOutcomeChanged, this, &ResultsView::followOutcome);
    connect(&m_model, &AppModel::recoveryBlockChanged, this, &ResultsView::followBlock);

    rebuildFinds();
    derive();
    showPreviewOrContent();
    // A block already present at start gets its alert at once.
    followBlock();
}

ResultsView::~ResultsView()
{
    // The sheet and the alert go with the screen; their callbacks must not reach it while it is torn down.
    delete m_sheet;
    delete m_alert;
}

void ResultsView::setViewMode(ViewMode mode)
{
    // Saved and shown in the header even when unchanged, before the early return, so the header
    // keeps matching a repeated request.
    m_model.settings().setResultsViewMode(QString::fromUtf8(rawValue(mode)));
    m_header->setViewMode(mode);
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    // The new view must exist before derive hands it the lists.
    rebuildFinds();
    derive();
}

void ResultsView::scheduleDerive()
{
    // One pending timer at most. Any derive in between clears the flag, which turns the timer's
    // run into a no-op instead of a second pass.
    if (m_derivePending)
        return;
    m_derivePending = true;
    // Finds enriched in place arrive with every thumbnail while the user scrolls; deriving every list again for
    // each frame's worth of them cost more than painting the frame. A short wait gathers them into one pass.
    QTimer::singleShot(kEnrichedDeriveDelayMs, this, [this] {
        if (m_derivePending)
            derive();
    });
}

void ResultsView::derive()
{
    m_derivePending = false;
    // Day sections are needed by the grid and by the preview's order; a table alone skips that
    // work.
    const bool days = m_viewMode == ViewMode::grid || m_preview.widget;
    m_index.derive(m_model.items(), m_model.filters(), days, m_derivation);
    showDerivation();
}

void ResultsView::showDerivation()
{
    m_sidebar->setCounts(m_derivation.counts);
    if (m_grid)
        m_grid->setSections(m_derivation.days);
    if (m_table)
        m_table->setItems(m_derivation.visible);
    // After rebuildFinds exactly one of the two exists.
    QWidget* finds = m_grid ? static_cast<QWidget*>(m_grid) : static_cast<QWidget*>(m_table);
    m_finds->setCurrentWidget(m_derivation.visible.empty() ? static_cast<QWidget*>(m_empty) : finds);
    // A find enriched in place leaves the lists as they were: the hosted screens are not handed them again.
    if (m_recoverBar.setVisible && (m_findsMoved || m_derivation.visible != m_handedVisible)) {
        m_handedVisible = m_derivation.visible;
        m_recoverBar.setVisible(m_derivation.visible);
    }
    // The preview's order is handed on under the same rule as the recover bar's list.
    if (m_preview.widget && m_preview.setOrder) {
        HostedScreens::FindRefs order = previewOrder();
        if (m_findsMoved || order != m_handedOrder) {
            m_handedOrder = order;
            m_preview.setOrder(order);
        }
    }
    // Cleared only after both hosted screens have had the new pointers.
    m_findsMoved = false;
}

void ResultsView::rebuildFinds()
{
    // Deleting a widget takes it out of the stacked widget, so the old view leaves m_finds as
    // well.
    delete m_grid;
    delete m_table;
    m_grid = nullptr;
    m_table = nullptr;
    if (m_viewMode == ViewMode::grid) {
        m_grid = new ResultsGrid(m_model, m_finds);
        m_finds->addWidget(m_grid);
    } else {
        m_table = new ResultsTable(m_model, m_finds);
        m_finds->addWidget(m_table);
    }
}

HostedScreens::FindRefs ResultsView::previewOrder() const
{
    HostedScreens::FindRefs order;
    order.reserve(m_derivation.visible.size());
    // The preview steps through finds in day order, as the grid reads, even when the table is the
    // view.
    for (const DaySection& day : m_derivation.days)
        order.insert(order.end(), day.items.begin(), day.items.end());
    return order;
}

void ResultsView::showPreviewOrContent()
{
    const bool previewing = m_model.previewItemID().has_value();
    if (previewing && !m_preview.widget) {
        // A list-mode derivation has no days, so it is derived again with them; from here on
        // m_preview.widget keeps days on in derive.
        if (m_viewMode != ViewMode::grid)
            m_index.derive(m_model.items(), m_model.filters(), true, m_derivation);
        m_handedOrder = previewOrder();
        m_preview = HostedScreens::makePreview(m_model, m_handedOrder, this);
        m_screenStack->addWidget(m_preview.widget);
        m_screenStack->setCurrentWidget(m_preview.widget);
        return;
    }
    if (!previewing && m_preview.widget) {
        // The struct is reset as well, so a stale setOrder is never called.
        delete m_preview.widget;
        m_preview = {};
        m_handedOrder.clear();
        // The finds view is made anew and filled before the content comes back on screen.
        rebuildFinds();
        derive();
        m_screenStack->setCurrentWidget(m_content);
    }
}

void ResultsView::openRecoverSheet()
{
    std::vector<CarvedItem> targets = m_model.recoveryTargets();
    // Nothing to recover opens no sheet.
    if (targets.empty())
        return;
    // Only one sheet at a time: an earlier one and its batch go first.
    closeRecoverSheet();
    // A fresh id marks this sheet's batch, which the forget callback checks.
    m_recoverItems = RecoverBatch{QUuid::createUuid(), targets};
    const QUuid batch = m_recoverItems->id;
    QWidget* sheet = HostedScreens::makeRecoverSheet(m_model, std::move(targets), [this] { closeRecoverSheet(); }, this);
    m_sheet = sheet;
    // However the sheet goes away, the batch goes with it; a later batch stays.
    auto forget = [this, batch] {
        if (m_recoverItems && m_recoverItems->id == batch)
            closeRecoverSheet();
    };
    // Dialogs report finished and every sheet reports destroyed; whichever comes first clears the
    // batch, and the second finds nothing of its own left.
    if (auto* dialog = qobject_cast<QDialog*>(sheet))
        connect(dialog, &QDialog::finished, this, forget);
    connect(sheet, &QObject::destroyed, this, forget);
    sheet->show();
}

void ResultsView::closeRecoverSheet()
{
    m_recoverItems.reset();
    // m_sheet is cleared before hide so that a forget triggered while hiding sees no sheet;
    // deleteLater, because this can run from within the sheet's own callback.
    if (QWidget* sheet = m_sheet) {
        m_sheet = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

void ResultsView::followOutcome()
{
    std::optional<QUuid> id;
    if (m_model.recoveryOutcome())
        id = m_model.recoveryOutcome()->id;
    // The same outcome does nothing; a new one closes the sheet, while a cleared outcome is only
    // recorded.
    if (id == m_outcomeID)
        return;
    m_outcomeID = id;
    if (id)
        closeRecoverSheet();
}

void ResultsView::followBlock()
{
    const std::optional<RecoveryBlock>& block = m_model.recoveryBlock();
    std::optional<QUuid> id;
    if (block)
        id = block->id;
    // Returns for the same block with its alert up, or for no block and none before. The same id
    // with no alert showing makes a new alert.
    if (id == m_alertBlockID && (m_alert || !id))
        return;
    // Cleared before hide, as in closeRecoverSheet, and deleted later because this can run from
    // the alert's own callback.
    if (QWidget* alert = m_alert) {
        m_alert = nullptr;
        alert->hide();
        alert->deleteLater();
    }
    m_alertBlockID = id;
    if (!block)
        return;
    // Dismissing clears the model's block, which comes back here with no block and removes the
    // alert.
    QWidget* alert = HostedScreens::makeRefusalAlert(m_model, *block, [this] { m_model.setRecoveryBlock(std::nullopt); }, this);
    m_alert = alert;
    // Dialogs open window-modal; any other widget is simply shown.
    if (auto* dialog = qobject_cast<QDialog*>(alert))
        dialog->open();
    else
        alert->show();
}

}
