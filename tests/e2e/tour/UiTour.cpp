// ui-tour IMAGE OUTDIR: drives the real main window through every stage with IMAGE, writes one PNG per stage
// and OUTDIR/tour.json, and recovers every find into OUTDIR/recovered (layout "One folder").
#include "Tour/TourDriver.hpp"


#include <QApplication>
#include <QFont>
#include <QTest>

#include <cstdio>
#include <cstdlib>

using namespace tarnwick;

// Runs the stages in a fixed order, and a stage that depends on an earlier one is skipped or
// recorded as missing when that one fails. The exit code is 2 for bad arguments, 1 when the window
// never shows, and 0 otherwise, even when some stages were missing.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ui-tour IMAGE OUTDIR\n");
        return 2;
    }
    // Without a display the tour draws offscreen, with the fonts and palette the widget tests use.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The QApplication is created after the platform variable is set, so the offscreen platform it
    // picks up is the one chosen above.
    QApplication application(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);

    const std::filesystem::path image = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    // The driver keeps its settings and scan database here, and the folder is removed once
    // tour.json is written.
    const std::filesystem::path work = out / ".tour-work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(out / "recovered");

    tour::TourDriver driver(image, work, out / "recovered");
    std::vector<tour::TourStage> stages;
    // Records a stage that was not reached: its png stays empty, reached stays false, and its note
    // is the driver's last problem, also echoed to stderr.
    auto missing = [&](const char* name) {
        tour::TourStage stage;
        stage.name = name;
        stage.note = driver.lastProblem();
        stages.push_back(stage);
        std::fprintf(stderr, "ui-tour: %s: %s\n", name, stage.note.c_str());
    };

    // With no window there is nothing to grab, so only a failed source stage is written.
    if (!driver.launch()) {
        missing("source");
        tour::writeTourJson(out / "tour.json", stages);
        return 1;
    }
    stages.push_back(driver.grab(out, "source"));
    // The scan is paused only if it is running and not already paused, and it is resumed only if
    // it ended up paused, so a scan that finished before the grab is left alone.
    if (driver.openImageFromMenu()) {
        // Held still for the grab; it goes on at once after it.
        if (driver.model().isScanRunning() && !driver.model().isPaused())
            driver.model().togglePause();
        stages.push_back(driver.grab(out, "scan"));
        if (driver.model().isPaused())
            driver.model().togglePause();
    } else {
        missing("scan");
    }
    if (driver.waitForResults()) {
        stages.push_back(driver.grab(out, "results-grid"));
        if (driver.showTable(true)) {
            stages.push_back(driver.grab(out, "results-table"));
            driver.showTable(false);
        } else {
            missing("results-table");
        }
        // Both branches of the conditional return void, so it serves as an if/else. The preview is
        // left either way, so the next stage starts from the results screen.
        driver.previewFirst(CarvedTypeGroup::photo) ? stages.push_back(driver.grab(out, "preview-photo"))
                                                     : missing("preview-photo");
        driver.leavePreview();
        driver.previewFirst(CarvedTypeGroup::video) ? stages.push_back(driver.grab(out, "preview-video"))
                                                     : missing("preview-video");
        driver.leavePreview();

        // Every find: duplicates and small images too.
        ResultsFilters filters = driver.model().filters();
        filters.hideDuplicates = false;
        filters.showSmallImages = true;
        driver.model().setFilters(filters);
        // Runs the event loop for 200 ms so the new filters take effect before Select all.
        QTest::qWait(200);
        driver.selectAll();
        if (QWidget* sheet = driver.openRecoverSheet()) {
            stages.push_back(driver.grab(out, "recover-sheet", sheet));
            driver.recoverFromSheet(sheet, RecoveryLayout::flat) ? stages.push_back(driver.grab(out, "done"))
                                                                  : missing("done");
        } else {
            // Without a sheet there is no recovery, so the done stage is recorded as missing too.
            missing("recover-sheet");
            missing("done");
        }
    } else {
        missing("results-grid");
    }
    tour::writeTourJson(out / "tour.json", stages);
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    std::printf("ui-tour: %zu stages written to %s\n", stages.size(), out.c_str());
    return 0;
}
