#include "Model/RecoveryReportWriter.hpp"

#include "DesignSystem/Fmt.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>

namespace tarnwick::RecoveryReportWriter {

namespace {

constexpr const char* kPlaceholder = "\u2014";

std::string stamp(const DateFields& f)
{
    char buffer[64];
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
    return "";
}

std::string captureStamp(const CarvedItem& item)
{
    return item.captureDate ? stamp(item.captureDate->utcFields()) : std::string();
}

// Widths count what a reader sees as one character (grapheme clusters), so accents and emoji line up.
std::string cell(const std::string& text, int width)
{
    QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    std::vector<qsizetype> boundaries;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.push_back(at);
    const int length = static_cast<int>(boundaries.size());

    QString kept = string;
    int keptLength = length;
    if (length >= width) {
        kept = string.left(boundaries[width - 3]) + QStringLiteral("\u2026");
        keptLength = width - 1;
    }
    int padding = std::max(1, width - keptLength);
    return kept.toStdString() + std::string(static_cast<std::size_t>(padding), ' ');
}

std::string label(const char* text)
{
    std::string padded = text;
    padded.resize(12, ' ');
    return padded;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Quotes what would break the row, and defuses text a spreadsheet would run as a formula.
std::string csvText(const std::string& text)
{
    std::string field = text;
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@'))
        field.insert(field.begin(), '\'');
    if (field.find_first_of(",\"\n\r") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

bool writeFile(const std::filesystem::path& path, const std::string& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.close();
    return !file.fail();
}

}

std::string textReport(const std::vector<Row>& rows, const std::string& source, Date finished)
{
    std::int64_t written = 0;
    std::int64_t failed = 0;
    std::int64_t bytes = 0;
    for (const Row& row : rows) {
        if (row.ok) {
            ++written;
            bytes = saturatingAdd(bytes, row.item.candidate.length);
        } else {
            ++failed;
        }
    }

    std::string text = "Tarnwick recovery report\n========================\n\n";
    text += label("Source:") + source + "\n";
    text += label("Finished:") + stamp(finished.localFields()) + "\n";
    text += label("Recovered:") + std::to_string(written) + " file" + (written == 1 ? "" : "s") + " \u00B7 "
        + Fmt::bytes(bytes).toStdString() + "\n";
    if (failed > 0)
        text += label("Failed:") + std::to_string(failed) + "\n";
    text += "\n";
    text += cell("FILE", 40) + cell("TYPE", 7) + cell("SIZE", 11) + cell("QUALITY", 10) + "CAPTURED\n";
    text += std::string(84, '-') + "\n";
    for (const Row& row : rows) {
        if (!row.ok)
            continue;
        std::string captured = captureStamp(row.item);
        text += cell(row.name, 40) + cell(row.item.typeLabel(), 7)
            + cell(Fmt::bytes(row.item.candidate.length).toStdString(), 11)
            + cell(qualityText(row.item.candidate.confidence), 10) + (captured.empty() ? kPlaceholder : captured)
            + "\n";
    }
    if (failed > 0) {
        text += "\nCould not be written:\n";
        for (const Row& row : rows) {
            if (!row.ok)
                text += "  \u00B7 " + row.name + "\n";
        }
    }
    text += "\nSource stays read-only. Quality \u201CPartial\u201D means the file may be incomplete.\n";
    return text;
}

std::string csvReport(const std::vector<Row>& rows)
{
    std::string csv = "file,type,bytes,quality,capture_date,camera_model,source_offset,source_length,written\n";
    for (const Row& row : rows) {
        const CarvedCandidate& candidate = row.item.candidate;
        csv += csvText(row.name) + "," + csvText(row.item.typeLabel()) + "," + std::to_string(candidate.length) + ","
            + csvText(qualityText(candidate.confidence)) + "," + csvText(captureStamp(row.item)) + ","
            + csvText(row.item.cameraModel.value_or(std::string())) + "," + std::to_string(candidate.offset) + ","
            + std::to_string(candidate.length) + "," + (row.ok ? "yes" : "no") + "\n";
    }
    return csv;
}

Outcome write(const std::vector<Row>& rows, const std::string& source, const std::filesystem::path& folder,
              Date finished)
{
    Outcome outcome;
    outcome.textWritten = writeFile(folder / "recovery-report.txt", textReport(rows, source, finished));
    outcome.csvWritten = writeFile(folder / "recovery-report.csv", csvReport(rows));
    return outcome;
}

}
