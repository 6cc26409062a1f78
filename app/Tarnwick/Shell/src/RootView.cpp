#include "Shell/RootView.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Components.hpp"
#include "ResultsScreen/ResultsView.hpp"
#include "SourceScreen/SourceView.hpp"
#include "TarnwickProgressScreens/DoneView.hpp"
#include "TarnwickProgressScreens/ImagingView.hpp"
#include "TarnwickProgressScreens/ScanView.hpp"

#include <QMetaEnum>
#include <QVBoxLayout>

#include <thread>

namespace tarnwick {

namespace {

// One maker per screen; each screen's library is linked in CMakeLists.txt.
QWidget* makeSourceScreen(AppModel& model, QWidget* parent)
{
    return new SourceView(model, parent);
}

QWidget* makeScanScreen(AppModel& model, QWidget* parent)
{
    return new ScanView(model, parent);
}

QWidget* makeImagingScreen(AppModel& model, QWidget* parent)
{
    return new ImagingView(model, parent);
}

QWidget* makeResultsScreen(AppModel& model, QWidget* parent)
{
    return new ResultsView(model, parent);
}

// The done screen animates its stack of recovered photos in.
QWidget* makeDoneScreen(AppModel& model, const RecoveryOutcome& outcome, QWidget* parent)
{
    return new DoneView(model, outcome, true, parent);
}

}

RootView::RootView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // Every screen sits on the window colour, and its texts default to the primary ink.
    setBackgroundColor(*this, Palette::window);
    setTextColor(*this, Palette::ink1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_model, &AppModel::stageChanged, this, &RootView::route);
    connect(&m_model, &AppModel::recoveryOutcomeChanged, this, &RootView::route);
    route();
}

RootView::~RootView() = default;

void RootView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_reconcileStarted)
        return;
    m_reconcileStarted = true;
    // Waits up to two handshake limits, so never on the GUI thread; nothing is shown for it, and quitting
    // does not wait for it: the thread holds its own share of the helper.
    std::thread([helper = m_model.sharedHelper()] { helper->reconcileAfterUpdate(); }).detach();
}

RootView::Route RootView::currentRoute() const
{
    const auto stage = m_model.stage();
    if (stage != AppModel::Stage::done)
        return {stage, std::nullopt};
    if (const auto& outcome = m_model.recoveryOutcome())
        return {stage, outcome->id};
    // Between "Back to results" clearing the outcome and the stage change, results are already shown.
    return {AppModel::Stage::results, std::nullopt};
}

void RootView::route()
{
    const Route next = currentRoute();
    if (m_route == next)
        return;
    m_route = next;

    QWidget* screen = nullptr;
    switch (next.screen) {
    case AppModel::Stage::source:
        screen = makeSourceScreen(m_model, this);
        break;
    case AppModel::Stage::scanning:
        screen = makeScanScreen(m_model, this);
        break;
    case AppModel::Stage::imaging:
        screen = makeImagingScreen(m_model, this);
        break;
    case AppModel::Stage::results:
        screen = makeResultsScreen(m_model, this);
        break;
    case AppModel::Stage::done:
        screen = makeDoneScreen(m_model, *m_model.recoveryOutcome(), this);
        break;
    }
    if (m_screen) {
        // Later, not now: the change may come from a click inside the screen that is leaving.
        layout()->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = screen;
    // Names the screen for tests and accessibility, whichever widget a screen's library provides.
    m_screen->setProperty("stage", QString::fromLatin1(QMetaEnum::fromType<AppModel::Stage>().valueToKey(int(next.screen))));
    layout()->addWidget(m_screen);
    // A screen made while the window is up must be shown; one made before it shows with it.
    if (isVisible())
        m_screen->show();
}

}
