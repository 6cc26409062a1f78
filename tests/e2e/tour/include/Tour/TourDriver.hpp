#pragma once

#include "Shell/TarnwickApp.hpp"

#include <QImage>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::tour {

/// What one stage of a tour showed.
struct TourStage {
    std::string name;
    /// The grab's file name, empty when the stage could not be reached.
    std::string png;
    bool reached = false;
    std::size_t finds = 0;
    std::size_t selected = 0;
    std::int64_t written = 0;
    std::int64_t partial = 0;
    std::int64_t failed = 0;
    std::string note;
};

/// Drives the real main window of a Tarnwick application through its stages the way a person would: the
/// menu's "Open Disk Image…" (with the open panel answered by the tour), the results grid and table, the
/// preview of a photo and of a video, the recover bar and sheet, the done screen and back to the start.
class TourDriver {
public:
    /// An application on settings and a scan database in `workFolder`, recovering into `recoveryBase`;
    /// the open panel answers `image`.
    TourDriver(std::filesystem::path image, std::filesystem::path workFolder, std::filesystem::path recoveryBase);
    ~TourDriver();

    TarnwickApp& app() { return *m_app; }
    AppModel& model() { return m_app->model(); }
    QWidget& window();

    /// Shows the window at a fixed size and waits for it.
    bool launch(QSize size = {1280, 820});
    /// The menu's "Open Disk Image…", then waits until the scan has begun.
    bool openImageFromMenu();
    /// Waits for the running scan to end on the results screen.
    bool waitForResults(int timeoutMs = 120'000);
    /// Switches the results screen between the grid and the table through its header's control.
    bool showTable(bool table);
    /// Opens the preview of the first find of `group` and waits until the stage has loaded it.
    bool previewFirst(CarvedTypeGroup group);
    /// Leaves the preview with Escape.
    bool leavePreview();
    /// "Select all" of the recover bar.
    bool selectAll();
    /// Opens the recover sheet from the recover bar.
    QWidget* openRecoverSheet();
    /// Presses Recover in the open sheet and waits for the done screen.
    bool recoverFromSheet(QWidget* sheet, RecoveryLayout layout, int timeoutMs = 120'000);
    /// Back to the source screen.
    bool startOver();

    /// Grabs the main window (and `extra`, a sheet above it, when given) into `folder/name.png`.
    TourStage grab(const std::filesystem::path& folder, const std::string& name, QWidget* extra = nullptr);

    std::string lastProblem() const { return m_problem; }

private:
    bool fail(std::string problem);

    std::filesystem::path m_image;
    std::unique_ptr<TarnwickApp> m_app;
    std::string m_problem;
};

/// Writes the stages as OUTDIR/tour.json.
void writeTourJson(const std::filesystem::path& file, const std::vector<TourStage>& stages);

}
