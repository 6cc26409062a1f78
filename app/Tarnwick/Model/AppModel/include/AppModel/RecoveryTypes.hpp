#pragma once

#include "CarveKit/CarvedType.hpp"
#include "System/RecoveryGuard.hpp"

#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick {

/// How recovered files are arranged in the destination folder.
enum class RecoveryLayout { byDate, byType, flat };

inline constexpr std::array<RecoveryLayout, 3> kAllRecoveryLayouts = {
    RecoveryLayout::byDate, RecoveryLayout::byType, RecoveryLayout::flat};

/// "By date", "By type" or "One folder": the words shown and the stored setting.
std::string_view rawValue(RecoveryLayout layout);
template <> std::optional<RecoveryLayout> fromRawValue<RecoveryLayout>(std::string_view raw);

/// A finished recovery run.
struct RecoveryOutcome {
    QUuid id = QUuid::createUuid();
    std::filesystem::path folder;
    /// Copied without error and not partly damaged.
    std::int64_t written = 0;
    /// Copied without error, partly damaged.
    std::int64_t partial = 0;
    std::int64_t failed = 0;
    /// Finds never tried because the run was stopped first; 0 for a run that went through every find.
    std::int64_t notAttempted = 0;
    /// The CSV report; its name is numbered when an earlier run's report already has the plain one. Empty
    /// when it could not be written.
    std::filesystem::path report;
    /// Reports (the CSV and the text summary) that could not be written; the done screen tells the user.
    std::int64_t reportsFailed = 0;
    RecoveryLayout layout = RecoveryLayout::byDate;
    /// At most three copied still images, in the order written.
    std::vector<std::filesystem::path> stills;

    bool operator==(const RecoveryOutcome&) const = default;
};

/// A recovery the destination check refused.
struct RecoveryBlock {
    QUuid id = QUuid::createUuid();
    RecoveryGuard::Decision decision = RecoveryGuard::Decision::ok();
    QString message;

    bool operator==(const RecoveryBlock&) const = default;
};

/// Files handled and files to handle of a running recovery; `flushing` while it waits for the destination
/// drive to take the last copies and the reports.
struct RecoveryProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool flushing = false;

    bool operator==(const RecoveryProgress&) const = default;
};

}
