#include "ResultsScreen/HostedScreens.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarnwick::HostedScreens {

// ---- Preview slot: stand-in until the preview screen's library replaces it ----
Preview makePreview(AppModel& model, const FindRefs& order, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("previewStandIn"));
    auto* layout = new QVBoxLayout(widget);
    auto* label = new QLabel(widget);
    auto* back = new QPushButton(QStringLiteral("Back to results"), widget);
    layout->addStretch();
    layout->addWidget(label, 0, Qt::AlignCenter);
    layout->addWidget(back, 0, Qt::AlignCenter);
    layout->addStretch();
    QObject::connect(back, &QPushButton::clicked, widget, [&model] { model.setPreviewItemID(std::nullopt); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), widget);
    QObject::connect(escape, &QShortcut::activated, widget, [&model] { model.setPreviewItemID(std::nullopt); });
    auto setOrder = [label](const FindRefs& finds) {
        label->setText(QStringLiteral("Preview of one of %1 files").arg(Fmt::count(static_cast<std::int64_t>(finds.size()))));
    };
    setOrder(order);
    return {widget, setOrder};
}

// ---- Recover bar slot: stand-in until the recovery screen's library replaces it ----
RecoverBar makeRecoverBar(AppModel& model, std::function<void()> onRecover, QWidget* parent)
{
    (void)model;
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("recoverBarStandIn"));
    auto* layout = new QHBoxLayout(widget);
    auto* label = new QLabel(widget);
    auto* recover = new QPushButton(QStringLiteral("Recover…"), widget);
    layout->addWidget(label);
    layout->addStretch();
    layout->addWidget(recover);
    QObject::connect(recover, &QPushButton::clicked, widget, [onRecover = std::move(onRecover)] { onRecover(); });
    auto setVisible = [label](const FindRefs& visible) {
        label->setText(Fmt::count(static_cast<std::int64_t>(visible.size())) + QStringLiteral(" shown"));
    };
    return {widget, setVisible};
}

// ---- Recover sheet slot: stand-in until the recovery screen's library replaces it ----
QWidget* makeRecoverSheet(AppModel& model, std::vector<CarvedItem> items, std::function<void()> onClose,
                          QWidget* parent)
{
    (void)model;
    auto* sheet = new QDialog(parent);
    sheet->setObjectName(QStringLiteral("recoverSheetStandIn"));
    sheet->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->addWidget(new QLabel(QStringLiteral("Recover %1 files").arg(Fmt::count(static_cast<std::int64_t>(items.size()))), sheet));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    layout->addWidget(cancel);
    QObject::connect(cancel, &QPushButton::clicked, sheet, [onClose = std::move(onClose)] { onClose(); });
    return sheet;
}

// ---- Refusal alert slot ----
QWidget* makeRefusalAlert(AppModel& model, const RecoveryBlock& block, std::function<void()> onDismiss,
                          QWidget* parent)
{
    (void)model;
    QString title;
    switch (block.decision.kind()) {
    case RecoveryGuard::Decision::Kind::insufficientSpace: title = QStringLiteral("Not enough space"); break;
    case RecoveryGuard::Decision::Kind::sameDisk: title = QStringLiteral("Pick a different drive"); break;
    case RecoveryGuard::Decision::Kind::ok: break;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, title, block.message, QMessageBox::NoButton, parent);
    alert->setObjectName(QStringLiteral("refusalAlert"));
    alert->setWindowModality(Qt::WindowModal);
    // The message box puts the window title in no visible place on every desktop; the title leads the text.
    alert->setText(title);
    alert->setInformativeText(block.message);
    alert->setDefaultButton(alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
    QObject::connect(alert, &QMessageBox::finished, alert, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    return alert;
}

}
