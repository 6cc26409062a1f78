// ui-latency [--preview-only] [IMAGE]: scans a disk image through the app model with the scan screen shown,
// as the main window shows it, and measures the longest gap between two turns of the GUI event loop after the
// screen's first paint. Without IMAGE it scans a generated 1 GiB card image (JPEGs of camera sizes, some
// carrying a preview for the just-found strip, between random bytes and zeros), written once to the
// temporary folder and reused by later runs. Then it walks the preview screen over a card of the shared
// sample photos, raws, HEICs and videos: opens it from the results screen, looks at each find, passes
// quickly over a few, steps back, and leaves from a video and from a still, measuring the same gaps.
// UI_LATENCY_DEBUG=1 lists every long gap and every event over 10 ms.
// Last line: "longest GUI stall in preview: N ms".
#include "AppModel/AppModel.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "PreviewScreen/PreviewView.hpp"
#include "ResultsScreen/ResultsView.hpp"
#include "DesignWidgets/Resources.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TarnwickProgressScreens/ScanView.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QPaintEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

using namespace tarnwick;

namespace {

constexpr std::int64_t kImageSize = 1LL << 30;

/// Writes the card image the way a camera fills a card: photos on 32 KiB clusters with gaps between them.
bool writeCardImage(const std::filesystem::path& path)
{
    std::vector<Bytes> photos;
    const int sizes[][2] = {{4000, 3000}, {3264, 2448}, {2048, 1536}, {1024, 768}};
    for (std::uint64_t i = 0; i < 4; ++i)
        photos.push_back(test::encodeJpeg(sizes[i][0], sizes[i][1], i + 1, 90));
    // Camera files carry embedded previews, which is what the strip shows.
    for (const char* name : {"mei_Nikon_D90.jpg", "mei_Olympus_S760.jpg", "mei_Sony_DSC-G1.jpg"}) {
        if (auto sample = test::readMediaFixture(name))
            photos.push_back(std::move(*sample));
    }

    const std::filesystem::path partial = path.string() + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(7);
    std::int64_t written = 0;
    auto write = [&](const std::uint8_t* data, std::int64_t count) {
        count = std::min(count, kImageSize - written);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count));
        written += count;
    };
    const Bytes zeros(1 << 20, 0);
    const Bytes noise = test::randomBytes(1 << 20, 3);
    while (written < kImageSize) {
        const Bytes& photo = photos[random() % photos.size()];
        write(photo.data(), static_cast<std::int64_t>(photo.size()));
        const std::int64_t cluster = 32'768;
        std::int64_t gap = (cluster - written % cluster) % cluster + cluster * static_cast<std::int64_t>(random() % 16);
        const Bytes& filler = random() % 2 ? zeros : noise;
        while (gap > 0) {
            const std::int64_t piece = std::min<std::int64_t>(gap, static_cast<std::int64_t>(filler.size()));
            write(filler.data(), piece);
            gap -= piece;
        }
    }
    out.close();
    if (!out)
        return false;
    std::filesystem::rename(partial, path);
    return true;
}

/// The shared samples the preview walk shows, in the order of the card: photos, raws, HEICs and videos mixed
/// as a camera roll mixes them.
const char* const kWalkSamples[] = {
    "mei_Nikon_D90.jpg",         "rawtran_IMG_5952.CR2",  "exiv2_sample_640x360.mov", "mei_IMG_2927.HEIC",
    "nomexif_canon-r6.cr3",      "mei_HTC_One_M8.jpg",     "nomexif_meta.mp4",         "exiv2_IMG_3578.heic",
    "exiv2_IMG_1361.dng",        "mei_with-gps.mov",       "nomexif_exif.jpg",         "exiv2_Canon.HIF",
    "mei_Issue_515__java_.mp4",  "exiv2_Canon-R6-pruned.CR3", "mei_Sony_DSC-G1.jpg",   "nomexif_meta.mov",
};

/// Writes the walk's card: the samples on 64 KiB clusters with gaps of zeros. False when a sample is missing.
bool writeWalkCard(const std::filesystem::path& path)
{
    test::DiskImageBuilder image(1 << 20);
    for (const char* name : kWalkSamples) {
        auto sample = test::readMediaFixture(name);
        if (!sample) {
            std::fprintf(stderr, "sample %s is absent\n", name);
            return false;
        }
        image.append(*sample, 65'536, 65'536);
    }
    image.resize(image.size() + (1 << 20));
    image.writeTo(path);
    return true;
}

