#pragma once

#include "Model/CarvedItem.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

/// The two reports left beside recovered files: "recovery-report.txt" for people and
/// "recovery-report.csv" for spreadsheets.
namespace RecoveryReportWriter {

/// One find of a recovery run. `name` is the file written, or the display name when the copy failed.
struct Row {
    std::string name;
    CarvedItem item;
    bool ok = false;
    /// Set when the source ended before the find did: the bytes the file holds, fewer than the find's length.
    std::optional<std::int64_t> copiedLength;
    /// Why a failed find is not on the destination ("Couldn't save the file to the drive: Input/output error").
    std::string failure;
};

/// Which of the two files were written in full and flushed to their drive, and under which names.
struct Outcome {
    bool textWritten = false;
    bool csvWritten = false;
    /// "recovery-report.txt" and ".csv" in the folder, or both numbered alike ("recovery-report_2.csv")
    /// when an earlier run's reports are there.
    std::filesystem::path textPath;
    std::filesystem::path csvPath;
};

/// Pairs of report names tried before the writer gives up.
inline constexpr int kMaxReportNames = 10'000;

/// Capture dates print in UTC, like file names and date folders; `finished` prints in the user's zone.
std::string textReport(const std::vector<Row>& rows, const std::string& source, Date finished);
std::string csvReport(const std::vector<Row>& rows);

/// Writes both files as new files into `folder`: earlier reports are kept and a link in a report's place
/// is never followed. Each is written independently of the other; a report counts as written only once its
/// bytes and its folder entry are on the drive.
Outcome write(const std::vector<Row>& rows, const std::string& source, const std::filesystem::path& folder,
              Date finished);

}

}
