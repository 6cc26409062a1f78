/*
 * Builds the widgets the results screen hosts in its slots: a preview view, a recover bar, a
 * recover sheet and a refusal alert. Each factory creates its widget under the given parent and
 * connects the widget's own signal to a callback the caller supplies. The preview and bar
 * factories also return an updater closure that the caller invokes whenever the list of finds
 * changes. These closures capture the raw widget pointer, so they are only usable while that
 * widget exists.
 */
#include "ResultsScreen/HostedScreens.hpp"

#include "AppModel/AppModel.hpp"
#include "PreviewScreen/PreviewView.hpp"
#include "RecoveryScreen/RecoverBar.hpp"
#include "RecoveryScreen/RecoverSheet.hpp"

#include <QMessageBox>

namespace tarnwick::HostedScreens {

// ---- Preview slot ----
namespace {

// Dereferences every pointer, so finds must hold no null. Each find is copied by value, so the
// preview keeps its own items rather than pointers into the caller's list.
std::vector<CarvedItem> copies(const FindRefs& finds)
{
    std::vector<CarvedItem> items;
    items.reserve(finds.size());
    for (const CarvedItem* find : finds)
        items.push_back(*find);
    return items;
}

}

Preview makePreview(AppModel& model, const FindRefs& order, QWidget* parent)
{
    auto* view = new PreviewView(model, parent);
    // The first order is set here, and the returned updater replaces the whole order on each later
    // call.
    view->setOrder(copies(order));
    return {view, [view](const FindRefs& finds) { view->setOrder(copies(finds)); }};
}

// ---- Recover bar slot ----
RecoverBar makeRecoverBar(AppModel& model, std::function<void()> onRecover, QWidget* parent)
{
    auto* bar = new tarnwick::RecoverBar(model, parent);
    // The connection's context is the bar itself, so the moved-in callback is dropped together
    // with the bar.
    QObject::connect(bar, &tarnwick::RecoverBar::recoverRequested, bar, [onRecover = std::move(onRecover)] { onRecover(); });
    return {bar, [bar](const FindRefs& visible) {
        // Only the ids reach the bar, in the same order as the visible finds.
        std::vector<QUuid> ids;
        ids.reserve(visible.size());
        for (const CarvedItem* find : visible)
            ids.push_back(find->id);
        bar->setVisibleIds(std::move(ids));
    }};
}

// ---- Recover sheet slot ----
QWidget* makeRecoverSheet(AppModel& model, std::vector<CarvedItem> items, std::function<void()> onClose,
                          QWidget* parent)
{
    auto* sheet = new RecoverSheet(model, std::move(items), parent);
    // Window modality blocks input to the parent's window only, not to the rest of the
    // application.
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &RecoverSheet::closeRequested, sheet, [onClose = std::move(onClose)] { onClose(); });
    return sheet;
}

// ---- Refusal alert slot ----
QWidget* makeRefusalAlert(AppModel& model, const RecoveryBlock& block, std::function<void()> onDismiss,
                          QWidget* parent)
{
    (void)model;
    QString title;
    // For the ok kind the title stays empty, and the alert then leads with an empty line before
    // the message.
    switch (block.decision.kind()) {
    case RecoveryGuard::Decision::Kind::insufficientSpace: title = QStringLiteral("Not enough space"); break;
    case RecoveryGuard::Decision::Kind::sameDisk: title = QStringLiteral("Pick a different drive"); break;
    case RecoveryGuard::Decision::Kind::ok: break;
    }
    // Built with no standard buttons, so the single OK button added below can be made the default.
    auto* alert = new QMessageBox(QMessageBox::Warning, title, block.message, QMessageBox::NoButton, parent);
    alert->setObjectName(QStringLiteral("refusalAlert"));
    alert->setWindowModality(Qt::WindowModal);
    // The message box puts the window title in no visible place on every desktop; the title leads the text.
    alert->setText(title);
    alert->setInformativeText(block.message);
    alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    // QDialog's finished signal fires however the box is closed, so onDismiss runs on every path
    // out of the alert.
    QObject::connect(alert, &QMessageBox::finished, alert, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    return alert;
}

}
