/*
 * Builds the modal recovery sheet and the destination card inside it. The constructor lays out the
 * title, summary, destination card, layout choice, three check rows, a progress area, a warning
 * line and the buttons once. After that, refresh sets every text, visibility and enable from the
 * app model, using the guard's decision for the items' total bytes and whether a recovery progress
 * exists. Refresh runs on model signals, on a two-second timer that ticks only while the sheet is
 * shown, and when the window becomes active again. Recover, Stop and Cancel go to the model or to
 * closeRequested; the sheet never closes itself.
 */
#include "RecoveryScreen/RecoverSheet.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ProgressViews/ProgressBar.hpp"
#include "System/DestinationPath.hpp"

#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Corner radius shared by the card's painted surface, its focus ring and its click area, so all
// three match.
constexpr int kCardRadius = 12;

// Singular only for exactly one: 1 gives "1 file", while 0 and 12 give the plural form.
QString filesText(std::int64_t count)
{
    return count == 1 ? QStringLiteral("1 file") : Fmt::count(count) + QStringLiteral(" files");
}

QString folderSymbolName() { return QStringLiteral("folder"); }

}

// Clicking the card asks the model to choose a new base folder; the sheet refreshes this card when
// the model reports the change.
DestinationCard::DestinationCard(AppModel& model, QWidget* parent)
    : QAbstractButton(parent), m_model(model)
{
    setAccessibleDescription(QStringLiteral("Choose a different folder"));
    setFocusPolicy(Qt::TabFocus);
    pointingHandCursor(*this);
    connect(this, &QAbstractButton::clicked, this, [this] { m_model.chooseRecoveryBase(); });
    refresh();
}

void DestinationCard::refresh()
{
    // The path is shown through DestinationPath::display with the home folder given. The
    // free-space line falls back to a fixed text when the model cannot tell the free space.
    m_path = DestinationPath::display(QString::fromStdString(m_model.recoveryDestination().string()), QDir::homePath());
    std::optional<std::int64_t> free = m_model.recoveryFreeBytes();
    m_free = free ? Fmt::bytes(*free) + QStringLiteral(" free") : QStringLiteral("Free space unknown");
    setAccessibleName(QStringLiteral("Save to ") + m_path);
    // The path text may change length, so the geometry and the painting are both renewed.
    updateGeometry();
    update();
}

QSize DestinationCard::sizeHint() const
{
    // 464 wide, which is the sheet's 520 less its two 28-pixel margins; 60 high, which is a
    // 36-pixel icon with 12 above and below.
    return {RecoverSheet::kWidth - 56, 12 + 36 + 12};
}

bool DestinationCard::hitButton(const QPoint& pos) const
{
    // Only points inside the rounded shape count as clicks, so the corners outside it do not.
    return continuousRoundedRect(QRectF(rect()), kCardRadius).contains(pos);
}

void DestinationCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dimmed while disabled, which the sheet's refresh applies for the whole run.
    if (!isEnabled())
        painter.setOpacity(0.4);
    paintCardSurface(painter, QRectF(rect()), kCardRadius, Palette::card(), Palette::hairline(), 1);
    if (hasFocus())
        paintInnerRing(painter, QRectF(rect()), kCardRadius, Palette::highlightRing(), 2);

    QRectF icon(14, (height() - 36) / 2.0, 36, 36);
    painter.fillPath(continuousRoundedRect(icon, 9), Palette::panel());
    Symbol::paint(painter, icon, folderSymbolName(), Glyph::folder(), Palette::accentText());

    const QString change = QStringLiteral("Change…");
    QFontMetrics changeMetrics(Typeface::captionStrong());
    int changeWidth = changeMetrics.horizontalAdvance(change);
    // "Change…" is right-aligned 14 pixels from the edge. The path and free lines get the width
    // between the icon plus 12 and a point 8 pixels left of "Change…".
    QRectF changeRect(width() - 14 - changeWidth, 0, changeWidth, height());
    painter.setFont(Typeface::captionStrong());
    painter.setPen(Palette::accentText());
    painter.drawText(changeRect, Qt::AlignVCenter | Qt::AlignRight, change);

    qreal textLeft = icon.right() + 12;
    qreal textWidth = changeRect.left() - 8 - textLeft;
    QFontMetrics pathMetrics(Typeface::bodyStrong());
    QFontMetrics freeMetrics(Typeface::caption());
    qreal total = pathMetrics.height() + 2 + freeMetrics.height();
    // The two lines and their 2-pixel gap are centred as one block in the card's height.
    qreal top = (height() - total) / 2;
    painter.setFont(Typeface::bodyStrong());
    painter.setPen(Palette::ink1());
    painter.drawText(QRectF(textLeft, top, textWidth, pathMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     pathMetrics.elidedText(m_path, Qt::ElideLeft, static_cast<int>(textWidth)));
    painter.setFont(Typeface::caption());
    painter.setPen(Palette::ink3());
    painter.drawText(QRectF(textLeft, top + pathMetrics.height() + 2, textWidth, freeMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_free);
}

RecoverSheet::RecoverSheet(AppModel& model, std::vector<CarvedItem> items, QWidget* parent)
    : QDialog(parent), m_model(model), m_items(std::move(items))
{
    setModal(true);
    setWindowTitle(titleText());
    // The width is fixed, and the fixed-size constraint makes the height follow the contents as
    // the progress area, warning and buttons show and hide.
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_title = new QLabel(titleText());
    m_title->setFont(BrandRole{24}.font());
    m_title->setAccessibleDescription(QStringLiteral("heading"));
    setTextColor(*m_title, Palette::ink1);
    column->addWidget(m_title);

    m_summary = new QLabel;
    m_summary->setFont(Typeface::body());
    m_summary->setWordWrap(true);
    setTextColor(*m_summary, Palette::ink2);
    column->addSpacing(4);
    column->addWidget(m_summary);
    column->addSpacing(20);

    column->addWidget(new SectionLabel(QStringLiteral("Save to")));
    column->addSpacing(6);
    m_destination = new DestinationCard(m_model);
    column->addWidget(m_destination);

    column->addSpacing(18);
    column->addWidget(new SectionLabel(QStringLiteral("Organize")));
    column->addSpacing(6);
    std::vector<FilledSegmentedControl::Option> options;
    // One segment per recovery layout, labelled with the layout's raw value and carrying its enum
    // value as an int.
    for (RecoveryLayout layout : kAllRecoveryLayouts)
        options.push_back({QString::fromUtf8(rawValue(layout).data(), static_cast<qsizetype>(rawValue(layout).size())),
                           static_cast<int>(layout)});
    m_layout = new FilledSegmentedControl(options, static_cast<int>(m_model.recoveryLayout()), QStringLiteral("Organize"));
    // A choice goes straight to the model; the model's layout signal then refreshes the sheet,
    // which sets the control back to the model's value.
    connect(m_layout, &FilledSegmentedControl::selectionChanged, this,
            [this](const QVariant& value) { m_model.setRecoveryLayout(static_cast<RecoveryLayout>(value.toInt())); });
    column->addWidget(m_layout);

    column->addSpacing(20);
    auto* checks = new QWidget;
    panelSurface(*checks, 12);
    auto* checkRows = new QVBoxLayout(checks);
    checkRows->setContentsMargins(16, 14, 16, 14);
    checkRows->setSpacing(8);
    // Refresh sets the texts and states of the first two rows; the third keeps the state it was
    // built with and a fixed text.
    for (int i = 0; i < 3; ++i) {
        auto* row = new CheckRow(true, QString());
        checkRows->addWidget(row);
        m_checks.push_back(row);
    }
    m_checks[2]->setText(QStringLiteral("Includes a recovery report (.csv)"));
    column->addWidget(checks);
    column->addSpacing(20);

    // Shown only while a recovery runs, as refresh decides.
    m_status = new QWidget;
    auto* status = new QVBoxLayout(m_status);
    status->setContentsMargins(0, 0, 0, 12);
    status->setSpacing(8);
    m_statusText = new QLabel;
    m_statusText->setFont(Typeface::body());
    setTextColor(*m_statusText, Palette::ink2);
    m_progress = new ProgressBar;
    status->addWidget(m_statusText);
    status->addWidget(m_progress);
    column->addWidget(m_status);

    m_danger = new QLabel;
    m_danger->setFont(Typeface::body());
    m_danger->setWordWrap(true);
    m_danger->setContentsMargins(0, 0, 0, 12);
    setTextColor(*m_danger, Palette::danger);
    column->addWidget(m_danger);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_stop = TarnwickButtonStyle::create(QStringLiteral("Stop"), TarnwickButtonStyle::Kind::plainCard);
    m_cancel = TarnwickButtonStyle::create(QStringLiteral("Cancel"), TarnwickButtonStyle::Kind::plainCard);
    m_recover = TarnwickButtonStyle::create(QStringLiteral("Recover ") + filesText(static_cast<std::int64_t>(m_items.size())),
                                            TarnwickButtonStyle::Kind::amber);
    // Auto-default is off for all three buttons so Enter never goes to whichever one has focus.
    // Only Recover is the default, and refresh clears that while a run is in progress.
    for (QPushButton* button : {m_stop, m_cancel, m_recover}) {
        setControlSize(*button, ControlSize::large);
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    m_recover->setDefault(true);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &RecoverSheet::closeRequested);
    // The model gets the sheet's own list of items, which is fixed at construction.
    connect(m_recover, &QPushButton::clicked, this, [this] { m_model.recover(m_items); });
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.cancelRecovery(); });

    connect(&m_model, &AppModel::recoveryProgressChanged, this, &RecoverSheet::refresh);
    connect(&m_model, &AppModel::recoveryBaseChanged, this, &RecoverSheet::refresh);
    connect(&m_model, &AppModel::recoveryLayoutChanged, this, &RecoverSheet::refresh);
    connect(&m_model, &AppModel::sourceChanged, this, &RecoverSheet::refresh);
    // A refusal means the model saw the destination differently from the last look: show what it saw.
    connect(&m_model, &AppModel::recoveryBlockChanged, this, &RecoverSheet::refresh);
    // Free space and mounts change without telling anyone; look again while the sheet is up.
    m_recheck = new QTimer(this);
    // The timer is created here but started only in showEvent and stopped in hideEvent, so a
    // hidden sheet does not poll.
    m_recheck->setInterval(kRecheckInterval);
    connect(m_recheck, &QTimer::timeout, this, &RecoverSheet::refresh);
    refresh();
}

