/*
 * Holds the application's state for the GUI and lets detached worker threads hand results back to
 * it. Every construction dependency can be injected; any left empty falls back to an installed
 * default. Workers never hold the model itself. They hold a shared Lifeline, and they post their
 * results through hop() or hopIfCurrent(). A generation ticket drops any result that arrives after
 * the user has moved on. Property setters store the new value and then emit their signal. The file
 * also tracks which device handle is held, and which issuer it belongs to, so the handle can be
 * closed later.
 */
#include "AppModel/AppModel.hpp"

#include "AppModel/DuplicateDetection.hpp"
#include "AppModel/RecoveryRun.hpp"
#include "CarveKit/ByteReader.hpp"
#include "Device/HelperClient.hpp"
#include "ServiceManager/SystemdServiceManager.hpp"
#include "Model/ScanDatabase.hpp"
#include "Model/ScanStore.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/SleepInhibitor.hpp"
#include "System/SleepBlocker.hpp"
#include "ThumbnailService/DecodeWorkers.hpp"

#include <QMetaObject>

#include <mutex>
#include <thread>

namespace tarnwick {

/// What a worker holds instead of the model: cleared under its lock when the model goes, so that a hop is
/// either posted to a live model (Qt drops it if the model dies first) or not posted at all.
namespace {

// Builds the default helper client: a systemd service manager on system-bus units plus a
// connection to TARNWICK_HELPER_SOCKET. It is used only when Dependencies brings no helper.
std::shared_ptr<HelperClient> installedHelper()
{
    auto service = std::make_shared<SystemdServiceManager>(makeSystemBusUnits());
    // Nothing connects until the first request; the installed application talks only to a root helper.
    auto connection = std::make_shared<HelperConnection>(TARNWICK_HELPER_SOCKET, true, HelperConnection::Timeouts{});
    return std::make_shared<HelperClient>(std::move(service), std::move(connection));
}

}

// The model and every worker share this through a shared_ptr, so it outlives the model. The
// constructor sets the pointer and the destructor clears it under the mutex, which is what hop()
// and isGone() check.
struct AppModel::Lifeline {
    std::mutex mutex;
    AppModel* model = nullptr;
};

namespace {

// Stores the value and then emits through a pointer to a signal member. The signal fires even when
// the new value equals the old one.
template <typename T, typename Signal>
void assign(AppModel& model, T& field, T value, Signal signal)
{
    field = std::move(value);
    emit(model.*signal)();
}

}

// The initializer list reads m_settings to seed the layout, showJustFound and the recovery base.
// m_settings must therefore be declared before those members, since members initialize in
// declaration order. A stored layout string that does not parse falls back to byDate.
AppModel::AppModel(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_settings(dependencies.settings ? std::move(dependencies.settings) : std::make_shared<Settings>())
    , m_helper(dependencies.helper ? std::move(dependencies.helper) : installedHelper())
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : &std::chrono::steady_clock::now)
    , m_databasePath(std::move(dependencies.databasePath))
    , m_stripAnswerTimeout(dependencies.stripAnswerTimeout)
    , m_lifeline(std::make_shared<Lifeline>())
    , m_recoveryLayout(fromRawValue<RecoveryLayout>(m_settings->recoveryLayout().toStdString())
                           .value_or(RecoveryLayout::byDate))
    , m_sleepBlocker(std::make_unique<SleepBlocker>(
          dependencies.sleepInhibitor ? std::move(dependencies.sleepInhibitor) : makeLogindSleepInhibitor()))
    , m_showJustFound(m_settings->showJustFound())
    , m_recoveryBase(m_settings->recoveryBase().toStdString())
{
    // The model decodes nothing but a card's bytes, so none of it runs in our own process.
    DecodeWorkers::takeImageDecodes();
    // From here on, hop() posts work to this object. Before this point the pointer is null and any
    // posting is dropped.
    m_lifeline->model = this;
    m_quickLookPresenter = std::move(dependencies.quickLookPresenter);
    // If no drive source is injected, m_driveSource keeps whatever value the class gives it.
    if (dependencies.driveSource)
        m_driveSource = std::move(dependencies.driveSource);
    m_chooseDiskImage = std::move(dependencies.chooseDiskImage);
    m_chooseImageLocation = std::move(dependencies.chooseImageLocation);
    m_chooseFolder = std::move(dependencies.chooseFolder);
    m_blockDevices = std::move(dependencies.blockDevices);
}

// The scan task is cancelled first, and then the lifeline is cleared. After the unlock, no worker
// can post again, because hop() reads the pointer under the same mutex.
AppModel::~AppModel()
{
    cancelScanTask();
    {
        std::lock_guard lock(m_lifeline->mutex);
        m_lifeline->model = nullptr;
    }
    // The tile queue is joined below: the decode it may be waiting on ends now, and what is still queued
    // sees the model gone and skips its work.
    DecodeWorkers::shared().interrupt();
}

// Lets a worker check, without posting, whether the model is gone, so it can skip its remaining
// work.
bool AppModel::isGone(const std::shared_ptr<Lifeline>& lifeline)
{
    std::lock_guard lock(lifeline->mutex);
    return lifeline->model == nullptr;
}

// The lock is held across invokeMethod so the destructor cannot clear the pointer between the null
// check and the post. The queued connection runs the work later on the model's thread.
void AppModel::hop(const std::shared_ptr<Lifeline>& lifeline, std::function<void(AppModel&)> work)
{
    std::lock_guard lock(lifeline->mutex);
    AppModel* model = lifeline->model;
    if (!model)
        return;
    QMetaObject::invokeMethod(model, [model, work = std::move(work)] { work(*model); }, Qt::QueuedConnection);
}

// A ticket pairs a pointer to a generation counter with the value that counter had when the work
// started. The comparison runs on the model's thread when the work executes, not when it is
// posted, so a bump in between still counts. For example, a ticket value of 3 with the counter now
// at 4 runs `dropped`, if one was given, instead of `work`.
void AppModel::hopIfCurrent(const std::shared_ptr<Lifeline>& lifeline, Ticket ticket,
    std::function<void(AppModel&)> work, std::function<void(AppModel&)> dropped)
{
    hop(lifeline, [ticket, work = std::move(work), dropped = std::move(dropped)](AppModel& model) {
        if (model.*ticket.counter == ticket.value) {
            work(model);
            return;
        }
        if (dropped)
            dropped(model);
    });
}

// Bumping the counter invalidates every outstanding ticket taken on m_scanGeneration.
void AppModel::startNewGeneration()
{
    ++m_scanGeneration;
    // Whatever was being opened belongs to the generation just left; its late answer is dropped.
    if (m_isPreparingDevice)
        setPreparingDevice(false);
}

void AppModel::setDiskImageChooser(Dependencies::DiskImageChooser chooser) { m_chooseDiskImage = std::move(chooser); }

void AppModel::setImageLocationChooser(Dependencies::ImageLocationChooser chooser)
{
    m_chooseImageLocation = std::move(chooser);
}

void AppModel::setFolderChooser(Dependencies::FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

void AppModel::setStage(Stage stage) { assign(*this, m_stage, stage, &AppModel::stageChanged); }

void AppModel::setSelectedDiskID(std::optional<std::string> bsdName)
{
    assign(*this, m_selectedDiskID, std::move(bsdName), &AppModel::selectedDiskIDChanged);
}

void AppModel::setMakeImageFirst(bool makeImageFirst)
{
    assign(*this, m_makeImageFirst, makeImageFirst, &AppModel::makeImageFirstChanged);
}

void AppModel::setFilters(ResultsFilters filters)
{
    assign(*this, m_filters, std::move(filters), &AppModel::filtersChanged);
}

void AppModel::setSelection(QSet<QUuid> selection)
{
    assign(*this, m_selection, std::move(selection), &AppModel::selectionChanged);
}

void AppModel::setPreviewItemID(std::optional<QUuid> id)
{
    assign(*this, m_previewItemID, std::move(id), &AppModel::previewItemIDChanged);
}

void AppModel::setRecoveryBlock(std::optional<RecoveryBlock> block)
{
    assign(*this, m_recoveryBlock, std::move(block), &AppModel::recoveryBlockChanged);
}

void AppModel::setRecoveryOutcome(std::optional<RecoveryOutcome> outcome)
{
    assign(*this, m_recoveryOutcome, std::move(outcome), &AppModel::recoveryOutcomeChanged);
}

// The setting is written before the field changes. The raw string stored here is what the
// constructor parses back on the next launch.
void AppModel::setRecoveryLayout(RecoveryLayout layout)
{
    m_settings->setRecoveryLayout(QString::fromUtf8(rawValue(layout)));
    assign(*this, m_recoveryLayout, layout, &AppModel::recoveryLayoutChanged);
}

void AppModel::setShowJustFound(bool show)
{
    m_settings->setShowJustFound(show);
    assign(*this, m_showJustFound, show, &AppModel::showJustFoundChanged);
}

void AppModel::setRecoveryBase(std::filesystem::path folder)
{
    m_settings->setRecoveryBase(QString::fromStdString(folder.string()));
    assign(*this, m_recoveryBase, std::move(folder), &AppModel::recoveryBaseChanged);
}

void AppModel::setSource(std::optional<ScanSource> source)
{
    assign(*this, m_source, std::move(source), &AppModel::sourceChanged);
}

void AppModel::replaceItems(std::vector<CarvedItem> items)
{
    assign(*this, m_items, std::move(items), &AppModel::itemsChanged);
}

// Emits itemsAppended rather than itemsChanged, so views can insert rows instead of rebuilding.
// For example, 10 existing items plus 3 new ones emit (10, 3). Empty input emits nothing.
void AppModel::appendItems(std::vector<CarvedItem> items)
{
    if (items.empty())
        return;
    auto first = static_cast<qsizetype>(m_items.size());
    auto count = static_cast<qsizetype>(items.size());
    m_items.insert(m_items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    emit itemsAppended(first, count);
}

// Both readers end up pointing at the same object; passing nullptr clears both.
void AppModel::setReaders(std::shared_ptr<ByteReader> reader)
{
    m_reader = reader;
    m_previewReader = std::move(reader);
}

// While a recovery run exists, the handle and its issuer are queued for closeDeferredDevices()
// instead of being closed now. Either way, the model forgets the handle.
void AppModel::closeOpenDevice()
{
    if (!m_openDeviceHandle)
        return;
    if (m_recoveryRun)
        m_closeAfterRecovery.emplace_back(*m_openDeviceHandle, m_openDeviceIssuer);
    else
        m_helper->connection().close(*m_openDeviceHandle, m_openDeviceIssuer);
    m_openDeviceHandle.reset();
    m_openDeviceIssuer.reset();
}

// Closes every deferred pair through the helper connection and then empties the list.
void AppModel::closeDeferredDevices()
{
    for (const auto& [handle, issuer] : m_closeAfterRecovery)
        m_helper->connection().close(handle, issuer);
    m_closeAfterRecovery.clear();
}

// Any previously held handle is released first. The issuer is recorded only when the handle
// matches m_justOpened, which openDevice() sets only around its success callback. Otherwise the
// issuer stays empty. Resetting m_justOpened keeps a later call from picking it up.
void AppModel::holdDevice(std::optional<std::int64_t> handle)
{
    closeOpenDevice();
    m_openDeviceHandle = handle;
    if (handle && m_justOpened && m_justOpened->first == *handle)
        m_openDeviceIssuer = m_justOpened->second;
    m_justOpened.reset();
}

// Without a database path, the process-wide store is used. With a path, a private database is
// created on first use and reused afterwards.
ScanDatabase& AppModel::database()
{
    if (!m_databasePath)
        return ScanStore::database();
    if (!m_ownDatabase)
        m_ownDatabase = std::make_shared<ScanDatabase>(m_databasePath, std::nullopt);
    return *m_ownDatabase;
}

void AppModel::flushScanDatabase() { database().flush(); }

// Prefers the preview reader and needs at least two items. The worker gets a copy of m_items, so
// later edits do not reach it, and its result is dropped if the scan generation moves on. The
// return value says only that detection started, not that it finished.
bool AppModel::dedupe()
{
    std::shared_ptr<ByteReader> reader = m_previewReader ? m_previewReader : m_reader;
    if (!reader || m_items.size() < 2)
        return false;
    // Left to finish on its own: nothing waits for it, and its result is matched by identifier.
    std::thread([items = m_items, reader = std::move(reader), lifeline = m_lifeline, ticket = scanTicket()] {
        std::optional<DuplicateDetection::Result> result = DuplicateDetection::detect(items, *reader);
        if (!result)
            return;
        hopIfCurrent(lifeline, ticket, [result = std::move(*result)](AppModel& model) {
            model.applyDedupe(result.duplicates, result.hashes);
        });
    }).detach();
    return true;
}

// Items are matched by id, so items added or reordered since the copy was taken are still found.
// `first` and `last` span the outermost changed indexes. For example, hashes for indexes 2, 5 and
// 7 emit itemRangeChanged(2, 7), which also covers the untouched rows 3, 4 and 6.
void AppModel::applyDedupe(const QSet<QUuid>& duplicates, const QHash<QUuid, std::string>& hashes)
{
    if (hashes.isEmpty())
        return;
    std::vector<CarvedItem> changed;
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t index = 0; index < m_items.size(); ++index) {
        CarvedItem& item = m_items[index];
        auto hash = hashes.constFind(item.id);
        if (hash == hashes.constEnd())
            continue;
        item.contentHash = *hash;
        // Marks only ever add: a later run never revives a find already taken for a copy.
        if (duplicates.contains(item.id))
            item.isDuplicate = true;
        changed.push_back(item);
        first = first.value_or(index);
        last = index;
    }
    // One signal for the batch: a view redrawing per find would stall on a large card.
    if (first)
        emit itemRangeChanged(static_cast<qsizetype>(*first), static_cast<qsizetype>(last));
    persist(changed);
}

// Nothing is written without a source. Rows are upserted under the source's identity key, so a
// rerun updates rows rather than duplicating them.
void AppModel::persist(const std::vector<CarvedItem>& items)
{
    if (!m_source || items.empty())
        return;
    std::vector<SavedItem> saved;
    saved.reserve(items.size());
    for (const CarvedItem& item : items)
        saved.push_back(toSavedItem(item));
    database().upsert(std::move(saved), identityKey(*m_source));
}

}
