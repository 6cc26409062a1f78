#pragma once

#include "AppModel/LoadRequest.hpp"
#include "AppModel/PreviewContent.hpp"
#include "AppModel/RecoveryTypes.hpp"
#include "CarveKit/ByteReader.hpp"
#include "CarveKit/ScanConfig.hpp"
#include "Device/DriveDescription.hpp"
#include "Device/HelperClient.hpp"
#include "HelperProtocol/DiskInfo.hpp"
#include "Model/CarvedItem.hpp"
#include "Model/DeviceImager.hpp"
#include "Model/PauseGate.hpp"
#include "Model/ResultsQuery.hpp"
#include "Model/SavedScan.hpp"
#include "Model/ScanSource.hpp"
#include "Model/ScanTally.hpp"
#include "Model/Thumbnailer.hpp"
#include "ThumbnailKit/NameRegistry.hpp"
#include "ThumbnailKit/StripFeeder.hpp"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class BlockDevices;
class ByteReader;
class HelperClient;
class RecoveryRun;
class ScanDatabase;
class Settings;
class SleepBlocker;
class SleepInhibitor;
class SerialQueue;
class QuickLookPresenter;

/// The application's one controller: everything the screens show, and the actions they call. Lives on the
/// GUI thread; every published value has a getter and a change signal, sent after each assignment.
class AppModel final : public QObject {
    Q_OBJECT

public:
    /// The screen the main window shows.
    enum class Stage { source, scanning, imaging, results, done };
    Q_ENUM(Stage)

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    /// What the model talks to; anything left empty takes the production default.
    struct Dependencies {
        std::shared_ptr<Settings> settings;
        std::shared_ptr<SleepInhibitor> sleepInhibitor;
        SteadyClock clock;
        /// The scan database's file; without one the process's shared database is used.
        std::optional<std::filesystem::path> databasePath;

        // ---- Drive list and helper gate ----
        /// The disk helper's client; without one, the installed helper over the system's service manager.
        std::shared_ptr<HelperClient> helper;
        /// The whole external disks, in order, and their descriptions by BSD name.
        struct DriveListing {
            std::vector<DiskInfo> disks;
            std::map<std::string, DriveDescription> descriptions;
        };
        /// Called off the GUI thread; without one, this machine's disks.
        std::function<DriveListing()> driveSource;

        // ---- Opening sources ----
        /// What the disk-image chooser shows; files of any other type may be chosen too.
        struct DiskImageRequest {
            QString title;
            QString message;
            std::vector<std::string> extensions;
        };
        using DiskImageChooser = std::function<std::optional<std::filesystem::path>(const DiskImageRequest&)>;
        /// Asks the user for a disk image; nothing when cancelled. Without one, nothing is ever chosen.
        DiskImageChooser chooseDiskImage;

        // ---- Scan run ----
        /// The longest wait for one strip thumbnail; without one, the thumbnail client's own limit. Only tests
        /// on loaded machines give the service longer.
        std::optional<std::chrono::milliseconds> stripAnswerTimeout;

        // ---- Selection, reset and rescan ----

        // ---- Tiles, previews and Quick Look copies ----
        /// Shows Quick Look copies; without one, the application's shared presenter.
        std::shared_ptr<QuickLookPresenter> quickLookPresenter;

        // ---- Imaging ----
        /// What the save panel for a disk image shows.
        struct ImageSavePanel {
            QString title;
            QString message;
            QString proposedName;
        };
        using ImageLocationChooser = std::function<std::optional<std::filesystem::path>(const ImageSavePanel&)>;
        /// Asks where to save a disk image; nothing when the user cancels. Without one, imaging never starts.
        ImageLocationChooser chooseImageLocation;
        /// The block devices an image destination is checked against; without them, this machine's.
        std::shared_ptr<const BlockDevices> blockDevices;

        // ---- Recovery ----
        /// What the folder chooser for the recovery base shows: folders only, new folders allowed.
        struct FolderPanel {
            QString title;
            QString message;
            QString prompt;
            std::filesystem::path startAt;
        };
        using FolderChooser = std::function<std::optional<std::filesystem::path>(const FolderPanel&)>;
        /// Asks for a folder; nothing when the user cancels. Without one, chooseRecoveryBase() changes nothing.
        FolderChooser chooseFolder;
    };