QString RecoverSheet::titleText() const
{
    return QStringLiteral("Recover ") + filesText(static_cast<std::int64_t>(m_items.size()));
}

// Sums the finds' candidate lengths: the amount the recovery would write, which is passed to the
// guard and shown in the summary.
std::int64_t RecoverSheet::bytes() const
{
    std::int64_t total = 0;
    for (const CarvedItem& item : m_items)
        total += item.candidate.length;
    return total;
}

QString RecoverSheet::summary(std::int64_t byteCount) const
{
    std::int64_t photos = 0;
    std::int64_t raws = 0;
    std::int64_t videos = 0;
    for (const CarvedItem& item : m_items) {
        switch (group(item.candidate.type)) {
        case CarvedTypeGroup::photo: ++photos; break;
        case CarvedTypeGroup::raw: ++raws; break;
        case CarvedTypeGroup::video: ++videos; break;
        }
    }
    // RAW has no plural form, so 2 photos and 3 raw files give "2 photos, 3 RAW"; a group with no
    // finds is left out.
    QStringList counts;
    if (photos > 0)
        counts << (photos == 1 ? QStringLiteral("1 photo") : Fmt::count(photos) + QStringLiteral(" photos"));
    if (raws > 0)
        counts << Fmt::count(raws) + QStringLiteral(" RAW");
    if (videos > 0)
        counts << (videos == 1 ? QStringLiteral("1 video") : Fmt::count(videos) + QStringLiteral(" videos"));
    QStringList parts;
    QString size = Fmt::bytes(byteCount);
    // An empty size text is dropped so no bare separator is left at the front.
    if (!size.isEmpty())
        parts << size;
    if (!counts.isEmpty())
        parts << counts.join(QStringLiteral(", "));
    return parts.join(QStringLiteral(" · "));
}

QString RecoverSheet::driveCheckText(const RecoveryGuard::Decision& decision) const
{
    const auto& source = m_model.source();
    // For a disk image source the drive text is about the image, whatever the decision says.
    if (source && std::holds_alternative<DiskImageSource>(*source))
        return QStringLiteral("The disk image is only read, never changed");
    if (decision.kind() == RecoveryGuard::Decision::Kind::sameDisk)
        return QStringLiteral("That folder is on the card you’re recovering from");
    return QStringLiteral("On a different drive from the card");
}

