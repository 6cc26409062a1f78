/*
 * Drives a TarnwickApp owned by the driver, built so that its open panels answer with fixed paths
 * and it opens no real file dialogs or URLs. Each step acts through a real action, widget click or
 * key press, then polls the model or the widget tree with QTest::qWaitFor until the expected state
 * shows or a timeout passes. A failing step stores its reason through fail() and returns false or
 * nullptr, and lastProblem() reports it. The steps only make sense in tour order: launch first,
 * then open, wait for results, and so on. grab snapshots the model's counts with a PNG, and
 * writeTourJson serialises the collected stages.
 */
#include "Tour/TourDriver.hpp"

#include "DesignWidgets/Bridges.hpp"
#include "PreviewScreen/PreviewStage.hpp"
#include "PreviewScreen/PreviewView.hpp"
#include "RecoveryScreen/RecoverBar.hpp"
#include "RecoveryScreen/RecoverSheet.hpp"
#include "Settings/Settings.hpp"
#include "Shell/RootView.hpp"
#include "TarnwickProgressScreens/DoneView.hpp"
#include "TarnwickProgressScreens/PhotoStack.hpp"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <fstream>

namespace tarnwick::tour {

namespace {

// Returns the first visible descendant of type T in findChildren order, or nullptr when none is
// visible.
template <typename T> T* visibleChild(QWidget& root)
{
    for (T* child : root.findChildren<T*>())
        if (child->isVisible())
            return child;
    return nullptr;
}

// Searches the top-level widgets rather than the window's children, so it finds a window such as
// the recover sheet that is shown separately from the main window.
template <typename T> T* visibleTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

}

// Settings and the scan database live in the work folder. Every disk image request answers with
// the tour's image and every folder panel answers with recoveryBase, so no panel ever waits for a
// person. Update checks and URL opening are switched off.
TourDriver::TourDriver(std::filesystem::path image, std::filesystem::path workFolder, std::filesystem::path recoveryBase)
    : m_image(std::move(image))
{
    TarnwickApp::Options options;
    options.model.settings = std::make_shared<Settings>(QString::fromStdString((workFolder / "settings.json").string()));
    options.model.settings->setAutomaticallyChecksForUpdates(false);
    options.model.databasePath = workFolder / "Scans.sqlite";
    options.model.chooseDiskImage = [image = m_image](const AppModel::Dependencies::DiskImageRequest&) {
        return std::optional<std::filesystem::path>(image);
    };
    options.model.chooseFolder = [recoveryBase](const AppModel::Dependencies::FolderPanel&) {
        return std::optional<std::filesystem::path>(recoveryBase);
    };
    options.openUrl = [](const QUrl&) {};
    options.fileDialogs = false;
    m_app = std::make_unique<TarnwickApp>(std::move(options));
    m_app->model().setShowJustFound(true);
    m_app->model().setRecoveryBase(recoveryBase);
}

TourDriver::~TourDriver() = default;

QWidget& TourDriver::window()
{
    return m_app->mainWindow();
}

// Always returns false, so a step can end with `condition || fail("…")` and return the condition
// while recording why it failed.
bool TourDriver::fail(std::string problem)
{
    m_problem = std::move(problem);
    return false;
}

// Only exposure is required. The result of the wait for the window to become active is ignored, so
// an inactive window still counts as launched.
bool TourDriver::launch(QSize size)
{
    m_app->launch();
    window().resize(size);
    if (!QTest::qWaitForWindowExposed(&window()))
        return fail("the main window did not show");
    window().activateWindow();
    QTest::qWaitForWindowActive(&window());
    return true;
}

bool TourDriver::openImageFromMenu()
{
    QAction* open = m_app->action(TarnwickApp::Command::openDiskImage);
    if (!open || !open->isEnabled())
        return fail("the menu's Open Disk Image is missing or disabled");
    open->trigger();
    // Leaving the source stage is taken as proof that the scan began, and the wait allows up to 60
    // s.
    if (!QTest::qWaitFor([&] { return model().stage() != AppModel::Stage::source; }, 60'000))
        return fail("opening the image from the menu started no scan");
    return true;
}

bool TourDriver::waitForResults(int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return !model().isScanRunning() && model().stage() == AppModel::Stage::results; },
                         timeoutMs))
        return fail("the scan did not end on the results screen");
    // Let the visible tiles load their thumbnails, as a person would see them a moment later.
    QTest::qWaitFor([&] {
        for (const CarvedItem& item : model().items())
            if (!model().cachedThumbnail(item.id))
                return false;
        return true;
    }, 5'000);
    return true;
}

bool TourDriver::showTable(bool table)
{
    auto* rootScreen = m_app->rootView().screen();
    if (!rootScreen)
        return fail("no screen");
    // The grid/table switch is taken to be the first visible segmented control with exactly two
    // options, where segment 1 is the table and segment 0 is the grid.
    for (auto* control : rootScreen->findChildren<FilledSegmentedControl*>()) {
        if (!control->isVisible() || control->options().size() != 2)
            continue;
        QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(table ? 1 : 0).center());
        QTest::qWait(150);
        return control->selectedIndex() == (table ? 1 : 0) || fail("the grid and list control did not switch");
    }
    return fail("the results header has no grid and list control");
}

