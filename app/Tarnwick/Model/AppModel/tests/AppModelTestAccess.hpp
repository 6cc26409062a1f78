/*
 * Forwards tests into AppModel's private members and static helpers, one thin wrapper each, so a
 * test can set the source, items, readers or imaging state directly instead of running a scan or a
 * device open. Every wrapper passes its arguments through and returns what the model returns.
 * ensureApplication gives the whole test program a single QCoreApplication, which queued calls
 * need before any model is made.
 */
#pragma once

#include "AppModel/AppModel.hpp"
#include "Model/ScanDatabase.hpp"

#include <QCoreApplication>

namespace tarnwick {

/// Reaches the assignments that the model's own runs make, so tests can stage a scan's end state.
class AppModelTestAccess {
public:
    // Each wrapper below calls the model member of the same name with its arguments moved, adding
    // no checks of its own.
    static void setSource(AppModel& model, ScanSource source) { model.setSource(std::move(source)); }
    static void replaceItems(AppModel& model, std::vector<CarvedItem> items) { model.replaceItems(std::move(items)); }
    static void appendItems(AppModel& model, std::vector<CarvedItem> items) { model.appendItems(std::move(items)); }
    static void setReaders(AppModel& model, std::shared_ptr<ByteReader> reader) { model.setReaders(std::move(reader)); }
    static bool dedupe(AppModel& model) { return model.dedupe(); }
    // Lets a test hand in the duplicate set and the hash map itself rather than having the model
    // compute them.
    static void applyDedupe(AppModel& model, const QSet<QUuid>& duplicates, const QHash<QUuid, std::string>& hashes)
    {
        model.applyDedupe(duplicates, hashes);
    }
    // Returns a reference into the model, valid only while that model lives.
    static ScanDatabase& database(AppModel& model) { return model.database(); }

    // ---- Drive list and helper gate ----
    static std::map<std::string, SavedScanMeta> latestByKey(std::vector<SavedScanMeta> newestFirst)
    {
        // Static, so no model is needed; the argument is expected newest first, as its name says.
        return AppModel::latestByKey(std::move(newestFirst));
    }

    // ---- Opening sources ----
    static bool passHelperGate(AppModel& model, std::optional<QString> notice = std::nullopt)
    {
        return model.passHelperGate(std::move(notice));
    }
    static void openDevice(AppModel& model, const DiskInfo& disk, std::function<void(AppModel&, OpenResult)> onOpened,
        std::function<void(AppModel&, std::exception_ptr)> onFailed)
    {
        model.openDevice(disk, std::move(onOpened), std::move(onFailed));
    }
    static QString openFailureMessage(const DiskInfo& disk, const std::exception_ptr& failure)
    {
        return AppModel::openFailureMessage(disk, failure);
    }
    static void restoreScan(AppModel& model, SavedScan saved, ScanSource source, std::shared_ptr<ByteReader> reader,
        std::optional<std::int64_t> deviceHandle)
    {
        model.restoreScan(std::move(saved), std::move(source), std::move(reader), deviceHandle);
    }
    static void holdDevice(AppModel& model, std::optional<std::int64_t> handle) { model.holdDevice(handle); }

    // ---- Scan run ----
    static void beginScan(AppModel& model, std::shared_ptr<ByteReader> reader, ScanSource source,
                          std::optional<std::int64_t> deviceHandle = std::nullopt)
    {
        model.beginScan(std::move(reader), std::move(source), deviceHandle);
    }
    static void waitUntilScanWorkerEnds(AppModel& model) { model.waitUntilScanWorkerEnds(); }
    static void setLastImagingResult(AppModel& model, std::optional<ImagingResult> result)
    {
        model.setLastImagingResult(std::move(result));
    }
    static void receiveStripTile(AppModel& model, std::optional<JustFoundTile> tile)
    {
        model.receiveStripTile(std::move(tile));
    }

    // ---- Selection, reset and rescan ----

    // ---- Tiles, previews and Quick Look copies ----
    static NameRegistry& names(AppModel& model) { return model.m_names; }
    // A reference to the model's own list rather than a copy, so it goes stale with the model.
    static const std::vector<QString>& previewOrder(const AppModel& model) { return model.m_previewOrder; }
    static void clearPreviewCache(AppModel& model) { model.clearPreviewCache(); }

    // ---- Imaging ----
    /// Starts the copy of an already open source, as the helper's open would, without a device handle.
    static void beginImaging(AppModel& model, std::shared_ptr<ByteReader> reader, const DiskInfo& disk,
        std::filesystem::path url, std::int64_t blockSize = 512)
    {
        // The device handle is always passed as empty here, and the block size is 512 unless a
        // test passes another.
        model.beginImaging(std::move(reader), disk, std::nullopt, std::move(url), blockSize);
    }
    static void setImaging(AppModel& model, std::optional<ImagingProgress> imaging)
    {
        model.setImaging(std::move(imaging));
    }
    static QString suggestedImageName(const DiskInfo& disk) { return AppModel::suggestedImageName(disk); }
    // Static helpers take no model, so the refusal rules can be checked with plain numbers.
    static std::optional<QString> spaceRefusal(std::int64_t diskSize, std::optional<std::int64_t> free)
    {
        return AppModel::spaceRefusal(diskSize, free);
    }
    static std::optional<QString> sameDiskRefusal(
        const AppModel& model, const DiskInfo& disk, const std::filesystem::path& destination)
    {
        return model.sameDiskRefusal(disk, destination);
    }

    // ---- Recovery ----
};

namespace test {

/// Queued calls need an application object; one serves the whole test program.
inline void ensureApplication()
{
    // The count and names are static because the application object keeps using them for as long
    // as it lives; as function-local statics, the first call builds the application and later
    // calls do nothing.
    static int argc = 1;
    static char name[] = "AppModelTests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}

}