QString RecoverSheet::spaceCheckText(std::int64_t byteCount, const RecoveryGuard::Decision& decision) const
{
    // When the guard refuses for lack of space, the figures come from its decision; otherwise they
    // are the sheet's own byte total and, if known, the model's free space.
    if (decision.kind() == RecoveryGuard::Decision::Kind::insufficientSpace)
        return QStringLiteral("Not enough space: needs ") + Fmt::bytes(decision.needed()) + QStringLiteral(", ")
            + Fmt::bytes(decision.free()) + QStringLiteral(" free");
    QString text = QStringLiteral("Enough space: needs ") + Fmt::bytes(byteCount);
    if (std::optional<std::int64_t> free = m_model.recoveryFreeBytes())
        text += QStringLiteral(", ") + Fmt::bytes(*free) + QStringLiteral(" free");
    return text;
}

QString RecoverSheet::progressText(std::int64_t done, std::int64_t total)
{
    // The noun follows the total: (3, 12) gives "Recovering 3 of 12 files…" and (0, 1) gives
    // "Recovering 0 of 1 file…".
    return QStringLiteral("Recovering ") + Fmt::count(done) + QStringLiteral(" of ") + filesText(total)
        + QStringLiteral("…");
}

bool RecoverSheet::isRecovering() const
{
    // A run counts as in progress for as long as the model holds a progress value, flushing phase
    // included.
    return m_model.recoveryProgress().has_value();
}

void RecoverSheet::refresh()
{
    const std::int64_t byteCount = bytes();
    // One decision per refresh drives both check rows, the warning and the Recover enable, so they
    // cannot disagree.
    const RecoveryGuard::Decision decision = m_model.recoveryDecision(byteCount);
    const bool recovering = isRecovering();
    using Kind = RecoveryGuard::Decision::Kind;

    m_summary->setText(summary(byteCount));
    m_destination->refresh();
    // The destination and the layout are locked during a run.
    m_destination->setEnabled(!recovering);
    m_layout->setSelection(static_cast<int>(m_model.recoveryLayout()));
    m_layout->setEnabled(!recovering);

    m_checks[0]->setOk(decision.kind() != Kind::sameDisk);
    m_checks[0]->setText(driveCheckText(decision));
    m_checks[1]->setOk(decision.kind() != Kind::insufficientSpace);
    m_checks[1]->setText(spaceCheckText(byteCount, decision));

    m_status->setVisible(recovering);
    if (recovering) {
        const RecoveryProgress& progress = *m_model.recoveryProgress();
        // The copies are made; a slow drive may still take a while to hold them all.
        m_statusText->setText(progress.flushing ? kFlushingText : progressText(progress.done, progress.total));
        // A total below 1 gives 0 instead of a division by zero; otherwise the fraction is done
        // over total, clamped to 0–1, so 3 of 12 fills a quarter.
        m_progress->setFraction(progress.total < 1 ? 0.0 : std::clamp(double(progress.done) / double(progress.total), 0.0, 1.0));
    }
    // The same-disk warning is hidden during a run; its text is the decision's message, or empty
    // when the decision has none.
    const bool showDanger = !recovering && decision.kind() == Kind::sameDisk;
    m_danger->setVisible(showDanger);
    m_danger->setText(showDanger ? decision.message().value_or(QString()) : QString());

    m_stop->setVisible(recovering);
    m_cancel->setVisible(!recovering);
    m_recover->setVisible(!recovering);
    // Recover needs a decision of kind ok and at least one item; any other decision kind disables
    // it.
    m_recover->setEnabled(decision.kind() == Kind::ok && !m_items.empty());
    m_recover->setDefault(!recovering);
}

void RecoverSheet::reject()
{
    // Escape before a recovery is Cancel; while one runs only Stop ends it.
    if (isRecovering())
        return;
    // Escape before a run only asks to close; the results screen does the closing.
    emit closeRequested();
}

void RecoverSheet::closeEvent(QCloseEvent* event)
{
    // The close is ignored either way: outside a run it becomes a close request, and during a run
    // it is simply dropped.
    if (isRecovering()) {
        event->ignore();
        return;
    }
    event->ignore();
    emit closeRequested();
}

void RecoverSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Refreshes on every show so free space and mounts are current before the timer's first tick.
    refresh();
    m_recheck->start();
}

void RecoverSheet::hideEvent(QHideEvent* event)
{
    m_recheck->stop();
    QDialog::hideEvent(event);
}

void RecoverSheet::changeEvent(QEvent* event)
{
    // Coming back from a file manager where space was freed or a drive plugged in.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        refresh();
    QDialog::changeEvent(event);
}

void RecoverSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::window());
}

}
