/*
 * Copies a whole card into an image file and then scans that image. Before the card is opened, the
 * chosen destination is checked: it must not resolve onto the card, including through links or a
 * device node, and it must have room for the card's size. The copy runs on a detached thread. That
 * thread reads a shared cancel flag and reports back through a ticket on m_imagingGeneration,
 * which cancelImaging() and dropImagingRun() advance. The sleep blocker is held for the imaging
 * run from beginImaging() until the run ends, or until a scan has taken over.
 */
#include "AppModel/AppModel.hpp"

#include "BlockDevices/BlockDevices.hpp"
#include "CarveKit/ByteReader.hpp"
#include "DesignSystem/Fmt.hpp"
#include "Device/HelperClient.hpp"
#include "Device/HelperConnection.hpp"
#include "System/RecoveryGuard.hpp"
#include "System/SleepBlocker.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarnwick {

namespace {

const std::string kImagingActivity = "Imaging the card";
// Caps the link walk so a cycle of links cannot loop forever.
constexpr int kMaxLinkHops = 40;

// The copy opens the chosen name for writing, which follows a link there even when its target does not exist
// yet; the place it would write is the one that counts.
std::filesystem::path writtenPath(std::filesystem::path path)
{
    // Each relative link target is resolved against its link's directory. weakly_canonical then
    // resolves the rest, even if the final file does not exist yet. If that fails, the path is
    // only made absolute.
    std::error_code error;
    for (int hop = 0; hop < kMaxLinkHops && std::filesystem::is_symlink(path, error); ++hop) {
        std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? std::filesystem::absolute(path, error) : resolved;
}

}

/// What the model and the copy's worker share: the worker only reads it.
struct AppModel::ImagingRun {
    // Set on the model's thread by dropImagingRun(). The atomic lets the copy thread read it
    // between reads without a lock.
    std::atomic<bool> cancelled = false;
};

// The helper gate marks the device as preparing, but that flag is cleared again until a
// destination passes both checks. Cancelling the chooser, or choosing an empty path, returns
// without any message.
void AppModel::imageDevice(const DiskInfo& disk)
{
    setLastImagingResult(std::nullopt);
    if (!passHelperGate(std::nullopt, HelperRetry::imageAgain))
        return;
    // The card is being prepared only once a place for its image was chosen and checked.
    setPreparingDevice(false);

    std::optional<std::filesystem::path> url;
    if (m_chooseImageLocation) {
        url = m_chooseImageLocation({QStringLiteral("Save disk image"),
            QStringLiteral("Choose where to save the .img \u2014 on a different drive than the card, with room for its "
                           "full size."),
            suggestedImageName(disk)});
    }
    if (!url || url->empty())
        return;
    if (std::optional<QString> refusal = sameDiskRefusal(disk, *url)) {
        showError(refusal);
        return;
    }
    if (std::optional<QString> refusal = spaceRefusal(disk.sizeBytes, freeSpace(*url))) {
        showError(refusal);
        return;
    }

    // From here, the open result arrives through openDevice(), which is gated on the scan ticket.
    // A newer scan or a reset therefore discards this imaging request.
    setPreparingDevice(true);
    openDevice(disk,
        [disk, url = *url](AppModel& model, OpenResult opened) {
            model.setPreparingDevice(false);
            auto reader = std::make_shared<DeviceByteReader>(opened, model.m_helper->connection());
            model.beginImaging(std::move(reader), disk, opened.handle, url, opened.blockSize);
        },
        [disk](AppModel& model, std::exception_ptr failure) {
            model.setPreparingDevice(false);
            model.showError(openFailureMessage(disk, failure));
        });
}

void AppModel::cancelImaging()
{
    // The run is dropped before its device is closed, so the copy thread stops issuing reads and
    // any progress it has already queued is ignored.
    dropImagingRun();
    closeOpenDevice();
    setImaging(std::nullopt);
    m_sleepBlocker->end(SleepBlocker::Run::imaging);
    setStage(Stage::source);
    refreshDevices();
}

// Derives the rate from bytes per elapsed unit. For example, 1e9 of 4e9 bytes after 10 gives a
// rate of 1e8 and returns 30. It returns 0 when nothing has elapsed, nothing has been read, or the
// copy is done.
double AppModel::imagingETA() const
{
    if (!m_imaging || m_imaging->elapsed <= 0)
        return 0;
    double rate = static_cast<double>(m_imaging->bytesImaged) / m_imaging->elapsed;
    if (rate <= 0 || m_imaging->bytesImaged >= m_imaging->totalBytes)
        return 0;
    return static_cast<double>(m_imaging->totalBytes - m_imaging->bytesImaged) / rate;
}

void AppModel::beginImaging(std::shared_ptr<ByteReader> reader, const DiskInfo& disk,
    std::optional<std::int64_t> handle, std::filesystem::path url, std::int64_t blockSize)
{
    // Any earlier run is cancelled and its generation is advanced before the new device is held
    // and the new progress is shown.
    dropImagingRun();
    holdDevice(handle);
    setReaders(nullptr);
    setSource(ScanSource(disk));
    setImaging(ImagingProgress {0, reader->size(), 0, 0});
    showError(std::nullopt);
    setStage(Stage::imaging);
    m_sleepBlocker->begin(SleepBlocker::Run::imaging, kImagingActivity);

    // The ticket is taken after this increment. Progress or results still queued from an older run
    // carry a lower value and are dropped.
    ++m_imagingGeneration;
    auto run = std::make_shared<ImagingRun>();
    m_imagingTask = run;
    const Ticket ticket {&AppModel::m_imagingGeneration, m_imagingGeneration};
    // Left to finish on its own: a cancel only raises the flag, which the copy tests before every read.
    // The helper stays alive with the worker, since a device reader reads through its connection.
    std::thread([run, reader = std::move(reader), url = std::move(url), blockSize, helper = m_helper,
                    lifeline = m_lifeline, ticket] {
        // Each progress report becomes its own queued hop. Reports from a superseded run are
        // discarded on the model's thread.
        auto onProgress = [&](const ImagingProgress& progress) {
            hopIfCurrent(lifeline, ticket, [progress](AppModel& model) { model.setImaging(progress); });
        };
        auto isCancelled = [&] { return run->cancelled.load(); };
        std::string message;
        try {
            ImagingResult result = DeviceImager::image(*reader, url, blockSize, onProgress, isCancelled);
            hopIfCurrent(
                lifeline, ticket, [result = std::move(result)](AppModel& model) { model.finishImaging(result); });
            return;
        } catch (const ImagingError& error) {
            // The cancel already put the model back on the source screen.
            if (error.kind() == ImagingError::Kind::cancelled)
                return;
            message = error.errorDescription();
        } catch (const std::exception& error) {
            message = error.what();
        }
        hopIfCurrent(lifeline, ticket,
            [message = QString::fromStdString(message)](AppModel& model) { model.failImaging(message); });
    }).detach();
}

// A result that arrives here already matched the current imaging generation. If the image cannot
// be opened, the sleep blocker is released and the user goes back to the source screen.
void AppModel::finishImaging(const ImagingResult& result)
{
    m_imagingTask.reset();
    closeOpenDevice();
    setImaging(std::nullopt);

    std::shared_ptr<ByteReader> imageReader;
    try {
        imageReader = std::make_shared<FileByteReader>(result.url.string());
    } catch (const std::exception& error) {
        m_sleepBlocker->end(SleepBlocker::Run::imaging);
        showError(QStringLiteral("Imaged the card, but couldn't open \u201C")
            + QString::fromStdString(result.url.filename().string()) + QStringLiteral("\u201D to scan: ")
            + QString::fromStdString(error.what()));
        setStage(Stage::source);
        refreshDevices();
        return;
    }

    setLastImagingResult(result);
    std::int64_t size = imageReader->size();
    // beginScan() runs before the imaging run ends, so the sleep blocker never has zero runs in
    // between.
    beginScan(std::move(imageReader), DiskImageSource {QUuid::createUuid(), result.url, size}, std::nullopt);
    // The scan has counted itself in, so the computer stays awake without a gap until the scan ends.
    m_sleepBlocker->end(SleepBlocker::Run::imaging);
}

void AppModel::failImaging(const QString& message)
{
    m_imagingTask.reset();
    closeOpenDevice();
    setImaging(std::nullopt);
    m_sleepBlocker->end(SleepBlocker::Run::imaging);
    showError(QStringLiteral("Imaging failed: ") + message);
    setStage(Stage::source);
    refreshDevices();
}

// Raising the flag stops the copy thread, and bumping the generation drops whatever it has already
// posted. Without an active run, nothing changes.
void AppModel::dropImagingRun()
{
    if (!m_imagingTask)
        return;
    m_imagingTask->cancelled = true;
    m_imagingTask.reset();
    ++m_imagingGeneration;
}

void AppModel::setImaging(std::optional<ImagingProgress> imaging)
{
    m_imaging = std::move(imaging);
    emit imagingChanged();
}

// Uses the injected BlockDevices when one is given. The disks under the destination's parent
// directory are checked, plus, when the resolved destination is itself a block device, the whole
// disks beneath it by major and minor number. It refuses only when the card's bsdName is among
// them.
std::optional<QString> AppModel::sameDiskRefusal(const DiskInfo& disk, const std::filesystem::path& destination) const
{
    BlockDevices machine;
    const BlockDevices& devices = m_blockDevices ? *m_blockDevices : machine;
    std::filesystem::path resolved = writtenPath(destination);
    std::vector<std::string> disks = RecoveryGuard::wholeDiskIDs(resolved.parent_path().string(), devices);
    // A device node as the destination would be written straight onto that device.
    struct stat status {};
    if (::stat(resolved.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
        std::vector<std::string> beneath = devices.wholeDisksOf({::major(status.st_rdev), ::minor(status.st_rdev)});
        disks.insert(disks.end(), beneath.begin(), beneath.end());
    }
    if (std::find(disks.begin(), disks.end(), disk.bsdName) == disks.end())
        return std::nullopt;
    return QStringLiteral("Choose a place on a different drive. Saving the image to the card you\u2019re imaging "
                          "would overwrite the files you\u2019re trying to get back.");
}

// Uses mediaName, then deviceModel, then "card". For example, "SD/Card: 1 " becomes "SD-Card- 1 ",
// is trimmed to "SD-Card- 1", and returns "SD-Card- 1.img". A name that ends up blank becomes
// "card.img".
QString AppModel::suggestedImageName(const DiskInfo& disk)
{
    QString name = QString::fromStdString(disk.mediaName.value_or(disk.deviceModel.value_or("card")));
    name.replace(QLatin1Char('/'), QLatin1Char('-'))
        .replace(QLatin1Char('\\'), QLatin1Char('-'))
        .replace(QLatin1Char(':'), QLatin1Char('-'));
    // Only blanks and tabs are trimmed; QString::trimmed would take line breaks too.
    qsizetype first = 0;
    qsizetype last = name.size();
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && isBlank(name[first]))
        ++first;
    while (last > first && isBlank(name[last - 1]))
        --last;
    name = name.mid(first, last - first);
    if (name.isEmpty())
        name = QStringLiteral("card");
    return name + QStringLiteral(".img");
}

std::optional<std::int64_t> AppModel::freeSpace(const std::filesystem::path& destination)
{
    // Queries the free space of the destination's directory, because the image file itself does
    // not exist yet.
    return RecoveryGuard::freeBytes(destination.parent_path().string());
}

// When free space is unknown, nothing is refused. When free space exactly equals the card's size,
// the copy is allowed.
std::optional<QString> AppModel::spaceRefusal(std::int64_t diskSize, std::optional<std::int64_t> free)
{
    if (!free || *free >= diskSize)
        return std::nullopt;
    return QStringLiteral("Not enough space there \u2014 the image needs ") + Fmt::bytes(diskSize)
        + QStringLiteral(", but only ") + Fmt::bytes(*free) + QStringLiteral(" is free.");
}

}