/// Gaps between turns of the GUI event loop, measured by a 1 ms timer while it runs.
class LoopGaps {
public:
    LoopGaps()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double running = threadCpuMs();
            const double gap = static_cast<double>(now - m_last) / 1e6;
            // How much of the gap the GUI thread ran: the rest it waited, for a lock or for a core.
            const double ran = running - m_lastRunning;
            if (gap > m_longest) {
                m_longest = gap;
                m_longestRan = ran;
                m_longestDuring = m_phase;
            }
            if (gap > 10 && qEnvironmentVariableIsSet("UI_LATENCY_DEBUG"))
                std::printf("  gap %.1f ms (%.1f ms running) during %s\n", gap, ran, m_phase.c_str());
            m_last = now;
            m_lastRunning = running;
        });
    }

    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastRunning = threadCpuMs();
        m_tick.start();
    }
    void stop() { m_tick.stop(); }
    /// Names what the walk does now, for the report of the longest gap.
    void setPhase(std::string phase) { m_phase = std::move(phase); }
    double longest() const { return m_longest; }
    double longestRan() const { return m_longestRan; }
    const std::string& longestDuring() const { return m_longestDuring; }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    qint64 m_last = 0;
    double m_lastRunning = 0;
    double m_longest = 0;
    double m_longestRan = 0;
    std::string m_phase;
    std::string m_longestDuring;
};

