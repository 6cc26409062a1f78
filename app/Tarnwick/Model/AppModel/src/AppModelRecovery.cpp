/*
 * Recovers the chosen finds into a folder under the recovery base. The targets are the selection,
 * or else every find that passes the filters, and the folder is named after the source. Before
 * anything runs, RecoveryGuard weighs the source disk, the destination's disks, the free space and
 * the total size; a decision that carries a message becomes a recovery block instead. A
 * RecoveryRun then works on a detached thread, and its progress and outcome come back to the model
 * through hop on the lifeline. Only one run exists at a time, held in m_recoveryRun, and every
 * delivery from the thread is dropped once that member no longer points at its run.
 */
#include "AppModel/AppModel.hpp"

#include "AppModel/RecoveryRun.hpp"
#include "BlockDevices/BlockDevices.hpp"
#include "System/SleepBlocker.hpp"

#include <limits>
#include <thread>
#include <type_traits>

namespace tarnwick {

namespace {

constexpr const char* kRecoveringReason = "Recovering files";

}

// The selection wins when it is not empty. Otherwise every find that the current filters let
// through is copied.
std::vector<CarvedItem> AppModel::recoveryTargets() const
{
    if (!m_selection.isEmpty())
        return selectedItems();
    std::vector<CarvedItem> targets;
    for (const CarvedItem* item : ResultsQuery::apply(m_items, m_filters))
        targets.push_back(*item);
    return targets;
}

// Gives none when there is no source. A disk gives its display name and an image file gives its
// file name.
std::optional<std::string> AppModel::sourceDisplayName() const
{
    if (!m_source)
        return std::nullopt;
    return std::visit(
        [](const auto& source) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(source)>, DiskInfo>)
                return displayName(source);
            else
                return source.url.filename().string();
        },
        *m_source);
}

// When there is no source the folder name is built from "Recovered".
std::filesystem::path AppModel::recoveryDestination() const
{
    return m_recoveryBase / RecoveryFiles::destinationFolderName(sourceDisplayName().value_or("Recovered"));
}

// Does nothing without a folder chooser. A dismissed panel or an empty path leaves the base as it
// was.
void AppModel::chooseRecoveryBase()
{
    if (!m_chooseFolder)
        return;
    const QString folderName = QString::fromStdString(recoveryDestination().filename().string());
    Dependencies::FolderPanel panel {QStringLiteral("Choose where to save"),
        QStringLiteral("Tarnwick makes a folder named \u201c%1\u201d here. Pick a different drive than the card.")
            .arg(folderName),
        QStringLiteral("Choose"), m_recoveryBase};
    std::optional<std::filesystem::path> chosen = m_chooseFolder(panel);
    if (chosen && !chosen->empty())
        setRecoveryBase(*chosen);
}

// Free space is measured at the nearest existing ancestor, because the destination folder itself
// may not exist yet.
std::optional<std::int64_t> AppModel::recoveryFreeBytes() const
{
    if (m_freeBytesOverride)
        return m_freeBytesOverride;
    return RecoveryGuard::freeBytes(RecoveryFiles::existingAncestor(recoveryDestination()).string());
}

RecoveryGuard::Decision AppModel::recoveryDecision(std::int64_t bytes) const
{
    // Only a disk source has a disk to compare against; an image file source leaves this empty.
    std::optional<std::string> sourceDisk;
    if (m_source) {
        if (const auto* disk = std::get_if<DiskInfo>(&*m_source))
            sourceDisk = disk->bsdName;
    }
    std::string ancestor = RecoveryFiles::existingAncestor(recoveryDestination()).string();
    std::vector<std::string> destinationDisks;
    if (m_destDiskOverride)
        destinationDisks.push_back(*m_destDiskOverride);
    else
        destinationDisks = RecoveryGuard::wholeDiskIDs(ancestor, BlockDevices());
    std::optional<std::int64_t> freeBytes = m_freeBytesOverride ? m_freeBytesOverride : RecoveryGuard::freeBytes(ancestor);
    return RecoveryGuard::decide(sourceDisk, destinationDisks, freeBytes, bytes);
}

