/*
 * Opens a card through the privileged helper and starts a fresh scan, resumes a saved one, or
 * rescans a card whose contents changed. passHelperGate() registers the helper and marks the
 * device as preparing. openDevice() then unmounts and opens the card on a detached thread,
 * restarting the helper once after a connection failure. Its result comes back on the model's
 * thread only while the scan ticket still holds, and a handle opened for a stale request is
 * closed. A resume loads the saved scan off the GUI thread and compares fingerprints. An unchanged
 * card is restored from the database; anything else is scanned again, and the old record is
 * deleted only once the new open succeeds.
 */
#include "AppModel/AppModel.hpp"

#include "Device/HelperClientError.hpp"
#include "Model/ScanDatabase.hpp"
#include "Model/ScanFingerprint.hpp"

#include <thread>
#include <type_traits>
#include <variant>

namespace tarnwick {

namespace {

const QString kCardChangedNotice =
    QStringLiteral("This card\u2019s contents changed since the last scan \u2014 scanning again.");

using Kind = HelperClient::HelperState::Kind;

/// Unmount (its failure changes nothing: the open says whether the card can be read), then open.
HelperConnection::IssuedHandle unmountAndOpen(HelperClient& helper, const std::string& bsdName)
{
    try {
        helper.unmount(bsdName);
    } catch (const std::exception&) {
    }
    return helper.connection().openIssued(bsdName);
}

enum class Verdict { unchanged, changed, unreadable };

// An unreadable sample returns unreadable. An empty sample can never match, so it returns changed.
Verdict compare(ByteReader& reader, std::int64_t size, const std::vector<std::uint64_t>& saved)
{
    std::optional<std::vector<std::uint64_t>> now = ScanFingerprint::compute(reader, size);
    if (!now)
        return Verdict::unreadable;
    // A card too small to sample can never prove it is the same card.
    return !now->empty() && *now == saved ? Verdict::unchanged : Verdict::changed;
}

}

void AppModel::setPreparingDevice(bool preparing)
{
    m_isPreparingDevice = preparing;
    emit isPreparingDeviceChanged();
}

void AppModel::showError(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

// database() is called first, so a private database is created on demand and shared with the
// worker. The process store is wrapped with a deleter that does nothing, so no worker ever frees
// it.
std::shared_ptr<ScanDatabase> AppModel::sharedDatabase()
{
    ScanDatabase& database = this->database();
    if (m_ownDatabase)
        return m_ownDatabase;
    // The process's database outlives every worker.
    return std::shared_ptr<ScanDatabase>(&database, [](ScanDatabase*) { });
}

// Nothing happens without a chooser or when the user cancels it.
void AppModel::openDiskImage()
{
    Dependencies::DiskImageRequest request {QStringLiteral("Choose a disk image"),
        QStringLiteral("Tarnwick reads the image; it is never modified."), {"img", "iso", "bin", "raw", "dd"}};
    std::optional<std::filesystem::path> chosen = m_chooseDiskImage ? m_chooseDiskImage(request) : std::nullopt;
    if (chosen)
        startScan(*chosen);
}

// The retry wording depends on whether the user was choosing a card or imaging one.
QString AppModel::helperOffMessage(HelperClient::HelperState::Kind state, HelperRetry retry)
{
    const QString then = retry == HelperRetry::chooseCard ? QStringLiteral("then choose the card again.")
                                                          : QStringLiteral("then try imaging again.");
    // Without its units there is nothing for polkit to approve.
    if (state == Kind::notFound)
        return QStringLiteral("Install the card reader with scripts/install, ") + then;
    return QStringLiteral("Enter an administrator\u2019s password when Linux asks, ") + then;
}

// Any notice is shown first and is replaced by the helper message if the gate fails. Registering
// may surface an approval prompt. On success the preparing flag is set, and each caller's
// callbacks clear it.
bool AppModel::passHelperGate(std::optional<QString> notice, HelperRetry retry)
{
    showError(std::move(notice));
    setLastImagingResult(std::nullopt);
    setHelperState(m_helper->registerHelper());
    if (m_helperState.kind != Kind::enabled) {
        if (m_helperState.kind == Kind::requiresApproval)
            m_helper->serviceManager().openApprovalPrompt();
        showError(helperOffMessage(m_helperState.kind, retry));
        return false;
    }
    setPreparingDevice(true);
    return true;
}

// With a null failure, the message ends with an empty reason after ": ".
QString AppModel::openFailureMessage(const DiskInfo& disk, const std::exception_ptr& failure)
{
    QString reason;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    return QStringLiteral("Couldn't open ") + QString::fromStdString(displayName(disk)) + QStringLiteral(": ")
        + reason;
}

// The ticket is taken before the thread starts. If the user moves on before the open returns, the
// dropped branch closes the new handle instead of leaking it.
void AppModel::openDevice(const DiskInfo& disk, std::function<void(AppModel&, OpenResult)> onOpened,
    std::function<void(AppModel&, std::exception_ptr)> onFailed)
{
    // A reset or a newer scan while the card was being opened means the user has moved on: the open ends
    // quietly instead of starting a scan or an image nobody asked for any more.
    const Ticket ticket = scanTicket();
    auto succeed = [onOpened, ticket, lifeline = m_lifeline](HelperConnection::IssuedHandle issued) {
        hopIfCurrent(
            lifeline, ticket,
            [onOpened, issued](AppModel& model) {
                // Remembered only until the callback holds or drops the handle.
                model.m_justOpened = std::pair(issued.opened.handle, issued.helperProcess);
                onOpened(model, issued.opened);
                model.m_justOpened.reset();
            },
            [issued](AppModel& model) {
                model.m_helper->connection().close(issued.opened.handle, issued.helperProcess);
            });
    };
    auto fail = [onFailed, ticket, lifeline = m_lifeline](std::exception_ptr failure) {
        hopIfCurrent(lifeline, ticket, [onFailed, failure](AppModel& model) { onFailed(model, failure); });
    };
    // Every helper call blocks, so the whole attempt runs off the GUI thread and is left to finish.
    std::thread([helper = m_helper, bsdName = disk.bsdName, lifeline = m_lifeline, succeed, fail] {
        try {
            succeed(unmountAndOpen(*helper, bsdName));
            return;
        } catch (const std::exception& error) {
            if (!HelperClient::isConnectionFailure(error)) {
                fail(std::current_exception());
                return;
            }
        }
        // The helper went away or refused us: restart it, once.
        HelperClient::HelperState state = helper->restartHelper();
        // The new helper state is posted without a ticket, so it is shown even when the request
        // itself has gone stale.
        hop(lifeline, [state](AppModel& model) { model.setHelperState(state); });
        if (state.kind != Kind::enabled) {
            if (state.kind == Kind::requiresApproval)
                helper->serviceManager().openApprovalPrompt();
            fail(std::make_exception_ptr(HelperClientErrors::make(HelperClientError::notEnabled)));
            return;
        }
        try {
            succeed(unmountAndOpen(*helper, bsdName));
        } catch (const std::exception&) {
            fail(std::current_exception());
        }
    }).detach();
}

void AppModel::startDeviceScan(const DiskInfo& disk)
{
    if (!passHelperGate())
        return;
    openAndScan(disk, std::nullopt);
}

// The saved scan being replaced is deleted only inside the success callback, so a failed open
// leaves it in place.
void AppModel::openAndScan(const DiskInfo& disk, std::optional<std::string> replacing)
{
    openDevice(
        disk,
        [disk, replacing](AppModel& model, OpenResult opened) {
            model.setPreparingDevice(false);
            auto reader = std::make_shared<DeviceByteReader>(opened, model.m_helper->connection());
            if (replacing) {
                model.database().deleteScan(*replacing);
                model.m_savedScans.erase(*replacing);
                emit model.savedScansChanged();
            }
            model.beginScan(std::move(reader), disk, opened.handle);
        },
        [disk](AppModel& model, std::exception_ptr failure) {
            model.setPreparingDevice(false);
            model.showError(openFailureMessage(disk, failure));
        });
}

// A missing saved record is removed from m_savedScans and a fresh scan starts. startDeviceScan()
// passes the helper gate again.
void AppModel::resumeDeviceScan(const DiskInfo& disk)
{
    if (!passHelperGate())
        return;
    std::string key = identityKey(disk);
    std::thread([database = sharedDatabase(), key, disk, lifeline = m_lifeline, ticket = scanTicket()] {
        std::optional<SavedScan> saved = database->load(key);
        hopIfCurrent(lifeline, ticket, [saved = std::move(saved), key, disk](AppModel& model) mutable {
            if (!saved) {
                model.setPreparingDevice(false);
                model.m_savedScans.erase(key);
                emit model.savedScansChanged();
                model.startDeviceScan(disk);
                return;
            }
            model.openDevice(
                disk,
                [disk, saved = std::move(*saved)](AppModel& model, OpenResult opened) mutable {
                    model.compareFingerprint(disk, std::move(saved), opened);
                },
                [disk](AppModel& model, std::exception_ptr failure) {
                    model.setPreparingDevice(false);
                    model.showError(openFailureMessage(disk, failure));
                });
        });
    }).detach();
}

// The issuer comes from m_justOpened, which openDevice() sets only while this callback runs. It
// must therefore be read here, before the thread starts.
void AppModel::compareFingerprint(const DiskInfo& disk, SavedScan saved, OpenResult opened)
{
    auto issuer = m_justOpened ? m_justOpened->second : std::nullopt;
    auto reader = std::make_shared<DeviceByteReader>(opened, m_helper->connection());
    // The reader reads through the helper's connection, which the client must keep alive until it is done.
    std::thread([reader, saved = std::move(saved), opened, issuer, disk, helper = m_helper, lifeline = m_lifeline,
                    ticket = scanTicket()]() mutable {
        Verdict verdict = compare(*reader, opened.sizeBytes, saved.fingerprint);
        // Dropped, the comparison's handle is closed: the card it came from is no longer the user's choice.
        auto dropped = [opened, issuer](AppModel& model) {
            model.m_helper->connection().close(opened.handle, issuer);
        };
        auto work = [reader, saved = std::move(saved), opened, issuer, disk, verdict](AppModel& model) mutable {
            model.setPreparingDevice(false);
            if (verdict == Verdict::unchanged) {
                // Reinstated so that restoreScan()'s holdDevice() records the issuer along with
                // the handle.
                model.m_justOpened = std::pair(opened.handle, issuer);
                model.restoreScan(std::move(saved), disk, reader, opened.handle);
                model.m_justOpened.reset();
                return;
            }
            // The comparison's handle is closed before openAndScan() opens the card again for the
            // new scan.
            model.m_helper->connection().close(opened.handle, issuer);
            // An unreadable sample proves nothing either way: scan again, without calling the card changed.
            // Either way the saved scan stays until the new scan has begun.
            std::optional<QString> notice;
            if (verdict == Verdict::changed)
                notice = kCardChangedNotice;
            if (!model.passHelperGate(notice))
                return;
            model.openAndScan(disk, saved.meta.identityKey);
        };
        hopIfCurrent(lifeline, ticket, std::move(work), std::move(dropped));
    }).detach();
}

// Any recovery is abandoned before the device and readers are replaced. The size comes from
// whichever source alternative is held. Progress is set to complete (size, size, item count), with
// zero elapsed time. Filters are reset before the results stage is shown.
void AppModel::restoreScan(SavedScan saved, ScanSource source, std::shared_ptr<ByteReader> reader,
    std::optional<std::int64_t> deviceHandle)
{
    abandonRecovery();
    holdDevice(deviceHandle);
    setReaders(std::move(reader));
    std::int64_t size = std::visit(
        [](const auto& each) -> std::int64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(each)>, DiskInfo>)
                return each.sizeBytes;
            else
                return each.size;
        },
        source);
    setSource(std::move(source));

    // The names are rebuilt from the saved display names, so they match the restored items
    // exactly.
    m_names.removeAll();
    std::vector<CarvedItem> items;
    items.reserve(saved.items.size());
    for (const SavedItem& item : saved.items) {
        m_names.insert(item.displayName);
        items.push_back(toCarvedItem(item));
    }
    std::int64_t count = static_cast<std::int64_t>(items.size());
    replaceItems(std::move(items));

    m_scanCompleted = saved.meta.isComplete;
    emit scanCompletedChanged();
    setSelection({});
    showError(std::nullopt);
    m_elapsed = 0;
    emit elapsedChanged();
    m_restoredAt = saved.meta.savedAt;
    emit restoredAtChanged();
    m_progress = ScanProgress{size, size, count};
    emit progressChanged();
    setFilters(ResultsFilters{});
    setStage(Stage::results);
}

}
