/*
 * Shows the scanning stage on top of ProgressParts. It adds Pause/Resume and Cancel buttons, one
 * tally per entry of a fixed column table, the just-found strip in a slot that hides together with
 * its gap, and a Show results so far button in the hint panel. Each listed model signal, plus
 * itemsAppended, reruns refresh, which rewrites every figure from the model at once. Escape
 * presses Cancel, and Return or Enter press Show results so far while it is enabled.
 */
#include "TarnwickProgressScreens/ScanView.hpp"

#include "Keys.hpp"
#include "ProgressParts.hpp"
#include "TarnwickProgressScreens/JustFoundSection.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Palette.hpp"
#include "ProgressViews/BigNumber.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Each tally column holds a caption, an object name and a pointer to the ScanTally member it
// shows, so refresh reads counts by table index.
struct TallyColumn {
    const char* label;
    const char* name;
    std::int64_t ScanTally::*count;
};

const TallyColumn kTallies[] = {
    {"Photos", "tally.photos", &ScanTally::photos},
    {"RAW", "tally.raw", &ScanTally::raw},
    {"Videos", "tally.videos", &ScanTally::videos},
    {"Read errors", "tally.readErrors", &ScanTally::readErrors},
};

}

ScanView::ScanView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    m_parts = std::make_unique<ProgressParts>(*this, model, QStringLiteral("Finding your memories…"), 34);

    // Created without text; the refresh at the end of the constructor names it Pause or Resume.
    m_pauseButton = TarnwickButtonStyle::create({}, TarnwickButtonStyle::Kind::plainCard, this);
    m_pauseButton->setObjectName(QStringLiteral("pauseButton"));
    connect(m_pauseButton, &QPushButton::clicked, this, [this] { m_model.togglePause(); });
    auto* cancel = TarnwickButtonStyle::create(QStringLiteral("Cancel"), TarnwickButtonStyle::Kind::plainCard, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    bindKeys(cancel, this, {Qt::Key_Escape});
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancelScan(); });
    m_parts->buttons().addWidget(m_pauseButton);
    m_parts->buttons().addWidget(cancel);

    for (const TallyColumn& column : kTallies) {
        BigNumber* number = ProgressParts::tally(QString::fromUtf8(column.label), Palette::ink1, this);
        number->setObjectName(QString::fromUtf8(column.name));
        m_parts->cardRow().addWidget(number, 1, Qt::AlignTop);
        // m_tallies keeps the table's order, so index n in refresh matches kTallies[n].
        m_tallies.push_back(number);
    }

    // The strip's 26-point gap goes with it when it is hidden.
    m_stripSlot = new QWidget(this);
    auto* slotLayout = new QVBoxLayout(m_stripSlot);
    slotLayout->setContentsMargins(0, 26, 0, 0);
    slotLayout->addWidget(new JustFoundSection(model, m_stripSlot));
    m_parts->middle().addWidget(m_stripSlot);

    m_showResultsButton
        = TarnwickButtonStyle::create(QStringLiteral("Show results so far"), TarnwickButtonStyle::Kind::ink, this);
    m_showResultsButton->setObjectName(QStringLiteral("showResultsButton"));
    connect(m_showResultsButton, &QPushButton::clicked, this, &ScanView::showResultsSoFar);
    bindKeys(m_showResultsButton, this, {Qt::Key_Return, Qt::Key_Enter});
    m_parts->hintRow().addSpacing(12);
    m_parts->hintRow().addWidget(m_showResultsButton, 0, Qt::AlignVCenter);

    // Any of these signals triggers a full refresh; the view caches no figures of its own.
    for (auto signal : {&AppModel::progressChanged, &AppModel::elapsedChanged, &AppModel::isPausedChanged,
                        &AppModel::tallyChanged, &AppModel::itemsChanged, &AppModel::isStripActiveChanged,
                        &AppModel::isScanRunningChanged})
        connect(&model, signal, this, &ScanView::refresh);
    connect(&model, &AppModel::itemsAppended, this, &ScanView::refresh);
    refresh();
}

ScanView::~ScanView() = default;

double ScanView::fraction(const AppModel& model)
{
    const auto& progress = model.progress();
    // Gives the same 0 to 1 fraction as the bar, 0 before the model has progress; it is static so
    // callers need no view.
    return progress ? ProgressParts::fraction(progress->bytesScanned, progress->totalBytes) : 0;
}

void ScanView::refresh()
{
    const bool paused = m_model.isPaused();
    // The pill's dot shows only while scanning, not while paused.
    m_parts->setPill(paused ? QStringLiteral("Paused · read-only") : QStringLiteral("Scanning · read-only"), !paused);
    m_pauseButton->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));

    const auto& progress = m_model.progress();
    m_parts->setBytes(progress ? progress->bytesScanned : 0, progress ? progress->totalBytes : 0,
                      QStringLiteral("read"));
    // While paused, the rate line says Paused instead of speed and time left.
    m_parts->setRate(paused ? QStringLiteral("Paused")
                            : Fmt::rate(m_model.speed()) + QStringLiteral(" · ") + Fmt::timeLeft(m_model.eta()));
    m_parts->setFraction(fraction(m_model));

    const ScanTally& tally = m_model.tally();
    for (std::size_t index = 0; index < std::size(kTallies); ++index)
        m_tallies[index]->setValue(tally.*kTallies[index].count);

    // Results can be shown only once there is at least one item; this also gates the Return and
    // Enter keys, which press only an enabled button.
    m_showResultsButton->setEnabled(!m_model.items().empty());
    m_stripSlot->setVisible(m_model.isStripActive());
}

void ScanView::showResultsSoFar()
{
    // The scan may have ended a moment ago; its own end moves the window on.
    if (m_model.isScanRunning())
        m_model.setStage(AppModel::Stage::results);
}

}