/// Lets the event loop run for `ms` milliseconds, as a person looking at the screen would.
void dwell(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

/// Scans the walk's card, shows the results screen and walks its preview. Returns the longest gap in ms,
/// or a negative value when the walk could not run.
double previewWalk(const std::filesystem::path& folder)
{
    const std::filesystem::path card = folder / "walk.img";
    if (!writeWalkCard(card))
        return -1;
    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(QString::fromStdString((folder / "walk-settings.json").string()));
    dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
    dependencies.databasePath = (folder / "Walk.sqlite").string();
    AppModel model(std::move(dependencies));
    model.setShowJustFound(false);
    model.startScan(card);
    while (model.isScanRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (model.items().empty()) {
        std::fprintf(stderr, "the walk's card gave no finds\n");
        return -1;
    }
    model.setStage(AppModel::Stage::results);
    ResultsView results(model);
    results.resize(1280, 800);
    results.show();
    // The grid's tiles load before the walk starts, as they would while the user reads the results.
    dwell(3'000);

    std::vector<CarvedItem> order;
    for (const CarvedItem* item : results.derivation().visible)
        order.push_back(*item);
    std::size_t stills = 0, videos = 0;
    for (const auto& item : order)
        (group(item.candidate.type) == CarvedTypeGroup::video ? videos : stills) += 1;
    std::printf("preview walk: %zu finds (%zu stills, %zu videos) of %zu samples\n", order.size(), stills, videos,
                std::size(kWalkSamples));

    LoopGaps gaps;
    auto preview = [&] { return results.findChild<PreviewView*>(); };
    auto isVideo = [&](std::size_t i) { return group(order[i].candidate.type) == CarvedTypeGroup::video; };
    auto step = [&](int by, const char* how) {
        PreviewView* view = preview();
        if (!view)
            return;
        const std::size_t at = view->index();
        gaps.setPhase(std::string(how) + " from " + order[at].displayName);
        view->go(by);
    };
    auto leave = [&] {
        PreviewView* view = preview();
        if (!view)
            return;
        gaps.setPhase("leaving from " + order[view->index()].displayName);
        view->backButton()->click();
    };
    gaps.start();

    // Opening on the first find and looking at each in turn; a video gets time to show its first frame.
    gaps.setPhase("opening the preview");
    model.setPreviewItemID(order.front().id);
    dwell(1'000);
    for (std::size_t i = 1; i < order.size(); ++i) {
        step(+1, "stepping");
        dwell(isVideo(i) ? 1'500 : 700);
    }
    // Back quickly over every find, then forward again at a key-repeat pace.
    for (std::size_t i = 1; i < order.size(); ++i) {
        step(-1, "stepping back quickly");
        dwell(80);
    }
    for (std::size_t i = 1; i < order.size(); ++i) {
        step(+1, "passing over");
        dwell(150);
    }
    dwell(1'500);
    // Leaving from a playing-ready video, and later from a still.
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (!isVideo(i))
            continue;
        gaps.setPhase("opening on a video");
        model.setPreviewItemID(order[i].id);
        dwell(1'500);
        leave();
        dwell(1'000);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (isVideo(i))
            continue;
        gaps.setPhase("opening on a still");
        model.setPreviewItemID(order[i].id);
        dwell(800);
        leave();
        dwell(500);
        break;
    }
    gaps.stop();
    std::printf("longest gap during: %s; the GUI thread ran %.0f ms of it\n", gaps.longestDuring().c_str(),
                gaps.longestRan());
    return gaps.longest();
}

}

/// Set once the scan screen has painted for the first time.
bool g_firstPaintDone = false;
QObject* g_screen = nullptr;

/// With UI_LATENCY_DEBUG set, names every event that kept the GUI thread longer than 10 ms.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // The screen's window paints it first when exposed; a repaint without exposure comes as an update request.
        const bool screenPaint = g_screen
            && (event->type() == QEvent::Expose || (receiver == g_screen && event->type() == QEvent::UpdateRequest));
        if (screenPaint && !g_firstPaintDone) {
            const bool result = QApplication::notify(receiver, event);
            g_firstPaintDone = true;
            if (!m_debug)
                return result;
        }
        if (!m_debug)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        if (ms > 10)
        {
            QString where;
            if (auto* widget = qobject_cast<QWidget*>(receiver)) {
                const QRect r = widget->geometry();
                where = QStringLiteral(" %1 %2x%3+%4+%5 in %6").arg(widget->objectName()).arg(r.width()).arg(r.height())
                            .arg(r.x()).arg(r.y())
                            .arg(widget->parentWidget() ? widget->parentWidget()->metaObject()->className() : "-");
                if (event->type() == QEvent::Paint) {
                    const QRect p = static_cast<QPaintEvent*>(event)->rect();
                    where += QStringLiteral(" region %1x%2+%3+%4").arg(p.width()).arg(p.height()).arg(p.x()).arg(p.y());
                }
            }
            std::printf("  event %d to %s%s took %.1f ms\n", type, receiver->metaObject()->className(),
                        where.toUtf8().constData(), ms);
        }
        return result;
    }

private:
    bool m_debug = qEnvironmentVariableIsSet("UI_LATENCY_DEBUG");
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    Resources::bundleFolder();
    BrandFont::registered();

    std::filesystem::path image;
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool previewOnly = arguments.removeAll(QStringLiteral("--preview-only")) > 0;
    if (arguments.size() > 1 || (!arguments.isEmpty() && arguments.front().startsWith('-'))) {
        std::fprintf(stderr, "usage: ui-latency [--preview-only] [IMAGE]\n");
        return 2;
    }
    QTemporaryDir folder;
    auto walkPreview = [&] {
        const double stall = previewWalk(folder.path().toStdString());
        if (stall < 0)
            return 1;
        std::printf("longest GUI stall in preview: %.0f ms\n", stall);
        return 0;
    };
    if (previewOnly)
        return walkPreview();
    if (!arguments.isEmpty()) {
        image = arguments.front().toStdString();
    } else {
        image = std::filesystem::temp_directory_path() / "tarnwick-ui-latency-1g.img";
        std::error_code error;
        if (std::filesystem::file_size(image, error) != static_cast<std::uintmax_t>(kImageSize)) {
            std::printf("writing %s …\n", image.c_str());
            std::fflush(stdout);
            if (!writeCardImage(image)) {
                std::fprintf(stderr, "cannot write %s\n", image.c_str());
                return 1;
            }
        }
    }

    AppModel::Dependencies dependencies;
    dependencies.settings = std::make_shared<Settings>(folder.filePath(QStringLiteral("settings.json")));
    dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
    dependencies.databasePath = folder.filePath(QStringLiteral("Scans.sqlite")).toStdString();
    AppModel model(std::move(dependencies));
    model.setShowJustFound(true);

    // As the main window does: the scan screen is made when the stage turns to scanning, and shown at once.
    std::unique_ptr<ScanView> view;
    QObject::connect(&model, &AppModel::stageChanged, [&] {
        if (model.stage() != AppModel::Stage::scanning || view)
            return;
        view = std::make_unique<ScanView>(model);
        g_screen = view.get();
        view->resize(1140, 720);
        view->show();
    });

    // Each timeout is one turn of the loop; a gap between two is as long as the GUI thread was held.
    QElapsedTimer clock;
    std::vector<double> gaps;
    std::vector<double> at;
    double firstPaint = 0;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    // The turn that painted the new screen for the first time belongs to showing it, not to the scan.
    bool firstPaintCounted = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = static_cast<double>(now - last) / 1e6;
        if (g_firstPaintDone && !firstPaintCounted) {
            firstPaintCounted = true;
            firstPaint = gap;
        } else {
            gaps.push_back(gap);
            at.push_back(static_cast<double>(last) / 1e6);
        }
        last = now;
    });
    int repaints = 0;
    QObject::connect(&model, &AppModel::progressChanged, [&] { ++repaints; });

    model.startScan(image);
    if (!model.isScanRunning()) {
        std::fprintf(stderr, "%s\n", model.errorMessage().value_or(QStringLiteral("the scan did not start")).toUtf8().constData());
        return 1;
    }
    clock.start();
    tick.start();
    while (model.isScanRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tick.stop();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) {
        return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
    };
    std::printf("image: %s (%lld bytes)\n", image.c_str(), static_cast<long long>(model.progress() ? model.progress()->totalBytes : 0));
    std::printf("showing the scan screen (its first paint): %.0f ms\n", firstPaint);
    std::printf("scan: %.2f s, %zu finds, %d progress updates, %zu strip tiles shown last, strip %s\n", seconds,
                model.items().size(), repaints, model.justFound().size(), model.isStripActive() ? "on" : "off");
    std::printf("loop turns: %zu, median gap %.2f ms, 99th percentile %.2f ms\n", gaps.size(), percentile(0.5),
                percentile(0.99));
    if (qEnvironmentVariableIsSet("UI_LATENCY_DEBUG")) {
        for (std::size_t i = 0; i < gaps.size(); ++i)
            if (gaps[i] > 10)
                std::printf("  gap %.1f ms at %.1f ms\n", gaps[i], at[i]);
    }
    std::printf("longest GUI stall: %.0f ms\n", sorted.empty() ? 0.0 : sorted.back());
    std::fflush(stdout);
    view.reset();
    return walkPreview();
}
