/*
 * Builds the two recovery reports, a readable text summary and a CSV listing, from the rows of a
 * recovery run, and writes them into the destination folder. Both builders share the small
 * formatters above them for quality, length and capture time, so each row reads the same way in
 * both reports. write() first picks a free numbered pair of names and creates both files
 * exclusively. It then fills and flushes each file through writeAndClose(), and finally flushes
 * the folder so that the new names are kept on the drive.
 */
#include "Model/RecoveryReportWriter.hpp"

#include "DesignSystem/Fmt.hpp"
#include "Model/FlushToDrive.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <cinttypes>
#include <cstdio>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>

namespace tarnwick::RecoveryReportWriter {

namespace {

// Shown in the text report's CAPTURED column when a find has no capture date.
constexpr const char* kPlaceholder = "\u2014";

std::string stamp(const DateFields& f)
{
    char buffer[64];
    // PRId64 matches the 64-bit year field, and every field is zero-padded, so year 987 and month
    // 3 print as 0987-03.
    std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, f.second);
    return buffer;
}

std::string qualityText(Confidence confidence)
{
    switch (confidence) {
    case Confidence::intact: return "Intact";
    case Confidence::partial: return "Partial";
    case Confidence::unreadable: return "Unreadable";
    }
    // Reached only for a value outside the enumeration, which leaves an empty quality cell.
    return "";
}

std::string captureStamp(const CarvedItem& item)
{
    // Empty when the find has no capture date; otherwise the capture time is printed from its UTC
    // fields.
    return item.captureDate ? stamp(item.captureDate->utcFields()) : std::string();
}

// Widths count what a reader sees as one character (grapheme clusters), so accents and emoji line up.
std::string cell(const std::string& text, int width)
{
    QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::vector<qsizetype> boundaries;
    // Each boundary is the end offset of one cluster, so boundaries[i] ends cluster i + 1 and the
    // number of boundaries is the visible length.
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.push_back(at);
    const int length = static_cast<int>(boundaries.size());

    QString kept = string;
    int keptLength = length;
    // Text as long as the column or longer keeps width - 2 clusters plus an ellipsis, so a space
    // is always left: a 7-cluster text in a 7-wide column becomes 5 clusters, "…" and one space.
    // The column must be at least 3 wide.
    if (length >= width) {
        kept = string.left(boundaries[width - 3]) + QStringLiteral("\u2026");
        keptLength = width - 1;
    }
    // At least one space is added even when the text fills the column, so neighbouring cells never
    // run together.
    int padding = std::max(1, width - keptLength);
    return kept.toStdString() + std::string(static_cast<std::size_t>(padding), ' ');
}

std::string label(const char* text)
{
    std::string padded = text;
    // Pads the header field names to 12 columns; a longer name would be cut at 12 bytes.
    padded.resize(12, ' ');
    return padded;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum;
    // On overflow the total sticks at the int64 limit on the side of b's sign, so an enormous byte
    // count shows as the maximum instead of wrapping negative.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Quotes what would break the row, and defuses text a spreadsheet would run as a formula.
std::string csvText(const std::string& text)
{
    std::string field = text;
    // A leading =, +, - or @ gets an apostrophe in front, so "=1+2" is stored as "'=1+2".
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@'))
        field.insert(field.begin(), '\'');
    // Only commas, quotes and line breaks force quoting; any other field is written bare.
    if (field.find_first_of(",\"\n\r") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        // Inner quotes are doubled inside the quoted field: a"b,c becomes "a""b,c".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

/// The report pair's names for attempt `number`: plain first, then "recovery-report_N".
std::string reportName(int number, const char* extension)
{
    std::string base = "recovery-report";
    if (number > 1)
        base += "_" + std::to_string(number);
    return base + "." + extension;
}

int createExclusive(int folder, const std::string& name)
{
    for (;;) {
        // O_EXCL refuses any existing entry, links included; O_NOFOLLOW says so twice.
        int descriptor = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Retries only when a signal interrupted the call. Otherwise it returns -1 and leaves
        // errno set, so the caller can tell EEXIST from other failures. The 0666 mode is narrowed
        // by the process umask.
        if (descriptor >= 0 || errno != EINTR)
            return descriptor;
    }
}

bool writeAndClose(int descriptor, const std::string& contents)
{
    const char* data = contents.data();
    std::size_t left = contents.size();
    bool ok = true;
    // Loops because write() may accept only part of the buffer; the pointer and the remaining
    // count advance by what it took.
    while (left > 0) {
        ssize_t written = ::write(descriptor, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        // A return of 0 with bytes still left also counts as failure, so the loop cannot spin
        // forever.
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // A write-back error, or a full disk on some file systems, only shows at the flush or at close.
    if (ok && flushToDrive(descriptor) != 0)
        ok = false;
    // The descriptor is closed on every path, even after a failed write; an interrupted close is
    // not counted as a failure.
    if (::close(descriptor) != 0 && errno != EINTR)
        ok = false;
    return ok;
}

bool entryExists(int folder, const std::string& name)
{
    struct stat info;
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as a taken name even when its target is
    // missing.
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string qualityOf(const Row& row)
{
    // A file cut short by its source is incomplete, whatever the carver thought of the find.
    return row.copiedLength ? std::string("Partial") : qualityText(row.item.candidate.confidence);
}

// A cut-short copy reports the bytes actually copied; any other row reports the carved length.
std::int64_t fileLength(const Row& row) { return row.copiedLength.value_or(row.item.candidate.length); }

std::string writtenText(const Row& row)
{
    // Fills the CSV written column: "no" for a failed row, "partial" for a cut-short copy,
    // otherwise "yes".
    if (!row.ok)
        return "no";
    return row.copiedLength ? "partial" : "yes";
}

}

// Lays out the totals first, then a table of the written rows, then the failed rows with their
// reasons. Only written rows add to the byte total, each by fileLength().
std::string textReport(const std::vector<Row>& rows, const std::string& source, Date finished)
{
    std::int64_t written = 0;
    std::int64_t failed = 0;
    std::int64_t bytes = 0;
    for (const Row& row : rows) {
        if (row.ok) {
            ++written;
            bytes = saturatingAdd(bytes, fileLength(row));
        } else {
            ++failed;
        }
    }

    std::string text = "Tarnwick recovery report\n========================\n\n";
    text += label("Source:") + source + "\n";
    // The finish time uses local fields, while each capture time in the table is shown in UTC.
    text += label("Finished:") + stamp(finished.localFields()) + "\n";
    text += label("Recovered:") + std::to_string(written) + " file" + (written == 1 ? "" : "s") + " \u00B7 "
        + Fmt::bytes(bytes).toStdString() + "\n";
    if (failed > 0)
        text += label("Failed:") + std::to_string(failed) + "\n";
    text += "\n";
    // The columns are 40, 7, 11 and 10 wide, and the rule under the header is 84 dashes long.
    text += cell("FILE", 40) + cell("TYPE", 7) + cell("SIZE", 11) + cell("QUALITY", 10) + "CAPTURED\n";
    text += std::string(84, '-') + "\n";
    for (const Row& row : rows) {
        if (!row.ok)
            continue;
        std::string captured = captureStamp(row.item);
        text += cell(row.name, 40) + cell(row.item.typeLabel(), 7)
            + cell(Fmt::bytes(fileLength(row)).toStdString(), 11)
            + cell(qualityOf(row), 10) + (captured.empty() ? kPlaceholder : captured)
            + "\n";
    }
    if (failed > 0) {
        text += "\nCould not be written:\n";
        for (const Row& row : rows) {
            if (row.ok)
                continue;
            text += "  \u00B7 " + row.name;
            if (!row.failure.empty())
                text += " \u2014 " + row.failure;
            text += "\n";
        }
    }
    text += "\nSource stays read-only. Quality \u201CPartial\u201D means the file may be incomplete.\n";
    return text;
}

// Lists every row, written or not, on one line. Text fields pass through csvText() and numbers are
// written bare. bytes is the written length, while source_offset and source_length give the carved
// span, so the two differ for a partial copy. The error column is empty for written rows.
std::string csvReport(const std::vector<Row>& rows)
{
    std::string csv = "file,type,bytes,quality,capture_date,camera_model,source_offset,source_length,written,error\n";
    for (const Row& row : rows) {
        const CarvedCandidate& candidate = row.item.candidate;
        csv += csvText(row.name) + "," + csvText(row.item.typeLabel()) + "," + std::to_string(fileLength(row)) + ","
            + csvText(qualityOf(row)) + "," + csvText(captureStamp(row.item)) + ","
            + csvText(row.item.cameraModel.value_or(std::string())) + "," + std::to_string(candidate.offset) + ","
            + std::to_string(candidate.length) + "," + writtenText(row) + "," + csvText(row.ok ? std::string() : row.failure)
            + "\n";
    }
    return csv;
}

Outcome write(const std::vector<Row>& rows, const std::string& source, const std::filesystem::path& folder,
              Date finished)
{
    Outcome outcome;
    // The paths are preset to the first pair of names, so they are filled in even when the folder
    // cannot be opened.
    outcome.textPath = folder / reportName(1, "txt");
    outcome.csvPath = folder / reportName(1, "csv");
    // The destination itself may be a link the user made (to another drive); only the reports are new.
    int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a descriptor for the folder, the function returns before creating any report.
    if (directory < 0)
        return outcome;

    int text = -1;
    int csv = -1;
    // Both reports take the same number, so that a run's pair is easy to tell apart from an earlier one.
    for (int number = 1; number <= kMaxReportNames; ++number) {
        const std::string textName = reportName(number, "txt");
        const std::string csvName = reportName(number, "csv");
        // The check comes first so that neither file of a pair is created when its partner's name
        // is already used; the exclusive create below still covers a name taken between check and
        // create.
        if (entryExists(directory, textName) || entryExists(directory, csvName))
            continue;
        outcome.textPath = folder / textName;
        outcome.csvPath = folder / csvName;
        text = createExclusive(directory, textName);
        // Another process created the text name after the check, so the next number is tried.
        if (text < 0 && errno == EEXIST)
            continue;
        csv = createExclusive(directory, csvName);
        if (csv < 0 && errno == EEXIST && text >= 0) {
            // Taken since the check: the text file is ours and still empty.
            ::close(text);
            ::unlinkat(directory, textName.c_str(), 0);
            text = -1;
            continue;
        }
        // Any other result ends the search, including a create that failed for a reason other than
        // EEXIST; a negative descriptor then simply means that report is not written.
        break;
    }

    // If every number was taken, both descriptors stay -1 and the paths name the last pair tried.
    if (text >= 0)
        outcome.textWritten = writeAndClose(text, textReport(rows, source, finished));
    if (csv >= 0)
        outcome.csvWritten = writeAndClose(csv, csvReport(rows));
    // The reports' names live in the folder: until it is flushed, a pulled drive may have lost them.
    if ((outcome.textWritten || outcome.csvWritten) && flushToDrive(directory) != 0) {
        outcome.textWritten = false;
        outcome.csvWritten = false;
    }
    ::close(directory);
    return outcome;
}

}
