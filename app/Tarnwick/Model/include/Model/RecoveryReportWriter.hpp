#pragma once

#include "Model/CarvedItem.hpp"

#include <filesystem>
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
};

/// Which of the two files were written in full.
struct Outcome {
    bool textWritten = false;
    bool csvWritten = false;
};

/// Capture dates print in UTC, like file names and date folders; `finished` prints in the user's zone.
std::string textReport(const std::vector<Row>& rows, const std::string& source, Date finished);
std::string csvReport(const std::vector<Row>& rows);

/// Writes both files into `folder`, replacing earlier reports; each is written independently of the other.
Outcome write(const std::vector<Row>& rows, const std::string& source, const std::filesystem::path& folder,
              Date finished);

}

}
