/*
 * Draws the bar below the results that sums up what a recovery would take: the selected count,
 * their total size and how many of them the filters hide, or the shown count when nothing is
 * selected. Its state is the app model's selection, items and scan flag, plus the shown ids pushed
 * in through setVisibleIds. Any change to these reruns refresh, which rebuilds every text and
 * enable. Select all, Ctrl+A and Clear only edit the model's selection, and the Recover button
 * just emits recoverRequested for its owner to act on.
 */
#include "RecoveryScreen/RecoverBar.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/ElidedLine.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>

namespace tarnwick {

namespace {

// Builds one styled run of the counts line: body font, demi-bold when strong, with the colour
// passed as a palette function rather than a resolved colour.
ElidedLine::Run piece(const QString& text, bool strong, QColor (*color)())
{
    QFont font = Typeface::body();
    if (strong)
        font.setWeight(QFont::DemiBold);
    return {text, font, color};
}

}

RecoverBar::RecoverBar(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(14);

    // At the narrowest window the counts line gives way first, cut with an ellipsis.
    m_counts = new ElidedLine;
    m_counts->setFont(Typeface::body());
    row->addWidget(m_counts);

    // Refresh hides this link whenever no finds are shown, so it never offers an action that would
    // do nothing.
    m_selectAll = TextLinkStyle::create(QStringLiteral("Select all"), TextLinkStyle::Tone::accent);
    m_selectAll->setFont(Typeface::caption());
    connect(m_selectAll, &QPushButton::clicked, this, &RecoverBar::selectAll);
    row->addWidget(m_selectAll);
    // Ctrl+A selects every shown find wherever the focus is on the results screen; with nothing shown it
    // does nothing.
    auto* selectAllKey = new QShortcut(QKeySequence::SelectAll, this);
    connect(selectAllKey, &QShortcut::activated, this, &RecoverBar::selectAll);

    m_clear = TextLinkStyle::create(QStringLiteral("Clear"), TextLinkStyle::Tone::quiet);
    m_clear->setFont(Typeface::caption());
    // Clear empties the whole selection, including finds the filters hide; refresh disables it
    // when the selection is already empty.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_model.setSelection({}); });
    row->addWidget(m_clear);

    row->addStretch(1);
    row->addSpacing(8);

    m_hint = new QLabel;
    row->addWidget(m_hint);

    // Starts without text; refresh sets the label from the target count.
    m_recover = TarnwickButtonStyle::create(QString(), TarnwickButtonStyle::Kind::amber);
    setControlSize(*m_recover, ControlSize::large);
    connect(m_recover, &QPushButton::clicked, this, &RecoverBar::recoverRequested);
    row->addWidget(m_recover);

    // Each of these model changes can alter the counts, the hint or whether recovering is allowed;
    // the direct call fills the bar before any signal arrives.
    connect(&m_model, &AppModel::selectionChanged, this, &RecoverBar::refresh);
    connect(&m_model, &AppModel::itemsChanged, this, &RecoverBar::refresh);
    connect(&m_model, &AppModel::isScanRunningChanged, this, &RecoverBar::refresh);
    refresh();
}

// Takes the ids the results list now shows; they decide the fallback target count, the hidden
// count and whether Select all appears.
void RecoverBar::setVisibleIds(std::vector<QUuid> visible)
{
    m_visible = std::move(visible);
    refresh();
}

// A single target gives "Recover 1 file…"; any other count, zero included, uses the plural form
// built with Fmt::count.
QString RecoverBar::recoverLabel(std::size_t targets)
{
    QString files = targets == 1 ? QStringLiteral("1 file")
                                 : Fmt::count(static_cast<std::int64_t>(targets)) + QStringLiteral(" files");
    return QStringLiteral("Recover ") + files + QStringLiteral("…");
}

QString RecoverBar::countsText() const
{
    return m_counts->text();
}

QString RecoverBar::hintText() const
{
    return m_hint->text();
}

void RecoverBar::selectAll()
{
    if (m_visible.empty())
        return;
    // Adds to the current selection rather than replacing it, so selected finds hidden by filters
    // stay selected.
    QSet<QUuid> selection = m_model.selection();
    for (const QUuid& id : m_visible)
        selection.insert(id);
    m_model.setSelection(selection);
}

void RecoverBar::refresh()
{
    const QSet<QUuid>& selection = m_model.selection();
    std::vector<CarvedItem> selected = m_model.selectedItems();
    // With nothing selected the button acts on every shown find, so the target falls back to the
    // shown count.
    const std::size_t targets = selected.empty() ? m_visible.size() : selected.size();
    // The size is shown only for a selection, so only selected finds are summed.
    std::int64_t totalSize = 0;
    for (const CarvedItem& item : selected)
        totalSize += item.candidate.length;
    std::int64_t shownSelected = 0;
    if (!selection.isEmpty())
        for (const QUuid& id : m_visible)
            if (selection.contains(id))
                ++shownSelected;
    // Counts selected finds that are not among the shown ids. With 5 selected and 3 of them shown,
    // hidden is 2 and the line reads "5 selected · <size> · 2 not shown by filters".
    const std::int64_t hidden = static_cast<std::int64_t>(selected.size()) - shownSelected;

    std::vector<ElidedLine::Run> pieces;
    const QString dot = QStringLiteral(" · ");
    // Three cases: nothing shown and nothing selected; a selection, which wins even when nothing
    // is shown; or shown finds with no selection.
    if (m_visible.empty() && selected.empty()) {
        pieces.push_back(piece(QStringLiteral("No files shown"), true, Palette::ink1));
    } else if (!selected.empty()) {
        pieces.push_back(piece(Fmt::count(static_cast<std::int64_t>(selected.size())) + QStringLiteral(" selected"), true,
                               Palette::ink1));
        pieces.push_back(piece(dot + Fmt::bytes(totalSize), false, Palette::ink3));
        if (hidden >= 1)
            pieces.push_back(piece(dot + Fmt::count(hidden) + QStringLiteral(" not shown by filters"), false, Palette::ink3));
    } else {
        pieces.push_back(piece(QStringLiteral("Nothing selected"), true, Palette::ink1));
        pieces.push_back(piece(QStringLiteral(" · recover all ") + Fmt::count(static_cast<std::int64_t>(m_visible.size()))
                                   + QStringLiteral(" shown"),
                               false, Palette::ink3));
    }
    m_counts->setRuns(std::move(pieces));

    m_selectAll->setVisible(!m_visible.empty());
    m_clear->setEnabled(!selection.isEmpty());

    // A running scan blocks recovery, and the hint then says so in a stronger, darker caption
    // instead of the quick-look tip.
    const bool scanning = m_model.isScanRunning();
    m_hint->setText(scanning ? QStringLiteral("Stop the scan to recover") : QStringLiteral("Space for a quick look"));
    m_hint->setFont(scanning ? Typeface::captionStrong() : Typeface::caption());
    setTextColor(*m_hint, scanning ? Palette::ink2 : Palette::ink3);

    m_recover->setText(recoverLabel(targets));
    // Recover needs at least one target and no running scan.
    m_recover->setEnabled(targets > 0 && !scanning);
    // Texts change widths; lay out now so the counts are never drawn clipped at a stale width.
    layout()->activate();
    update();
}

void RecoverBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::panel());
    // The hairline lies over the top edge.
    painter.fillRect(QRect(0, 0, width(), 1), Palette::hairline());
}

}
