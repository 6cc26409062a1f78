// ui-grid: frame times of the results screen with 100,000 finds on the offscreen platform. The grid is
// scrolled from top to bottom in wheel-sized steps while thumbnails load (every find reads the same small
// JPEG), then the table likewise; each frame is the scroll, the events it caused and a full repaint of the
// view. Also prints the memory the screen added and one search keystroke's derivation and repaint.
// Last line: "grid p95 frame: N ms, table p95 frame: M ms".
#include "AppModel/AppModel.hpp"
#include "AppModelTestAccess.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Resources.hpp"
#include "ResultsScreen/ResultsGrid.hpp"
#include "ResultsScreen/ResultsTable.hpp"
#include "ResultsScreen/ResultsView.hpp"
#include "Settings/Settings.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QScrollBar>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

constexpr int kFinds = 100'000;
constexpr int kStep = 120;
constexpr int kFrames = 400;

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / 1'048'576.0;
}

std::vector<CarvedItem> makeFinds(std::int64_t length)
{
    const char* cameras[] = {"Canon EOS R5", "NIKON D850", "ILCE-7M3", "iPhone 15 Pro", "X-T4", ""};
    const CarvedType types[] = {CarvedType::jpeg, CarvedType::jpeg, CarvedType::cr3, CarvedType::nef,
                                CarvedType::heic, CarvedType::mov, CarvedType::mp4};
    std::vector<CarvedItem> items(kFinds);
    for (int i = 0; i < kFinds; ++i) {
        CarvedItem& item = items[static_cast<std::size_t>(i)];
        item.index = i + 1;
        // Every find is the one JPEG at the start of the source, so that each tile load decodes a picture.
        item.candidate = CarvedCandidate{0, length, i % 7 < 5 ? CarvedType::jpeg : types[i % 7],
                                         i % 11 == 0 ? Confidence::partial : Confidence::intact, false};
        item.displayName = "2024-06-03_140500_" + std::to_string(i) + ".jpeg";
        if (i % 13 != 0)
            item.captureDate = Date{700'000'000.0 + i * 3'600.0};
        if (i % 5 != 0)
            item.cameraModel = cameras[i % 6];
        if (i % 7 >= 5)
            item.durationSeconds = 10 + i % 300;
    }
    return items;
}

// CPU time of the calling thread: on a machine busy with other work it still counts only this thread's own
// work, where the wall clock also counts the time it waited for a core.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double p95Of(std::vector<double> sorted)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
}

struct Frames {
    std::vector<double> ms;
    /// Each frame's two parts: the scroll with the events it caused, and the repaint.
    std::vector<double> eventsMs;
    std::vector<double> paintMs;
    std::vector<double> cpuMs;
    double p95() const { return p95Of(ms); }
    double mean() const
    {
        double sum = 0;
        for (double each : ms)
            sum += each;
        return ms.empty() ? 0 : sum / static_cast<double>(ms.size());
    }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    void record(double events, double total, double cpu)
    {
        ms.push_back(total);
        cpuMs.push_back(cpu);
        eventsMs.push_back(events);
        paintMs.push_back(total - events);
    }
};

// Scrolls `area` down step by step, then back to the top, timing each frame.
Frames scrollThrough(QAbstractScrollArea& area)
{
    Frames frames;
    QScrollBar& bar = *area.verticalScrollBar();
    bar.setValue(0);
    QCoreApplication::processEvents();
    const int stride = std::max(kStep, bar.maximum() / kFrames);
    for (int frame = 0; frame < kFrames; ++frame) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        bar.setValue(std::min(bar.maximum(), (frame % 2 == 0 ? frame : frame) * stride));
        QCoreApplication::processEvents();
        const double events = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        area.viewport()->repaint();
        frames.record(events, static_cast<double>(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart);
    }
    // A wheel's worth at a time near one place, as a user reads through a day.
    for (int frame = 0; frame < kFrames / 4; ++frame) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        bar.setValue(bar.maximum() / 2 + frame * kStep);
        QCoreApplication::processEvents();
        const double events = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        area.viewport()->repaint();
        frames.record(events, static_cast<double>(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart);
    }
    return frames;
}

void print(const char* what, const Frames& frames)
{
    std::printf("%-26s %4zu frames, mean %6.2f ms, p95 %6.2f ms, worst %6.2f ms", what, frames.ms.size(),
                frames.mean(), frames.p95(), frames.worst());
    if (!frames.paintMs.empty())
        std::printf(" (events p95 %.2f ms, paint p95 %.2f ms, GUI thread CPU p95 %.2f ms)", p95Of(frames.eventsMs),
                    p95Of(frames.paintMs), p95Of(frames.cpuMs));
    std::printf("\n");
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    Resources::bundleFolder();
    BrandFont::registered();

    test::TempDir folder("tarnwick-ui-grid");
    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(QString::fromStdString(folder.file("settings.json").string()));
    dependencies.databasePath = folder.file("Scans.sqlite");
    AppModel model(std::move(dependencies));
    const Bytes photo = test::encodeJpeg(1200, 900, 5);
    AppModelTestAccess::setReaders(model, std::make_shared<DataByteReader>(photo));
    AppModelTestAccess::replaceItems(model, makeFinds(static_cast<std::int64_t>(photo.size())));
    model.setStage(AppModel::Stage::results);

    const double before = residentMiB();
    QElapsedTimer built;
    built.start();
    ResultsView view(model);
    view.resize(1280, 800);
    view.show();
    QCoreApplication::processEvents();
    std::printf("%d finds; screen built and first shown in %.1f ms\n", kFinds,
                static_cast<double>(built.nsecsElapsed()) / 1e6);

    const Frames grid = scrollThrough(*view.grid());
    print("grid, scrolling:", grid);
    std::printf("screen memory after the grid: %.1f MiB\n", residentMiB() - before);

    // One keystroke of a search: derivation of every list and the grid's repaint.
    Frames typing;
    std::string typed;
    for (const char* key : {"c", "a", "n", "o", "n"}) {
        typed += key;
        QElapsedTimer timer;
        timer.start();
        ResultsFilters filters = model.filters();
        filters.search = typed;
        model.setFilters(filters);
        QCoreApplication::processEvents();
        view.grid()->viewport()->repaint();
        typing.ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    print("grid, search keystroke:", typing);
    ResultsFilters cleared = model.filters();
    cleared.search.clear();
    model.setFilters(cleared);

    view.setViewMode(ResultsView::ViewMode::list);
    QCoreApplication::processEvents();
    const Frames table = scrollThrough(*view.table());
    print("table, scrolling:", table);
    std::printf("screen memory after the table: %.1f MiB\n", residentMiB() - before);
    view.setViewMode(ResultsView::ViewMode::grid);

    std::printf("grid p95 frame: %.1f ms, table p95 frame: %.1f ms\n", grid.p95(), table.p95());
    return 0;
}
