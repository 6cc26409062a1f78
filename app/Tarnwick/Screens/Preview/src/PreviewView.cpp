/*
 * Builds the preview screen and keeps it in step with the model. The screen is a header holding
 * the title, a position counter and a Back button, set over a stage-and-strip column beside a side
 * panel. The view holds its own copy of the finds to walk, set by setOrder(), plus an
 * id-to-position table. The model's preview item id picks the current find, and rebuild() pushes
 * that find to the stage, strip and panel whenever the id, the source or the order changes.
 * Stepping, strip clicks, Escape and Space all act by setting the model's preview id or asking it
 * for Quick Look, not by changing the view directly.
 */
#include "PreviewScreen/PreviewView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "PreviewScreen/FilmStrip.hpp"
#include "PreviewScreen/PreviewSidePanel.hpp"
#include "PreviewScreen/PreviewStage.hpp"
#include "ProgressViews/SourceTitle.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

/// The stage and the strip share the stage's dark background.
class StageColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Filling the whole column, rather than each child, gives the stage and the strip below it one
    // continuous background.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::previewStage());
    }
};

}

PreviewView::PreviewView(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setBackgroundColor(*this, Palette::window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* leading = new QWidget;
    auto* leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    leadingRow->setSpacing(8);
    m_title = new SourceTitle(m_model);
    m_counter = new QLabel;
    m_counter->setFont(Typeface::body());
    setTextColor(*m_counter, Palette::ink3);
    leadingRow->addWidget(m_title);
    leadingRow->addWidget(m_counter);

    m_back = TarnwickButtonStyle::create(QStringLiteral("Back to grid"), TarnwickButtonStyle::Kind::plainCard);
    setControlSize(*m_back, ControlSize::small);
    // Escape clicks the Back button rather than clearing the id itself, so both paths run through
    // the one clicked handler.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_back, &QPushButton::click);
    // Back closes the preview by clearing the model's preview id; this view then only reacts to
    // the change.
    connect(m_back, &QPushButton::clicked, this, [this] { m_model.setPreviewItemID(std::nullopt); });
    column->addWidget(new HeaderBar(leading, m_back));

    m_body = new QWidget;
    auto* row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* stageColumn = new StageColumn;
    auto* stageLayout = new QVBoxLayout(stageColumn);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stageLayout->setSpacing(0);
    m_stage = new PreviewStage(m_model);
    m_strip = new FilmStrip(m_model);
    // Stretch 1 gives the stage all of the column's spare height, while the strip keeps its own
    // height.
    stageLayout->addWidget(m_stage, 1);
    stageLayout->addWidget(m_strip);
    // The stage column takes all spare width, and the side panel after the hairline keeps its own
    // width.
    row->addWidget(stageColumn, 1);
    row->addWidget(new Hairline(true));
    m_panel = new PreviewSidePanel(m_model);
    row->addWidget(m_panel);
    column->addWidget(m_body, 1);

    // Previous and Next on the stage arrive as a signed step, which go() clamps to the order.
    connect(m_stage, &PreviewStage::goRequested, this, &PreviewView::go);
    connect(m_strip, &FilmStrip::selected, this, [this](const QUuid& id) { m_model.setPreviewItemID(id); });
    // A new current id or a new source both redraw from m_order; only setOrder() replaces the
    // order itself.
    connect(&m_model, &AppModel::previewItemIDChanged, this, &PreviewView::rebuild);
    connect(&m_model, &AppModel::sourceChanged, this, &PreviewView::rebuild);
    // The order holds copies; a find the model completes in place (name, date, length) is taken again.
    connect(&m_model, &AppModel::itemChanged, this, [this](qsizetype index) { takeChangedFinds(index, index); });
    connect(&m_model, &AppModel::itemRangeChanged, this, &PreviewView::takeChangedFinds);

    // Space opens Quick Look of the current find; with nothing to show it closes the preview.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    connect(space, &QShortcut::activated, this, &PreviewView::quickLookRequested);

    // At construction m_order is still empty, so this first rebuild hides the counter and body and
    // clears the stage until setOrder() arrives.
    rebuild();
}

void PreviewView::setOrder(std::vector<CarvedItem> order)
{
    m_order = std::move(order);
    // The id-to-position table is rebuilt from scratch so it matches m_order; takeChangedFinds
    // relies on it to map model items onto order slots.
    m_positions.clear();
    m_positions.reserve(static_cast<qsizetype>(m_order.size()));
    for (std::size_t i = 0; i < m_order.size(); ++i)
        m_positions.insert(m_order[i].id, i);
    rebuild();
}

void PreviewView::takeChangedFinds(qsizetype first, qsizetype last)
{
    const auto& items = m_model.items();
    // A negative start or an empty order has nothing to update.
    if (first < 0 || m_order.empty())
        return;
    // The range is clipped to the model's last item. For example, a range 3..9 over 6 items is
    // walked as 3..5.
    last = std::min(last, static_cast<qsizetype>(items.size()) - 1);
    bool currentChanged = false;
    const std::size_t current = index();
    for (qsizetype i = first; i <= last; ++i) {
        const CarvedItem& changed = items[static_cast<std::size_t>(i)];
        // Model items that are not in this order are skipped; only those with a recorded position
        // are copied over.
        auto found = m_positions.constFind(changed.id);
        if (found == m_positions.constEnd())
            continue;
        m_order[*found] = changed;
        // Only a change to the shown find needs a redraw. Other updated copies wait in m_order
        // until they are stepped onto.
        currentChanged = currentChanged || *found == current;
    }
    if (currentChanged)
        rebuild();
}

std::size_t PreviewView::index() const
{
    const auto& current = m_model.previewItemID();
    if (!current)
        return 0;
    // This is a linear search by id. A current id missing from the order, or no id at all, counts
    // as position 0, so the first find is shown.
    for (std::size_t i = 0; i < m_order.size(); ++i)
        if (m_order[i].id == *current)
            return i;
    return 0;
}

void PreviewView::go(int step)
{
    if (m_order.empty())
        return;
    // The step is added in signed 64-bit before clamping. So stepping back from 0 stays at 0, and
    // a step of +5 from position 3 of 5 lands on 4.
    auto target = std::clamp<std::int64_t>(static_cast<std::int64_t>(index()) + step, 0,
                                           static_cast<std::int64_t>(m_order.size()) - 1);
    m_model.setPreviewItemID(m_order[static_cast<std::size_t>(target)].id);
}

QString PreviewView::counterText() const
{
    // An empty order has no current find to count, so it gets no counter.
    if (m_order.empty())
        return QString();
    // Positions are shown counting from 1: the find at index 0 of five reads "· 1 of 5".
    return QStringLiteral("· ") + Fmt::count(static_cast<std::int64_t>(index()) + 1) + QStringLiteral(" of ")
        + Fmt::count(static_cast<std::int64_t>(m_order.size()));
}

void PreviewView::quickLookRequested()
{
    if (m_order.empty()) {
        m_model.setPreviewItemID(std::nullopt);
        return;
    }
    // index() is in range here because the order is not empty.
    m_model.quickLook(m_order[index()].id);
}

void PreviewView::rebuild()
{
    m_counter->setText(counterText());
    // An empty order hides the counter and the whole stage, strip and panel body, leaving just the
    // header.
    m_counter->setVisible(!m_order.empty());
    m_body->setVisible(!m_order.empty());
    if (m_order.empty()) {
        m_stage->clearItem();
        return;
    }
    const std::size_t current = index();
    const CarvedItem& item = m_order[current];
    // Previous is enabled past the first find and Next before the last. At index 4 of 5, current +
    // 1 < 5 fails, so Next is disabled.
    m_stage->setItem(item, current > 0, current + 1 < m_order.size());
    // The strip gets the whole order plus the model's id, so it can mark the current tile.
    m_strip->setOrder(m_order, m_model.previewItemID());
    m_panel->setItem(item);
}

}