// Only the first readable find of the group in model order is tried. If its preview fails to show,
// the method fails rather than moving on to the next find. The preview is opened through the
// model, not by clicking a tile.
bool TourDriver::previewFirst(CarvedTypeGroup group)
{
    for (const CarvedItem& item : model().items()) {
        if (tarnwick::group(item.candidate.type) != group || item.candidate.confidence == Confidence::unreadable)
            continue;
        model().setPreviewItemID(item.id);
        auto* view = visibleChild<PreviewView>(window());
        // view is reassigned inside the wait, so the pointer used below is the one that finally
        // became visible.
        if (!QTest::qWaitFor([&] { return (view = visibleChild<PreviewView>(window())) != nullptr; }, 60'000))
            return fail("the results screen shows no preview");
        // A video gets a fixed 1.5 s wait instead of the stage's loading flag, and it counts as
        // reached even if no frame appeared.
        if (group == CarvedTypeGroup::video) {
            // Let the player show its first frame when it can.
            QTest::qWait(1'500);
            return true;
        }
        if (!QTest::qWaitFor([&] { return !view->stage().isLoading(); }, 60'000))
            return fail("the preview did not load");
        return true;
    }
    return fail("no find of that kind");
}

bool TourDriver::leavePreview()
{
    QTest::keyClick(&window(), Qt::Key_Escape);
    // Escape is sent to the main window, and success means the model's preview ID has become
    // empty.
    return QTest::qWaitFor([&] { return !model().previewItemID(); }, 60'000) || fail("Escape did not leave the preview");
}

bool TourDriver::selectAll()
{
    auto* bar = visibleChild<RecoverBar>(window());
    if (!bar)
        return fail("the results screen shows no recover bar");
    bar->selectAllButton()->click();
    return !model().selection().isEmpty() || fail("Select all selected nothing");
}

QWidget* TourDriver::openRecoverSheet()
{
    auto* bar = visibleChild<RecoverBar>(window());
    if (!bar) {
        fail("the results screen shows no recover bar");
        return nullptr;
    }
    bar->recoverButton()->click();
    RecoverSheet* sheet = nullptr;
    if (!QTest::qWaitFor([&] { return (sheet = visibleTopLevel<RecoverSheet>()) != nullptr; }, 60'000)) {
        fail("the recover button opened no sheet");
        return nullptr;
    }
    return sheet;
}

// Clicks every segment whose option value equals the layout's integer, then trusts only the
// model's recoveryLayout. Before pressing Recover, the sheet's own Recover button must be enabled.
bool TourDriver::recoverFromSheet(QWidget* sheetWidget, RecoveryLayout layout, int timeoutMs)
{
    auto* sheet = qobject_cast<RecoverSheet*>(sheetWidget);
    if (!sheet)
        return fail("no recover sheet");
    auto& control = sheet->layoutControl();
    for (int i = 0; i < static_cast<int>(control.options().size()); ++i)
        if (control.options()[static_cast<std::size_t>(i)].value.toInt() == static_cast<int>(layout))
            QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(i).center());
    if (model().recoveryLayout() != layout)
        return fail("the sheet's layout control did not change the layout");
    if (!sheet->recoverButton()->isEnabled())
        return fail("the sheet refuses the recovery");
    sheet->recoverButton()->click();
    // Waits for both the done stage and a recovery outcome, because the grab reads the written,
    // partial and failed counts from that outcome.
    if (!QTest::qWaitFor([&] { return model().stage() == AppModel::Stage::done && model().recoveryOutcome(); }, timeoutMs))
        return fail("the recovery did not reach the done screen");
    // The stack's thumbnails are made off the GUI thread; a grab before they land shows empty frames.
    DoneView* done = nullptr;
    if (!QTest::qWaitFor([&] { return (done = window().findChild<DoneView*>()) && done->photoStack().isAtRest(); },
                         60'000))
        return fail("the done screen's photo stack never got its pictures");
    QTest::qWait(100);
    return true;
}

// Escape leaves the done screen, then the "Choose another drive" button is clicked if it is
// visible. If the stage is still not source, the model is reset directly.
bool TourDriver::startOver()
{
    if (model().stage() == AppModel::Stage::done)
        QTest::keyClick(&window(), Qt::Key_Escape);
    QTest::qWait(100);
    if (auto* screen = m_app->rootView().screen()) {
        for (auto* button : screen->findChildren<QAbstractButton*>()) {
            if (button->isVisible() && button->accessibleName() == QStringLiteral("Choose another drive")) {
                button->click();
                break;
            }
        }
    }
    if (model().stage() != AppModel::Stage::source)
        model().reset();
    return QTest::qWaitFor([&] { return model().stage() == AppModel::Stage::source; }, 60'000)
        || fail("did not get back to the source screen");
}

// The counts come from the model at the moment of the call. reached is true even if saving the PNG
// fails, in which case only png is cleared.
TourStage TourDriver::grab(const std::filesystem::path& folder, const std::string& name, QWidget* extra)
{
    TourStage stage;
    stage.name = name;
    stage.reached = true;
    stage.finds = model().items().size();
    stage.selected = static_cast<std::size_t>(model().selection().size());
    if (const auto& outcome = model().recoveryOutcome()) {
        stage.written = outcome->written;
        stage.partial = outcome->partial;
        stage.failed = outcome->failed;
    }
    // Processes pending events so that the latest repaints are in the grab.
    QCoreApplication::processEvents();
    QImage image = window().grab().toImage();
    if (extra) {
        // A sheet is drawn centred over the top of the window, as a desktop places a modal dialog.
        QImage sheet = extra->grab().toImage();
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(0, 0, 0, 60));
        // The sheet is centred horizontally 60 px from the top. For example, a 1280 px window and
        // a 600 px sheet give an x of (1280 − 600) / 2 = 340.
        painter.drawImage(QPoint((image.width() - sheet.width()) / 2, 60), sheet);
    }
    std::filesystem::create_directories(folder);
    stage.png = name + ".png";
    if (!image.save(QString::fromStdString((folder / stage.png).string())))
        stage.png.clear();
    return stage;
}

// Writes {"stages": [...]} indented by two spaces. The "note" key appears only when a stage has a
// note.
void writeTourJson(const std::filesystem::path& file, const std::vector<TourStage>& stages)
{
    nlohmann::json list = nlohmann::json::array();
    for (const TourStage& stage : stages) {
        nlohmann::json entry = {{"name", stage.name},      {"png", stage.png},         {"reached", stage.reached},
                                {"finds", stage.finds},    {"selected", stage.selected}, {"written", stage.written},
                                {"partial", stage.partial}, {"failed", stage.failed}};
        if (!stage.note.empty())
            entry["note"] = stage.note;
        list.push_back(entry);
    }
    std::ofstream out(file);
    out << nlohmann::json{{"stages", list}}.dump(2) << "\n";
}

}