// Returns at once with no reader, with no items, or while a run is already going; in none of these
// cases is anything shown.
void AppModel::recover(std::vector<CarvedItem> items)
{
    if (!m_reader || items.empty() || m_recoveryRun)
        return;

    // Sums the lengths, counting a negative length as 0 and saturating at the int64 maximum. For
    // example, lengths 10, -5 and 20 give 30.
    std::int64_t total = 0;
    for (const CarvedItem& item : items) {
        if (__builtin_add_overflow(total, std::max<std::int64_t>(item.candidate.length, 0), &total))
            total = std::numeric_limits<std::int64_t>::max();
    }
    RecoveryGuard::Decision decision = recoveryDecision(total);
    // A decision with a message stops the run here. The block gets a fresh id, so the same refusal
    // made twice still counts as a new block.
    if (std::optional<QString> message = decision.message()) {
        setRecoveryBlock(RecoveryBlock {QUuid::createUuid(), decision, *message});
        return;
    }

    // Counted before the items are moved into the job.
    const auto count = static_cast<std::int64_t>(items.size());
    RecoveryRun::Job job {m_reader, recoveryDestination(), std::move(items), m_recoveryLayout,
                          sourceDisplayName().value_or("Unknown source")};
    auto run = std::make_shared<RecoveryRun>(std::move(job), m_clock);
    m_recoveryRun = run;
    m_recoveryAbandoned = false;
    m_recoveryProgress = RecoveryProgress {0, count};
    emit recoveryProgressChanged();
    m_sleepBlocker->begin(SleepBlocker::Run::recovery, kRecoveringReason);

    // Left to finish on its own; it holds the model only through the lifeline.
    std::thread([run, lifeline = m_lifeline] {
        // run blocks this thread until the recovery ends, reporting progress along the way. A
        // report from a run the model no longer holds is dropped.
        RecoveryRun::Result result = run->run([&](const RecoveryProgress& progress) {
            hop(lifeline, [run, progress](AppModel& model) {
                if (model.m_recoveryRun != run)
                    return;
                model.m_recoveryProgress = progress;
                emit model.recoveryProgressChanged();
            });
        });
        // The outcome is moved into the hop. finishRecovery ignores it if a newer run has replaced
        // this one.
        hop(lifeline, [run, outcome = std::move(result.outcome)](AppModel& model) mutable {
            model.finishRecovery(run, std::move(outcome));
        });
    }).detach();
}

// Only asks the run to stop. The model is torn down later, when the run's outcome arrives in
// finishRecovery.
void AppModel::cancelRecovery()
{
    if (m_recoveryRun)
        m_recoveryRun->cancel();
}

// Like cancelRecovery, but it also marks the run so that its end does not switch to the done
// stage.
void AppModel::abandonRecovery()
{
    if (!m_recoveryRun)
        return;
    m_recoveryRun->cancel();
    m_recoveryAbandoned = true;
}

void AppModel::finishRecovery(const std::shared_ptr<RecoveryRun>& run, RecoveryOutcome outcome)
{
    if (m_recoveryRun != run)
        return;
    // Read before it is cleared, because the flag decides the ending below.
    bool abandoned = m_recoveryAbandoned;
    m_recoveryRun.reset();
    m_recoveryAbandoned = false;
    closeDeferredDevices();
    m_recoveryProgress.reset();
    emit recoveryProgressChanged();
    m_sleepBlocker->end(SleepBlocker::Run::recovery);
    // The outcome is stored even for an abandoned run. Only the stage change and the clearing of
    // the selection are skipped.
    setRecoveryOutcome(std::move(outcome));
    // The user has moved on to another source; the done screen would pull them back.
    if (abandoned)
        return;
    setSelection({});
    setStage(Stage::done);
}

}
