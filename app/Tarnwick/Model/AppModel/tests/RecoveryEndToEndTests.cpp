/*
 * Scans a card image built from media fixtures and recovers every find, once under each recovery
 * layout. It then checks the CSV and text reports, the folder each file lands in, and that each
 * file's bytes match the image's bytes for that find. A second recovery into the same folder must
 * add new files and leave the earlier ones unchanged. Helpers parse the CSV report, collect the
 * recovered files below a folder without the reports, and write the image to disk. The fixture's
 * scan waits until the duplicate hashes are in place before any recovery starts.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "AppModel/DuplicateDetection.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"
#include "TestSupport.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "RecoveryTestSupport.hpp"
#include "TestSupport/SyntheticJpeg.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace recovery_end_to_end_tests {

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// Holds report cells 0, 1, 3, 4, 6, 7 and 8; written is true only when cell 8 reads "yes".
struct CsvRow {
    std::string file;
    std::string type;
    std::string quality;
    std::string captured;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool written = false;
};

// One line of the report: quoted cells may hold commas (camera models do), never line breaks here.
std::vector<std::string> csvCells(const std::string& line)
{
    // Starts with one empty cell, so an empty line gives one cell and there is always a cell to
    // append to.
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside quotes, a doubled quote is one literal quote; for example, "a ""b"", c" parses to
        // the single cell a "b", c.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            // Quote marks only switch quoting on or off and are never stored.
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

std::vector<CsvRow> readCsv(const fs::path& path)
{
    std::ifstream file(path);
    std::vector<CsvRow> rows;
    std::string line;
    // Skips the header line.
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::vector<std::string> cells = csvCells(line);
        EXPECT_EQ(cells.size(), 10u) << line;
        // Pads or trims to ten cells, so a malformed row still fills every field after its EXPECT
        // has failed.
        cells.resize(10);
        // Only a find that did not reach the drive says why.
        EXPECT_EQ(cells[9].empty(), cells[8] != "no") << line;
        // The leading "0" lets an empty offset or length parse as 0 instead of making stoll throw;
        // "0123" still parses as 123.
        rows.push_back({cells[0], cells[1], cells[3], cells[4], std::stoll("0" + cells[6]), std::stoll("0" + cells[7]),
                        cells[8] == "yes"});
    }
    return rows;
}

std::map<fs::path, Bytes> filesBelow(const fs::path& folder)
{
    std::map<fs::path, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Report files are left out, so the map holds only recovered finds, keyed by path relative
        // to the folder, such as a type folder and file name.
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("recovery-report"))
            files[fs::relative(entry.path(), folder)] = test::readFile(entry.path());
    }
    return files;
}

/// A card image with dated, undated, duplicate, truncated and video finds.
struct CardImage {
    fs::path path;
    Bytes bytes;
};

std::optional<CardImage> makeCardImage(const fs::path& folder)
{
    auto dated = test::readMediaFixture("exiv2_exiv2-bug876.jpg");
    auto small = test::readMediaFixture("exiftool_Canon1DmkIII.jpg");
    auto movie = test::readMediaFixture("nomexif_meta.mov");
    auto cut = test::readMediaFixture("mei_Olympus_S760.jpg");
    // If any fixture is missing, there is no image and the test skips.
    if (!dated || !small || !movie || !cut)
        return std::nullopt;

    test::DiskImageBuilder builder(0, test::Filler::zeros);
    builder.append(*dated, 512, 4096);
    builder.append(*small, 512, 4096);
    builder.append(*small, 512, 4096); // The same photo twice: a duplicate.
    builder.append(test::encodeJpeg(320, 240, 11), 512, 4096); // No metadata at all.
    builder.append(*movie, 512, 4096);
    // Only the first third of this photo goes in, so its recovery is expected to count as partial.
    builder.append(test::truncated(*cut, cut->size() / 3), 512, 4096);
    // Grows the image by 65536 bytes past the last find.
    builder.resize(builder.size() + 65536);

    // The bytes stay in memory, so each recovered file can be compared without rereading the
    // image.
    CardImage image {folder / "card.img", builder.bytes()};
    builder.writeTo(image.path);
    return image;
}

class RecoveryEndToEndTest : public ::testing::TestWithParam<RecoveryLayout> {
protected:
    void SetUp() override { test::ensureApplication(); }

    std::unique_ptr<AppModel> makeModel()
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(QString::fromStdString((m_folder.path() / "settings.json").string()));
        dependencies.sleepInhibitor = std::make_shared<RecordingSleepInhibitor>();
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        auto model = std::make_unique<AppModel>(std::move(dependencies));
        model->setRecoveryBase(m_folder.path() / "Recovered");
        return model;
    }

    /// Scans the image into the model and waits for the results with duplicates marked.
    static void scan(AppModel& model, const fs::path& image)
    {
        model.startScan(image);
        // Waits for both the results stage and the scan having stopped.
        ASSERT_TRUE(test::waitFor([&] { return model.stage() == AppModel::Stage::results && !model.isScanRunning(); }));
        // Detection hashes only finds that could be copies: same type and length.
        ASSERT_TRUE(test::waitFor([&] {
            // Counts the finds sharing each group key; any find in a group of two or more must
            // have a content hash before the wait ends.
            std::map<std::string, int> groups;
            for (const CarvedItem& item : model.items())
                ++groups[DuplicateDetection::groupKey(item)];
            return std::all_of(model.items().begin(), model.items().end(), [&](const CarvedItem& item) {
                return groups[DuplicateDetection::groupKey(item)] < 2 || item.contentHash.has_value();
            });
        }));
    }

    static RecoveryOutcome recoverAll(AppModel& model)
    {
        // Clearing the outcome and going back to results lets recover run again, and makes the
        // wait below see only this run's outcome.
        model.setRecoveryOutcome(std::nullopt);
        model.setStage(AppModel::Stage::results);
        model.recover(model.items());
        EXPECT_TRUE(test::waitFor([&] { return model.recoveryOutcome().has_value(); }));
        // If the wait timed out, a default outcome is returned, so the checks that follow fail
        // instead of crashing.
        return model.recoveryOutcome().value_or(RecoveryOutcome {});
    }

    test::TempFolder m_folder;
};

TEST_P(RecoveryEndToEndTest, ScannedCardIsRecoveredByteForByteAndNeverOverwritten)
{
    test::ScopedTimeZone farEast("Pacific/Kiritimati"); // UTC+14: local days differ from UTC ones.
    std::optional<CardImage> image = makeCardImage(m_folder.path());
    if (!image)
        GTEST_SKIP() << "media samples are absent";

    auto model = makeModel();
    model->setRecoveryLayout(GetParam());
    scan(*model, image->path);
    // scan uses ASSERT inside a helper, which only returns from scan, so the test has to stop here
    // itself.
    if (HasFatalFailure())
        return;

    const std::vector<CarvedItem> items = model->items();
    // Six finds were put into the image, so at least six are expected.
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const CarvedItem& item) { return item.isDuplicate; }), 1);

    RecoveryOutcome outcome = recoverAll(*model);
    const fs::path dest = m_folder.path() / "Recovered" / "card.img";
    EXPECT_EQ(model->stage(), AppModel::Stage::done);
    EXPECT_EQ(outcome.folder, dest);
    EXPECT_EQ(outcome.layout, GetParam());
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_GE(outcome.partial, 1);
    // With nothing failed, every find counts as either written or partial.
    EXPECT_EQ(outcome.written + outcome.partial, static_cast<std::int64_t>(items.size()));

    // The reports list every find, and each file written equals the source's bytes.
    std::vector<CsvRow> rows = readCsv(outcome.report);
    ASSERT_EQ(rows.size(), items.size());
    std::map<fs::path, Bytes> first = filesBelow(dest);
    // Each find yields exactly one file.
    EXPECT_EQ(first.size(), items.size());
    const std::string text = test::readText(dest / "recovery-report.txt");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CsvRow& row = rows[i];
        SCOPED_TRACE(row.file);
        EXPECT_TRUE(row.written);
        EXPECT_EQ(row.offset, items[i].candidate.offset);
        // The text report must name each file, at least by its first 30 characters.
        EXPECT_NE(text.find(row.file.substr(0, 30)), std::string::npos);

        // The folder stays empty for the flat layout, so the file is expected at the top level.
        // Under byDate, a capture date contributes its first ten characters, the date part.
        fs::path folder;
        if (GetParam() == RecoveryLayout::byType)
            folder = row.type;
        else if (GetParam() == RecoveryLayout::byDate && !row.captured.empty())
            folder = row.captured.substr(0, 10);
        else if (GetParam() == RecoveryLayout::byDate)
            // The scan names a movie from its first bytes only; the recovery reads its header's date.
            folder = row.type == "MOV" ? "2024-02-02" : "Undated";
        auto found = first.find(folder / row.file);
        ASSERT_NE(found, first.end());
        // The compared range is clamped to the image's end, so a find whose stated length runs
        // past the image is checked against only the bytes present.
        std::int64_t end = std::min<std::int64_t>(row.offset + row.length, static_cast<std::int64_t>(image->bytes.size()));
        EXPECT_EQ(found->second, Bytes(image->bytes.begin() + row.offset, image->bytes.begin() + end));
    }

    // Names and date folders are UTC days: 13:02 on 11 January 2013 in the file is the 11th here too.
    auto dated = std::find_if(rows.begin(), rows.end(), [](const CsvRow& row) { return row.file.starts_with("2013-"); });
    ASSERT_NE(dated, rows.end());
    EXPECT_TRUE(dated->file.starts_with("2013-01-11_130214")) << dated->file;
    if (GetParam() == RecoveryLayout::byDate) {
        EXPECT_TRUE(fs::is_directory(dest / "2013-01-11"));
        EXPECT_TRUE(fs::is_directory(dest / "Undated"));
        EXPECT_FALSE(fs::exists(dest / "2013-01-12"));
    }
    if (GetParam() == RecoveryLayout::byType) {
        EXPECT_TRUE(fs::is_directory(dest / "JPEG"));
        EXPECT_TRUE(fs::is_directory(dest / "MOV"));
    }

    // A second run into the same folder adds numbered copies and leaves every earlier file as it was.
    RecoveryOutcome again = recoverAll(*model);
    EXPECT_EQ(again.failed, 0);
    std::map<fs::path, Bytes> both = filesBelow(dest);
    // Each find got a second file, so the file count doubles.
    EXPECT_EQ(both.size(), 2 * items.size());
    for (const auto& [path, bytes] : first) {
        ASSERT_TRUE(both.contains(path));
        EXPECT_EQ(both.at(path), bytes) << path;
    }
    std::vector<CsvRow> secondRows = readCsv(again.report);
    ASSERT_EQ(secondRows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(secondRows[i].written);
        // Each second-run file needs a name different from the first run's.
        EXPECT_NE(secondRows[i].file, rows[i].file);
    }
}

// gtest test names allow only letters, digits and underscores, so each layout's raw value keeps
// only its letters and digits; a value such as "a-b" becomes "ab".
INSTANTIATE_TEST_SUITE_P(Layouts, RecoveryEndToEndTest, ::testing::ValuesIn(kAllRecoveryLayouts),
                         [](const ::testing::TestParamInfo<RecoveryLayout>& info) {
                             std::string name;
                             for (char c : rawValue(info.param)) {
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             }
                             return name;
                         });

}

}  // namespace recovery_end_to_end_tests