    /// Reads the settings and prepares its helpers; opens no database or connection and starts nothing.
    explicit AppModel(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~AppModel() override;

    // Published values.
    Stage stage() const { return m_stage; }
    const std::optional<ScanSource>& source() const { return m_source; }
    const std::optional<ScanProgress>& progress() const { return m_progress; }
    double elapsed() const { return m_elapsed; }
    /// Finds in scan order. Appends and single-find changes come as their own signals.
    const std::vector<CarvedItem>& items() const { return m_items; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<RecoveryBlock>& recoveryBlock() const { return m_recoveryBlock; }
    RecoveryLayout recoveryLayout() const { return m_recoveryLayout; }
    const ResultsFilters& filters() const { return m_filters; }
    const QSet<QUuid>& selection() const { return m_selection; }
    const std::vector<DiskInfo>& devices() const { return m_devices; }
    /// Keyed by BSD name.
    const std::map<std::string, DriveDescription>& driveDescriptions() const { return m_driveDescriptions; }
    const std::optional<std::string>& selectedDiskID() const { return m_selectedDiskID; }
    bool makeImageFirst() const { return m_makeImageFirst; }
    bool isPreparingDevice() const { return m_isPreparingDevice; }
    const HelperClient::HelperState& helperState() const { return m_helperState; }
    /// Keyed by identity key.
    const std::map<std::string, SavedScanMeta>& savedScans() const { return m_savedScans; }
    const std::optional<Date>& restoredAt() const { return m_restoredAt; }
    bool isScanRunning() const { return m_isScanRunning; }
    bool isPaused() const { return m_isPaused; }
    bool scanCompleted() const { return m_scanCompleted; }
    const ScanTally& tally() const { return m_tally; }
    bool isStripActive() const { return m_isStripActive; }
    bool showJustFound() const { return m_showJustFound; }
    const std::optional<QUuid>& previewItemID() const { return m_previewItemID; }
    const std::filesystem::path& recoveryBase() const { return m_recoveryBase; }
    const std::optional<RecoveryProgress>& recoveryProgress() const { return m_recoveryProgress; }
    const std::optional<RecoveryOutcome>& recoveryOutcome() const { return m_recoveryOutcome; }

    /// The readers of the open source: tiles and previews read the preview reader, else the reader.
    const std::shared_ptr<ByteReader>& reader() const { return m_reader; }
    const std::shared_ptr<ByteReader>& previewReader() const { return m_previewReader; }
    bool hasOpenDeviceHandle() const { return m_openDeviceHandle.has_value(); }
    /// The application's side of the disk helper.
    HelperClient& helper() const { return *m_helper; }
    /// The same, for work that may outlive the model.
    const std::shared_ptr<HelperClient>& sharedHelper() const { return m_helper; }
    /// The user's settings; screens keep their own preferences (the results view mode) in the same store.
    Settings& settings() const { return *m_settings; }

    /// Returns once every write queued to the scan database so far has been made; the application calls it
    /// when it quits, so that the last finds and marks of a scan are not lost.
    void flushScanDatabase();

    // The modal panels, replaceable after construction: the application installs its file dialogs here,
    // tests their stand-ins. An empty chooser behaves as a cancelled panel.
    /// Replaces the open panel that openDiskImage() shows.
    void setDiskImageChooser(Dependencies::DiskImageChooser chooser);
    /// Replaces the save panel that imageDevice() shows.
    void setImageLocationChooser(Dependencies::ImageLocationChooser chooser);
    /// Replaces the folder panel that chooseRecoveryBase() shows.
    void setFolderChooser(Dependencies::FolderChooser chooser);

    // What the screens assign. The three settings are stored on every assignment.
    void setStage(Stage stage);
    void setSelectedDiskID(std::optional<std::string> bsdName);
    void setMakeImageFirst(bool makeImageFirst);
    void setFilters(ResultsFilters filters);
    void setSelection(QSet<QUuid> selection);
    void setPreviewItemID(std::optional<QUuid> id);
    void setRecoveryBlock(std::optional<RecoveryBlock> block);
    void setRecoveryOutcome(std::optional<RecoveryOutcome> outcome);
    void setRecoveryLayout(RecoveryLayout layout);
    void setShowJustFound(bool show);
    void setRecoveryBase(std::filesystem::path folder);

    // ---- Drive list and helper gate ----
    /// Updates the helper state and saved scans now and the drive list when its enumeration ends.
    void refreshDevices();
    /// Reloads the saved scans; of two under one key the newest counts.
    void refreshSavedScans();
    /// Publishes what changed, then keeps the selected drive while it is listed or picks another.
    void setDevices(std::vector<DiskInfo> disks, std::map<std::string, DriveDescription> descriptions);
    /// The listed disk named by selectedDiskID; nothing when none is.
    std::optional<DiskInfo> selectedDisk() const;

    // ---- Opening sources ----
    /// Asks for a disk image and scans it; nothing happens when the user cancels.
    void openDiskImage();
    /// Opens the disk through the helper and scans it; a refusal or failure ends in errorMessage.
    void startDeviceScan(const DiskInfo& disk);
    /// Shows the disk's saved scan when the card is unchanged, else scans it anew.
    void resumeDeviceScan(const DiskInfo& disk);

    // ---- Scan run ----
    /// Published: the newest finds of the running scan as strip tiles, newest first.
    const std::vector<JustFoundTile>& justFound() const { return m_justFound; }
    /// Published: the imaging run whose image is being scanned; its bad sectors seed the read errors.
    const std::optional<ImagingResult>& lastImagingResult() const { return m_lastImagingResult; }
    /// Bytes per second over the unpaused time; 0 before the first progress.
    double speed() const;
    /// Seconds left at the current speed; 0 when unknown or done.
    double eta() const;

    /// Opens a disk image (or any file, scanned as raw bytes) and scans it. A file that cannot be opened only
    /// sets the error message: the current source and its finds stay.
    void startScan(const std::filesystem::path& url);
    void togglePause();
    /// Ends the running scan early and shows what it found; nothing when no scan runs.
    void stopScanKeepingResults();
    /// Ends the running scan, drops its later results and goes back to the source screen.
    void cancelScan();

    // ---- Selection, reset and rescan ----
    /// Picks a find for recovery, or unpicks it.
    void toggle(const QUuid& id);
    /// The picked finds in the order of items().
    std::vector<CarvedItem> selectedItems() const;
    /// Stops the scan or imaging run, closes the device, drops everything of the current source and goes
    /// back to the source screen.
    void reset();
    /// Scans the current source again from the start; nothing without a source.
    void rescanCurrentSource();

    // ---- Tiles, previews and Quick Look copies ----
    using TileDone = std::function<void(std::optional<QImage>)>;
    using BytesDone = std::function<void(std::optional<Bytes>)>;
    /// Most pixels on the longer edge of a tile thumbnail.
    static constexpr double kTilePixels = 264;
    /// Thumbnails kept in memory.
    static constexpr int kThumbnailCacheLimit = 800;
    /// Decoded previews kept in memory.
    static constexpr std::size_t kPreviewCacheLimit = 8;
    /// previewBytes() reads in pieces of at most this, well below what one helper request may carry.
    static constexpr std::int64_t kPreviewReadPiece = 16'777'216;

    /// Reads the find on the tile queue and calls `done` on the GUI thread with its thumbnail (also kept in
    /// the thumbnail cache), or nothing without a reader or when nothing decodes. The first load of a find
    /// not yet enriched also completes its record. `done` is dropped when the model goes first. A find whose
    /// decode once ran past its deadline gives nothing at once from then on.
    void loadTile(const CarvedItem& item, TileDone done);
    /// As above, but `done` runs only while `context` lives and the returned request is not cancelled; a
    /// request cancelled before its turn on the tile queue reads nothing. Without a reader `done` runs at once.
    LoadRequest loadTile(const CarvedItem& item, QObject* context, TileDone done);
    /// A thumbnail an earlier loadTile() kept; nothing when it was never loaded or was pushed out.
    std::optional<QImage> cachedThumbnail(const QUuid& id) const;
    /// Copies the find into the Quick Look folder under its display name and shows the copy there; does
    /// nothing without a reader or such a find, and shows nothing when the copy fails.
    void quickLook(const QUuid& id);
    /// Decoded previews by key; the preview screen keys them by the find's identifier.
    const std::map<QString, PreviewContent>& previewCache() const { return m_previewCache; }
    /// A lookup leaves the order of the kept previews alone.
    std::optional<PreviewContent> cachedPreview(const QString& key) const;
    /// Stores the preview as the newest and drops the oldest beyond kPreviewCacheLimit.
    void cachePreview(PreviewContent content, const QString& key);
    /// Calls `done` on the GUI thread with up to `cap` bytes from the find's start, read in pieces of
    /// kPreviewReadPiece (what was read before a failing piece is kept); nothing without a reader, when
    /// there is nothing to read, or when the first read fails.
    void previewBytes(const CarvedItem& item, std::int64_t cap, BytesDone done);
    /// As above, but `done` runs only while `context` lives and the request is not cancelled; a request
    /// cancelled before its turn reads nothing.
    LoadRequest previewBytes(const CarvedItem& item, std::int64_t cap, QObject* context, BytesDone done);

    // ---- Imaging ----
    /// The progress of the running copy; nothing while no imaging runs.
    const std::optional<ImagingProgress>& imaging() const { return m_imaging; }
    /// Asks where to save a raw image of `disk`, checks the place, opens the card through the helper and copies
    /// it there; the finished image is then scanned instead of the card. Failures end in errorMessage.
    void imageDevice(const DiskInfo& disk);
    /// Stops the running copy and returns to the source screen; the partial image stays where it is.
    void cancelImaging();
    /// Seconds left of the running copy at its rate so far; 0 whenever that cannot be told.
    double imagingETA() const;

    // ---- Recovery ----
    /// The selected finds in item order, or every find the filters show when nothing is selected.
    std::vector<CarvedItem> recoveryTargets() const;
    /// The recovery base plus one folder named after the source. Nothing is created.
    std::filesystem::path recoveryDestination() const;
    /// Free bytes at the destination's volume; nothing when it cannot be read.
    std::optional<std::int64_t> recoveryFreeBytes() const;
    /// Whether `bytes` may be written into the destination: never onto the source's disk, never past its room.
    RecoveryGuard::Decision recoveryDecision(std::int64_t bytes) const;
    /// Refuses (recoveryBlock) or starts copying `items` in this order; the result comes in recoveryOutcome.
    /// Does nothing without a reader, without finds or while a recovery runs.
    void recover(std::vector<CarvedItem> items);
    /// Stops the running recovery before its next find; it still writes its reports and ends at done.
    void cancelRecovery();
    /// True while a recovery run copies (from its start until its outcome is published).
    bool isRecovering() const { return m_recoveryRun != nullptr; }
    /// Shows the folder panel "Choose where to save" at recoveryBase; a chosen folder becomes recoveryBase.
    void chooseRecoveryBase();
    /// Replace the measured free space and whole disk of the destination in recoveryDecision().
    void setFreeBytesOverride(std::optional<std::int64_t> bytes) { m_freeBytesOverride = bytes; }
    void setDestDiskOverride(std::optional<std::string> bsdName) { m_destDiskOverride = std::move(bsdName); }

signals:
    void stageChanged();
    void sourceChanged();
    void progressChanged();
    void elapsedChanged();
    /// The whole list was replaced.
    void itemsChanged();
    /// `count` finds were added at `first`, the end of the list before.
    void itemsAppended(qsizetype first, qsizetype count);
    /// The find at `index` changed in place.
    void itemChanged(qsizetype index);
    /// Finds from `first` to `last` (both included) may have changed in place; one signal for a whole batch,
    /// such as duplicate marking.
    void itemRangeChanged(qsizetype first, qsizetype last);
    void errorMessageChanged();
    void recoveryBlockChanged();
    void recoveryLayoutChanged();
    void filtersChanged();
    void selectionChanged();
    void devicesChanged();
    void selectedDiskIDChanged();
    void makeImageFirstChanged();
    void isPreparingDeviceChanged();
    void savedScansChanged();
    void restoredAtChanged();
    void isScanRunningChanged();
    void isPausedChanged();
    void scanCompletedChanged();
    void tallyChanged();
    void isStripActiveChanged();
    void showJustFoundChanged();
    void previewItemIDChanged();
    void recoveryBaseChanged();
    void recoveryProgressChanged();
    void recoveryOutcomeChanged();

    // ---- Drive list and helper gate ----
    void helperStateChanged();
    void driveDescriptionsChanged();

    // ---- Opening sources ----

    // ---- Scan run ----
    void justFoundChanged();
    void lastImagingResultChanged();

    // ---- Selection, reset and rescan ----

    // ---- Tiles, previews and Quick Look copies ----
    void previewCacheChanged();

    // ---- Imaging ----
    void imagingChanged();

    // ---- Recovery ----

private:
    friend class AppModelTestAccess;
    struct Lifeline;

    // Assignments made by the model's own actions.
    void setSource(std::optional<ScanSource> source);
    void replaceItems(std::vector<CarvedItem> items);
    void appendItems(std::vector<CarvedItem> items);
    void setReaders(std::shared_ptr<ByteReader> reader);
    /// Sends the helper's close for the held device handle, reply ignored, and forgets it.
    void closeOpenDevice();
    /// Sends the closes that waited for a recovery to end.
    void closeDeferredDevices();
    /// Closes the handle held so far, then holds `handle`.
    void holdDevice(std::optional<std::int64_t> handle);

    /// Marks copies among the finds in the background; the result comes back by identifier. False when
    /// nothing was started (no reader, or fewer than two finds).
    bool dedupe();
    void applyDedupe(const QSet<QUuid>& duplicates, const QHash<QUuid, std::string>& hashes);
    /// Writes changed finds back to the current source's saved scan.
    void persist(const std::vector<CarvedItem>& items);
    ScanDatabase& database();

    /// Runs `work` on the GUI thread later, unless the model is gone by then. Safe from any thread.
    static void hop(const std::shared_ptr<Lifeline>& lifeline, std::function<void(AppModel&)> work);
    /// True once the model has gone; queued work then has nobody to do it for.
    static bool isGone(const std::shared_ptr<Lifeline>& lifeline);

    /// What a worker's late result is checked against: a counter of the model and its value when the work
    /// started. A reset, a cancel or a newer run moves the counter on.
    struct Ticket {
        std::int64_t AppModel::*counter;
        std::int64_t value;
    };
    /// The ticket of work that belongs to the current scan or source.
    Ticket scanTicket() const { return {&AppModel::m_scanGeneration, m_scanGeneration}; }
    /// The one gate for every late worker result: `work` runs on the GUI thread while the model lives and the
    /// ticket is still current; otherwise `dropped` runs instead, to let go of what the result holds (a
    /// device handle). Safe from any thread.
    static void hopIfCurrent(const std::shared_ptr<Lifeline>& lifeline, Ticket ticket,
        std::function<void(AppModel&)> work, std::function<void(AppModel&)> dropped = {});
    /// Moves the scan generation on, so that late results of what ran or opened so far are dropped; nothing
    /// is being prepared any more.
    void startNewGeneration();

    // ---- Drive list and helper gate ----
    /// This machine's whole external disks, described; never throws.
    static Dependencies::DriveListing systemDrives();
    /// Saved scans by identity key, from a list ordered newest first: the first of a key wins.
    static std::map<std::string, SavedScanMeta> latestByKey(std::vector<SavedScanMeta> newestFirst);
    void setHelperState(HelperClient::HelperState state);
    void startEnumeration();
    void finishEnumeration(Dependencies::DriveListing listing);

    // ---- Opening sources ----
    /// What the user does again once the helper is enabled.
    enum class HelperRetry { chooseCard, imageAgain };
    /// Clears errorMessage (putting `notice` there instead) and registers the helper. True when it is
    /// enabled, with isPreparingDevice raised; false with helperOffMessage set (the approval prompt opened
    /// when the helper awaits it).
    bool passHelperGate(std::optional<QString> notice = std::nullopt, HelperRetry retry = HelperRetry::chooseCard);
    /// What a helper that is not enabled asks of the user: approval, or installing it when its units are missing.
    static QString helperOffMessage(HelperClient::HelperState::Kind state, HelperRetry retry);
    /// Unmounts and opens the disk on a worker, restarting the helper once when the connection failed.
    /// Exactly one callback runs, on the GUI thread, unless the model is gone; neither lowers
    /// isPreparingDevice. The handle is the caller's to hold or close.
    void openDevice(const DiskInfo& disk, std::function<void(AppModel&, OpenResult)> onOpened,
        std::function<void(AppModel&, std::exception_ptr)> onFailed);
    /// "Couldn't open <disk>: <what went wrong>".
    static QString openFailureMessage(const DiskInfo& disk, const std::exception_ptr& failure);
    /// Shows a saved scan as results without scanning; `deviceHandle` becomes the held handle.
    void restoreScan(SavedScan saved, ScanSource source, std::shared_ptr<ByteReader> reader,
        std::optional<std::int64_t> deviceHandle);
    void setPreparingDevice(bool preparing);
    void showError(std::optional<QString> message);
    /// The gate passed: opens the disk and begins its scan. `replacing` names the saved scan that the new
    /// scan supersedes; it is deleted only once the scan begins.
    void openAndScan(const DiskInfo& disk, std::optional<std::string> replacing);
    void compareFingerprint(const DiskInfo& disk, SavedScan saved, OpenResult opened);
    /// The database for work off the GUI thread, kept alive while that work runs.
    std::shared_ptr<ScanDatabase> sharedDatabase();

    // ---- Scan run ----
    struct ScanTask;
    struct ScanRun;

    /// Scans `reader` on a worker thread; a scan still running is cancelled first and the new one waits
    /// for it to end, so two scans never read or store side by side.
    void beginScan(std::shared_ptr<ByteReader> reader, ScanSource source, std::optional<std::int64_t> deviceHandle);
    void setLastImagingResult(std::optional<ImagingResult> result);
    // The scan worker's results, each reaching the model only while its scan is the current one.
    void receiveScanned(std::vector<SavedItem> batch, ScanTally tally);
    void receiveProgress(ScanProgress progress, double elapsed);
    void receiveStripTile(std::optional<JustFoundTile> tile);
    void scanEnded(bool completed, double elapsed);
    void failScan(const QString& message);
    /// Stops the worker of the running scan without waiting for it.
    void cancelScanTask();
    /// Blocks until the last scan worker started has ended (tests place their checks after it).
    void waitUntilScanWorkerEnds();

    // ---- Selection, reset and rescan ----

    // ---- Tiles, previews and Quick Look copies ----
    SerialQueue& tileQueue();
    /// The preview reader, else the reader; null when no source is open.
    std::shared_ptr<ByteReader> tileReader() const;
    /// Updates the find once with what its first tile load learned, and saves it.
    void applyTileEnrichment(const QUuid& id, const TileEnrichment& enrichment);
    /// Empties the preview cache, as a reset does.
    void clearPreviewCache();

    // ---- Imaging ----
    struct ImagingRun;
    /// Holds the card's handle and copies it into `url` on a worker; progress and the end hop back.
    void beginImaging(std::shared_ptr<ByteReader> reader, const DiskInfo& disk, std::optional<std::int64_t> handle,
        std::filesystem::path url, std::int64_t blockSize);
    void finishImaging(const ImagingResult& result);
    void failImaging(const QString& message);
    /// Stops the running copy without waiting for it; whatever it still sends back is dropped.
    void dropImagingRun();
    void setImaging(std::optional<ImagingProgress> imaging);
    /// Why the image may not be written at `destination`: it lies on the disk being imaged.
    std::optional<QString> sameDiskRefusal(const DiskInfo& disk, const std::filesystem::path& destination) const;
    static QString suggestedImageName(const DiskInfo& disk);
    /// The space free for the user in the folder that will hold `destination`; nothing when unknown.
    static std::optional<std::int64_t> freeSpace(const std::filesystem::path& destination);
    /// Why an image of `diskSize` bytes does not fit in `free`; an unknown free space fits.
    static std::optional<QString> spaceRefusal(std::int64_t diskSize, std::optional<std::int64_t> free);

    // ---- Recovery ----
    /// The current source's name as the user knows it; nothing without a source.
    std::optional<std::string> sourceDisplayName() const;
    /// Cancels the running recovery for a source that is going away; its end leaves stage and selection alone.
    void abandonRecovery();
    void finishRecovery(const std::shared_ptr<RecoveryRun>& run, RecoveryOutcome outcome);

    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<HelperClient> m_helper;
    SteadyClock m_clock;
    std::optional<std::filesystem::path> m_databasePath;
    std::optional<std::chrono::milliseconds> m_stripAnswerTimeout;
    std::shared_ptr<ScanDatabase> m_ownDatabase;
    std::shared_ptr<Lifeline> m_lifeline;

    Stage m_stage = Stage::source;
    std::optional<ScanSource> m_source;
    std::optional<ScanProgress> m_progress;
    double m_elapsed = 0;
    std::vector<CarvedItem> m_items;
    std::optional<QString> m_errorMessage;
    std::optional<RecoveryBlock> m_recoveryBlock;
    RecoveryLayout m_recoveryLayout = RecoveryLayout::byDate;
    ResultsFilters m_filters;
    QSet<QUuid> m_selection;
    std::vector<DiskInfo> m_devices;
    std::optional<std::string> m_selectedDiskID;
    bool m_makeImageFirst = false;
    bool m_isPreparingDevice = false;
    std::map<std::string, SavedScanMeta> m_savedScans;
    std::optional<Date> m_restoredAt;
    std::shared_ptr<ByteReader> m_reader;
    std::shared_ptr<ByteReader> m_previewReader;
    std::optional<std::int64_t> m_openDeviceHandle;
    std::unique_ptr<SleepBlocker> m_sleepBlocker;
    std::int64_t m_scanGeneration = 0;
    bool m_isScanRunning = false;
    bool m_isPaused = false;
    bool m_scanCompleted = false;
    ScanTally m_tally;
    bool m_isStripActive = false;
    bool m_showJustFound = true;
    std::optional<QUuid> m_previewItemID;
    std::filesystem::path m_recoveryBase;
    std::optional<RecoveryProgress> m_recoveryProgress;
    std::optional<RecoveryOutcome> m_recoveryOutcome;

    // ---- Drive list and helper gate ----
    std::function<Dependencies::DriveListing()> m_driveSource = &AppModel::systemDrives;
    HelperClient::HelperState m_helperState;
    std::map<std::string, DriveDescription> m_driveDescriptions;
    // One enumeration at a time, so that results arrive in the order their refreshes asked for them; a
    // refresh during one asks for another after it.
    bool m_isEnumerating = false;
    bool m_wantsEnumeration = false;

    // ---- Opening sources ----
    /// The helper process behind the held handle and the one just opened; a close goes only to it.
    Dependencies::DiskImageChooser m_chooseDiskImage;
    std::optional<pid_t> m_openDeviceIssuer;
    std::optional<std::pair<std::int64_t, std::optional<pid_t>>> m_justOpened;
    /// Handles let go while a recovery still copied from them; closed when it ends, so that leaving a source
    /// never pulls the reader out from under the find being copied.
    std::vector<std::pair<std::int64_t, std::optional<pid_t>>> m_closeAfterRecovery;

    // ---- Scan run ----
    /// The running scan's worker; kept after a stop until its end arrives, dropped by cancel and reset.
    std::shared_ptr<ScanTask> m_scanTask;
    /// The last worker started, until it ends: the next scan waits for it.
    std::shared_ptr<ScanTask> m_latestScanTask;
    std::shared_ptr<PauseGate> m_pauseGate;
    bool m_keepResultsOnStop = false;
    /// Names of the finds held, for renames after the scan.
    NameRegistry m_names;
    std::vector<JustFoundTile> m_justFound;
    std::optional<ImagingResult> m_lastImagingResult;

    // ---- Selection, reset and rescan ----

    // ---- Tiles, previews and Quick Look copies ----
    /// Made on first use: a new model starts no thread.
    std::unique_ptr<SerialQueue> m_tileQueue;
    QCache<QUuid, QImage> m_thumbnailCache{kThumbnailCacheLimit};
    // Finds whose decode ran past its deadline: trying again would hold every tile behind it as long again.
    QSet<QUuid> m_decodeOverran;
    std::map<QString, PreviewContent> m_previewCache;
    /// The keys of m_previewCache, oldest stored first.
    std::vector<QString> m_previewOrder;
    std::shared_ptr<QuickLookPresenter> m_quickLookPresenter;

    // ---- Imaging ----
    std::optional<ImagingProgress> m_imaging;
    /// The running copy; set exactly while an imaging run is active.
    std::shared_ptr<ImagingRun> m_imagingTask;
    /// Numbers the imaging runs so that what a stopped run sends back is recognised and dropped; moved on
    /// when a run starts and when one is dropped.
    std::int64_t m_imagingGeneration = 0;
    Dependencies::ImageLocationChooser m_chooseImageLocation;
    std::shared_ptr<const BlockDevices> m_blockDevices;

    // ---- Recovery ----
    std::shared_ptr<RecoveryRun> m_recoveryRun;
    /// The running recovery's source was dropped: its end must not move the screens.
    bool m_recoveryAbandoned = false;
    std::optional<std::int64_t> m_freeBytesOverride;
    std::optional<std::string> m_destDiskOverride;
    Dependencies::FolderChooser m_chooseFolder;
};

}
