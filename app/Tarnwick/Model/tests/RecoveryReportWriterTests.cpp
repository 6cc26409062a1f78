/*
 * Checks `RecoveryReportWriter` on three fronts. It checks the exact layout of the plain-text
 * report and how it fits names into the name column by grapheme. It checks that the CSV report
 * reads back through a strict parser with every awkward field intact. It checks that `write` picks
 * numbered file pairs without touching planted links. The fixture runs in a zone nine hours ahead
 * of UTC and in a temporary folder, so the tests can show which times move with the local zone.
 */
#include "Model/RecoveryReportWriter.hpp"
#include "TestSupport.hpp"

#include <QString>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace recovery_report_writer_tests {

using namespace tarnwick;
using RecoveryReportWriter::Row;
namespace fs = std::filesystem;

namespace {

const Date kCaptured = Date::fromUnixSeconds(1'717'423'500); // 2024-06-03 14:05:00 UTC
const Date kFinished = Date::fromUnixSeconds(1'717'462'800); // 2024-06-04 01:00:00 UTC

Row makeRow(std::string name, CarvedType type, std::int64_t length, Confidence confidence, bool ok,
            std::optional<Date> captured = std::nullopt, std::optional<std::string> camera = std::nullopt)
{
    Row row;
    row.name = std::move(name);
    // Every find sits at source offset 1,048,576, which is why that number fills the
    // `source_offset` column. Its length shows as both `bytes` and `source_length` unless
    // `copiedLength` cuts it.
    row.item.candidate = CarvedCandidate{1'048'576, length, type, confidence, false};
    row.item.captureDate = captured;
    row.item.cameraModel = std::move(camera);
    row.ok = ok;
    return row;
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// Counts grapheme clusters by stepping from one boundary to the next, so a base letter with its
// combining mark counts once.
int graphemes(const std::string& text)
{
    QString string = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// A strict RFC 4180 reader: a quote inside an unquoted field, text after a closing quote or an unterminated
// quoted field fails the parse.
std::optional<std::vector<std::vector<std::string>>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    bool atFieldStart = true;
    while (i < text.size()) {
        char c = text[i];
        // A quote opens a quoted field only at the very start of a field; anywhere else it fails
        // the parse.
        if (atFieldStart && c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == '"') {
                    // A doubled quote inside a quoted field stands for one literal quote.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            // After the closing quote, only a comma, a line feed or the end of text may follow.
            if (i < text.size() && text[i] != ',' && text[i] != '\n')
                return std::nullopt;
            atFieldStart = false;
            continue;
        }
        if (c == ',') {
            record.push_back(field);
            field.clear();
            atFieldStart = true;
        } else if (c == '\n') {
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            atFieldStart = true;
        } else if (c == '"' || c == '\r') {
            return std::nullopt;
        } else {
            field += c;
            atFieldStart = false;
        }
        ++i;
    }
    if (!record.empty() || !field.empty())
        return std::nullopt; // every line ends in a line feed
    return records;
}

// Tokyo is nine hours ahead: the finishing time moves, capture dates must not.
class RecoveryReportTest : public ::testing::Test {
protected:
    test::ScopedTimeZone m_zone {"Asia/Tokyo"};
    test::TempFolder m_temp;
    // A reference into `m_temp`, which is valid only because `m_temp` is declared, and so built,
    // before it.
    const fs::path& m_folder = m_temp.path();
};

TEST_F(RecoveryReportTest, TextReportWithWrittenAndFailedFinds)
{
    std::vector<Row> rows{
        makeRow("2024-06-03_140500_EOS R5.jpeg", CarvedType::jpeg, 1'500'000, Confidence::intact, true, kCaptured),
        makeRow("IMG_0002.cr3", CarvedType::cr3, 25'000'000, Confidence::partial, false),
        makeRow("clip.mov", CarvedType::mov, 500, Confidence::unreadable, true),
        makeRow("IMG_0004.cr3", CarvedType::cr3, 9'000, Confidence::intact, false),
    };
    rows[3].failure = "Couldn't save the file to the drive: Input/output error";
    std::string expected =
        "Tarnwick recovery report\n"
        "========================\n"
        "\n"
        "Source:     EOS_DIGITAL\n"
        "Finished:   2024-06-04 10:00:00\n"
        "Recovered:  2 files \u00B7 1.5 MB\n"
        "Failed:     2\n"
        "\n"
        "FILE                                    TYPE   SIZE       QUALITY   CAPTURED\n"
        + std::string(84, '-') + "\n"
        "2024-06-03_140500_EOS R5.jpeg           JPEG   1.5 MB     Intact    2024-06-03 14:05:00\n"
        "clip.mov                                MOV    500 bytes  Unreadab\u2026 \u2014\n"
        "\n"
        "Could not be written:\n"
        "  \u00B7 IMG_0002.cr3\n"
        "  \u00B7 IMG_0004.cr3 \u2014 Couldn't save the file to the drive: Input/output error\n"
        "\n"
        "Source stays read-only. Quality \u201CPartial\u201D means the file may be incomplete.\n";
    EXPECT_EQ(RecoveryReportWriter::textReport(rows, "EOS_DIGITAL", kFinished), expected);
}

TEST_F(RecoveryReportTest, EmptyRunAndSingularFile)
{
    std::string empty = RecoveryReportWriter::textReport({}, "card", kFinished);
    auto emptyLines = lines(empty);
    // With no rows, there are 11 lines and no "Failed" line, and the table keeps its header and
    // rule.
    ASSERT_EQ(emptyLines.size(), 11u);
    EXPECT_EQ(emptyLines[5], "Recovered:  0 files \u00B7 0 bytes");
    EXPECT_EQ(emptyLines[7].substr(0, 4), "FILE");
    EXPECT_EQ(emptyLines[8], std::string(84, '-'));
    EXPECT_EQ(empty.find("Failed:"), std::string::npos);
    // The CSV of an empty run is the header line alone.
    EXPECT_EQ(RecoveryReportWriter::csvReport({}),
              "file,type,bytes,quality,capture_date,camera_model,source_offset,source_length,written,error\n");

    std::string one = RecoveryReportWriter::textReport(
        {makeRow("a.png", CarvedType::png, 1'500, Confidence::intact, true)}, "card", kFinished);
    // The singular "file" is used for one find, and 1,500 bytes reads as "1.5 KB".
    EXPECT_NE(one.find("Recovered:  1 file \u00B7 1.5 KB\n"), std::string::npos);
}

TEST_F(RecoveryReportTest, NameColumnIsFortyCharactersWideInGraphemes)
{
    // "é" as e + combining acute and a flag are one character each, several code points and bytes.
    const std::string wide = "e\u0301\U0001F1EF\U0001F1F5";
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {std::string(39, 'a'), std::string(39, 'a') + " "},
        {wide + std::string(37, 'b'), wide + std::string(37, 'b') + " "},
        {std::string(40, 'c'), std::string(38, 'c') + "\u2026 "},
        {wide + std::string(60, 'd'), wide + std::string(36, 'd') + "\u2026 "},
        {"", std::string(40, ' ')},
    };
    for (const Case& c : cases) {
        auto report = lines(RecoveryReportWriter::textReport(
            {makeRow(c.name, CarvedType::jpeg, 20'000, Confidence::intact, true)}, "card", kFinished));
        const std::string& row = report.at(9);
        ASSERT_EQ(row.rfind(c.shown, 0), 0u) << c.name;
        EXPECT_EQ(row.substr(c.shown.size(), 4), "JPEG") << c.name;
        EXPECT_EQ(graphemes(c.shown), 40) << c.name;
    }
}

TEST_F(RecoveryReportTest, CsvReadsBackWithAStrictReader)
{
    std::vector<Row> rows{
        makeRow("a, b.jpeg", CarvedType::jpeg, 4'096, Confidence::intact, true, kCaptured, "Canon \"EOS\" R5"),
        makeRow("line\nbreak.png", CarvedType::png, 12, Confidence::partial, false, std::nullopt, "carriage\rreturn"),
        makeRow("=HYPERLINK(\"x\").jpeg", CarvedType::jpeg, 1, Confidence::unreadable, true, std::nullopt, "+1"),
        makeRow("-2.raf", CarvedType::raf, 7, Confidence::intact, true, std::nullopt, "@SUM(A1)"),
        makeRow("plain.nef", CarvedType::nef, 99, Confidence::intact, true, std::nullopt, ""),
    };
    rows[1].failure = "read failed at 12, \"EIO\"";
    // A written row never carries a reason, even one left over.
    rows[4].failure = "stale";
    auto parsed = parseCsv(RecoveryReportWriter::csvReport(rows));
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::vector<std::string>> expected{
        {"file", "type", "bytes", "quality", "capture_date", "camera_model", "source_offset", "source_length",
         "written", "error"},
        {"a, b.jpeg", "JPEG", "4096", "Intact", "2024-06-03 14:05:00", "Canon \"EOS\" R5", "1048576", "4096", "yes",
         ""},
        {"line\nbreak.png", "PNG", "12", "Partial", "", "carriage\rreturn", "1048576", "12", "no",
         "read failed at 12, \"EIO\""},
        {"'=HYPERLINK(\"x\").jpeg", "JPEG", "1", "Unreadable", "", "'+1", "1048576", "1", "yes", ""},
        {"'-2.raf", "RAF", "7", "Intact", "", "'@SUM(A1)", "1048576", "7", "yes", ""},
        {"plain.nef", "NEF", "99", "Intact", "", "", "1048576", "99", "yes", ""},
    };
    EXPECT_EQ(*parsed, expected);
}

TEST_F(RecoveryReportTest, WriteKeepsEarlierReportsAndFollowsNoLink)
{
    std::vector<Row> rows{makeRow("a.jpeg", CarvedType::jpeg, 20'000, Confidence::intact, true)};
    // The first run takes the unnumbered names, `recovery-report.txt` and `recovery-report.csv`.
    auto first = RecoveryReportWriter::write(rows, "card", m_folder, kFinished);
    EXPECT_TRUE(first.textWritten);
    EXPECT_TRUE(first.csvWritten);
    EXPECT_EQ(first.csvPath, m_folder / "recovery-report.csv");
    EXPECT_EQ(readFile(first.textPath), RecoveryReportWriter::textReport(rows, "card", kFinished));
    EXPECT_EQ(readFile(first.csvPath), RecoveryReportWriter::csvReport(rows));

    // A second run's pair takes the next number together; a link planted under that name is left alone.
    const fs::path outside = m_folder / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, m_folder / "recovery-report_2.csv");
    std::vector<Row> later{makeRow("b.jpeg", CarvedType::jpeg, 10, Confidence::intact, true)};
    auto second = RecoveryReportWriter::write(later, "card", m_folder, kFinished);
    EXPECT_TRUE(second.textWritten);
    EXPECT_TRUE(second.csvWritten);
    // Number 2 is skipped for both files because one of its names is already taken, so text and
    // CSV always share a number.
    EXPECT_EQ(second.textPath, m_folder / "recovery-report_3.txt");
    EXPECT_EQ(second.csvPath, m_folder / "recovery-report_3.csv");
    EXPECT_EQ(readFile(second.csvPath), RecoveryReportWriter::csvReport(later));
    EXPECT_EQ(readFile(first.csvPath), RecoveryReportWriter::csvReport(rows));
    EXPECT_EQ(readFile(outside), "keep");
    EXPECT_FALSE(fs::exists(m_folder / "recovery-report_2.txt"));

    // A folder that does not exist makes both writes fail quietly, with no exception.
    auto missing = RecoveryReportWriter::write(rows, "card", m_folder / "missing", kFinished);
    EXPECT_FALSE(missing.textWritten);
    EXPECT_FALSE(missing.csvWritten);
}

TEST_F(RecoveryReportTest, FileCutShortBySourceIsReportedPartial)
{
    Row cut = makeRow("cut.jpeg", CarvedType::jpeg, 3'000, Confidence::intact, true);
    cut.copiedLength = 1'000;
    std::vector<Row> rows{cut, makeRow("whole.jpeg", CarvedType::jpeg, 500, Confidence::intact, true)};

    auto csv = lines(RecoveryReportWriter::csvReport(rows));
    ASSERT_EQ(csv.size(), 3u);
    // A find cut short shows its copied length in `bytes`, is downgraded to Partial and written as
    // "partial", yet its `source_length` stays 3000.
    EXPECT_EQ(csv[1], "cut.jpeg,JPEG,1000,Partial,,,1048576,3000,partial,");
    EXPECT_EQ(csv[2], "whole.jpeg,JPEG,500,Intact,,,1048576,500,yes,");

    auto text = lines(RecoveryReportWriter::textReport(rows, "card", kFinished));
    // The total counts what the files hold, not what the finds would have.
    EXPECT_EQ(text[5], "Recovered:  2 files \u00B7 1.5 KB");
    EXPECT_NE(text[9].find("Partial"), std::string::npos);
}

}

}  // namespace recovery_report_writer_tests
