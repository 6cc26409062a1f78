/*
 * Checks that recovery and disk imaging push each copy, folder and report to the drive, and that
 * failures at that step reach the outcome and both reports. FlushShim stands in for fdatasync,
 * fsync and close across the whole process: it records flushed and closed paths and fails or holds
 * calls whose path matches a rule. Its state is global, so each fixture resets it before and after
 * every test. FlushTest recovers four short finds from an in-memory reader. SheetFlushTest scans a
 * small built disk image through the app model and drives a real RecoverSheet to press Stop while
 * the last copy's flush is held.
 */
#include "FlushShim.hpp"

#include "RecoveryScreen/RecoverSheet.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModel/RecoveryRun.hpp"
#include "Model/DeviceImager.hpp"
#include "RecoveryTestSupport.hpp"
#include "Settings/Settings.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/SyntheticJpeg.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace recovery_flush_tests {

using namespace tarnwick;
namespace fs = std::filesystem;
namespace Shim = test::FlushShim;

namespace {

// Deterministic, varying bytes: i = 0 gives 11 and i = 1 gives 48, wrapping at 256.
Bytes patternBytes(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
    return bytes;
}

CarvedItem makeItem(std::int64_t index, std::int64_t offset, std::string name, CarvedType type)
{
    CarvedItem item;
    item.index = index;
    // Each find is 1,000 bytes long at its offset and marked intact.
    item.candidate = CarvedCandidate {offset, 1'000, type, Confidence::intact, false};
    item.displayName = std::move(name);
    return item;
}

bool flushed(const fs::path& path)
{
    const std::vector<std::string> paths = Shim::flushedPaths();
    // The shim records the path the kernel resolves for each descriptor, so the expected path is
    // canonicalised before comparing.
    return std::find(paths.begin(), paths.end(), fs::weakly_canonical(path).string()) != paths.end();
}

/// Column `index` of each line of a CSV whose fields hold no comma.
std::map<std::string, std::vector<std::string>> csvRows(const fs::path& path)
{
    std::map<std::string, std::vector<std::string>> rows;
    for (const std::string& line : test::textLines(test::readText(path))) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field);
        // Rows are keyed by their first field, so the header row lands under its own first column
        // name, and a repeated name keeps the last row.
        if (!fields.empty())
            rows[fields[0]] = fields;
    }
    return rows;
}

class FlushTest : public ::testing::Test {
protected:
    // The shim is process-wide, so its rules and records are cleared on both sides of each test.
    void SetUp() override { Shim::reset(); }
    void TearDown() override { Shim::reset(); }

    /// Four finds, two photos into "JPEG" and two raw files into "CR2".
    RecoveryRun::Result recoverFour()
    {
        std::vector<CarvedItem> items {
            makeItem(0, 0, "a.jpg", CarvedType::jpeg),
            makeItem(1, 1'000, "b.cr2", CarvedType::cr2),
            makeItem(2, 2'000, "c.jpg", CarvedType::jpeg),
            makeItem(3, 3'000, "d.cr2", CarvedType::cr2),
        };
        auto reader = std::make_shared<DataByteReader>(patternBytes(4'000));
        // Offsets 0 to 3,000 with 1,000 bytes each cover the 4,000-byte reader without overlap;
        // the by-type layout is what sends the copies into the JPEG and CR2 folders.
        return RecoveryRun({reader, dest(), items, RecoveryLayout::byType, "Card"}).run({});
    }

    fs::path dest() const { return m_folder.path() / "dest"; }

    test::TempDir m_folder;
};

TEST_F(FlushTest, SuccessfulRunFlushesEveryCopyItsFoldersAndBothReports)
{
    RecoveryRun::Result result = recoverFour();
    EXPECT_EQ(result.outcome.written, 4);
    EXPECT_EQ(result.outcome.failed, 0);
    EXPECT_EQ(result.outcome.reportsFailed, 0);
    for (const char* file : {"JPEG/a.jpg", "CR2/b.cr2", "JPEG/c.jpg", "CR2/d.cr2", "JPEG", "CR2", "recovery-report.txt",
                             "recovery-report.csv"})
        EXPECT_TRUE(flushed(dest() / file)) << file;
    EXPECT_TRUE(flushed(dest()));
    // The destination's entries are flushed after the reports were made in it.
    const std::vector<std::string> paths = Shim::flushedPaths();
    EXPECT_EQ(paths.back(), fs::weakly_canonical(dest()).string());
}

TEST_F(FlushTest, CopiesTheDriveDidNotTakeAreFailedInTheOutcomeAndBothReports)
{
    struct Case {
        const char* name;
        Shim::Call call;
        const char* pathPart;
        std::vector<std::string> failed;
        const char* reason;
    };
    const Case cases[] = {
        {"FlushOfOneFile", Shim::Call::fdatasync, "/c.jpg", {"c.jpg"},
         "Couldn't save the file to the drive: Input/output error"},
        {"CloseOfOneFile", Shim::Call::close, "/b.cr2", {"b.cr2"},
         "Couldn't save the file to the drive: Input/output error"},
        {"FolderOfTwoFiles", Shim::Call::fsync, "/dest/CR2", {"b.cr2", "d.cr2"},
         "Couldn't save the folder to the drive: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty destination and a fresh shim, so one case's failure or
        // files cannot leak into the next.
        fs::remove_all(dest());
        Shim::reset();
        // The third case fails only the fsync of the CR2 folder, which fails both raw copies in it
        // even though their file flushes succeed.
        Shim::failWhen(c.call, c.pathPart);
        RecoveryRun::Result result = recoverFour();

        const auto failedCount = static_cast<std::int64_t>(c.failed.size());
        EXPECT_EQ(result.outcome.failed, failedCount);
        EXPECT_EQ(result.outcome.written, 4 - failedCount);
        EXPECT_EQ(result.outcome.reportsFailed, 0);
        // No failed copy may appear among the outcome's stills.
        for (const fs::path& still : result.outcome.stills)
            EXPECT_EQ(std::count(c.failed.begin(), c.failed.end(), still.filename().string()), 0) << still;

        auto csv = csvRows(result.outcome.report);
        const std::string text = test::readText(dest() / "recovery-report.txt");
        EXPECT_NE(text.find("Failed:     " + std::to_string(failedCount) + "\n"), std::string::npos);
        for (const std::string& name : c.failed) {
            // A failed copy's CSV row has ten fields: column 8 says it was not saved and column 9
            // holds the reason, which the text report repeats for each file.
            ASSERT_EQ(csv[name].size(), 10u) << name;
            EXPECT_EQ(csv[name][8], "no") << name;
            EXPECT_EQ(csv[name][9], c.reason) << name;
            EXPECT_NE(text.find("  \u00B7 " + name + " \u2014 " + c.reason + "\n"), std::string::npos) << name;
        }
        // The first photo is untouched by every rule, so it is saved in every case.
        EXPECT_EQ(csv["a.jpg"][8], "yes");
    }
}

TEST_F(FlushTest, ReportsThatDidNotReachTheDriveAreCountedAsFailed)
{
    // Failing only the CSV report's flush counts one report as failed.
    Shim::failWhen(Shim::Call::fdatasync, "recovery-report.csv");
    EXPECT_EQ(recoverFour().outcome.reportsFailed, 1);

    fs::remove_all(dest());
    Shim::reset();
    // The folder that names both reports never reached the drive.
    Shim::failWhen(Shim::Call::fsync, "/dest");
    // The rule matches any path containing "/dest", so the fsync of the JPEG and CR2 folders fails
    // as well, and all four copies fail along with both reports.
    RecoveryRun::Result result = recoverFour();
    EXPECT_EQ(result.outcome.reportsFailed, 2);
    EXPECT_EQ(result.outcome.failed, 4);
}

TEST_F(FlushTest, DiskImageIsFlushedBeforeItCountsAsMade)
{
    DataByteReader card(patternBytes(20 * 1'048'576));
    const fs::path image = m_folder.path() / "card.img";
    // Images 20 MiB into a file and expects that file to be flushed; with its fdatasync failing,
    // the same call must throw.
    ImagingResult result = DeviceImager::image(card, image, 512, {}, {});
    EXPECT_EQ(result.size, 20 * 1'048'576);
    EXPECT_TRUE(flushed(image));

    Shim::failWhen(Shim::Call::fdatasync, "card.img");
    EXPECT_THROW(DeviceImager::image(card, image, 512, {}, {}), std::system_error);
}

class SheetFlushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Shim::reset();
        test::DiskImageBuilder image(1'048'576);
        // Places four synthetic JPEGs, the first at 64 KiB and the rest 128 KiB apart, inside a 1
        // MiB image; the scan must find exactly four.
        for (int i = 0; i < 4; ++i)
            image.place(65'536 + i * 131'072, test::encodeJpeg(96 + i, 64, i + 1));
        image.writeTo(m_folder.file("card.img"));
        AppModel::Dependencies dependencies;
        dependencies.settings =
            std::make_shared<Settings>(QString::fromStdString(m_folder.file("settings.json").string()));
        dependencies.databasePath = m_folder.file("Scans.sqlite");
        m_model = std::make_unique<AppModel>(std::move(dependencies));
        m_model->setShowJustFound(false);
        // The wait processes events until the model reports the scan done, for up to two minutes.
        m_model->startScan(m_folder.file("card.img"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !m_model->isScanRunning(); }, 120'000));
        ASSERT_EQ(m_model->items().size(), 4u);
        fs::create_directories(m_folder.file("out"));
        m_model->setRecoveryBase(m_folder.file("out"));
        // othersClosed expects each copy to sit exactly one folder below out.
        m_model->setRecoveryLayout(RecoveryLayout::flat);
    }
    void TearDown() override
    {
        Shim::reset();
        m_model->flushScanDatabase();
    }

    test::TempDir m_folder;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(SheetFlushTest, SheetSaysWhileTheDriveTakesTheLastCopyAndStopStillEndsTheRun)
{
    const std::string last = m_model->items().back().displayName;
    // Holds any flush of a path containing the last find's name; closes are never held.
    Shim::holdWhen("/" + last);
    RecoverSheet sheet(*m_model, m_model->items());
    sheet.show();
    sheet.recoverButton()->click();
    // Stop is pressed once the drive has taken every other copy and holds on to the last one: a copy whose
    // flush or close still runs then would rightly count as stopped too, and a slow disk makes that likely.
    const fs::path out = fs::weakly_canonical(m_folder.file("out"));
    auto othersClosed = [&] {
        const std::vector<std::string> closed = Shim::closedPaths();
        // Every find except the last must have a closed copy one folder below out.
        return std::all_of(m_model->items().begin(), m_model->items().end() - 1, [&](const CarvedItem& item) {
            return std::any_of(closed.begin(), closed.end(), [&](const fs::path& path) {
                return path.parent_path().parent_path() == out && path.filename() == item.displayName;
            });
        });
    };
    // Waits until the last copy's flush is held and the other three copies are closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shim::isHolding() && othersClosed(); }, 120'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->recoveryProgress() && m_model->recoveryProgress()->flushing; },
                                120'000));
    EXPECT_EQ(sheet.statusText()->text(), RecoverSheet::kFlushingText);
    EXPECT_TRUE(sheet.stopButton()->isVisible());

    sheet.stopButton()->click();
    // The run ends although the drive still holds on to the flush.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_model->recoveryOutcome().has_value(); }, 120'000));
    // Stop ended the run while the shim still holds the flush, so the held copy counts as failed,
    // with the stopped-before-flush reason in the CSV.
    EXPECT_TRUE(Shim::isHolding());
    const RecoveryOutcome& outcome = *m_model->recoveryOutcome();
    EXPECT_EQ(outcome.written, 3);
    EXPECT_EQ(outcome.failed, 1);
    auto csv = csvRows(outcome.report);
    EXPECT_EQ(csv[last][9], std::string(RecoveryRun::kStoppedBeforeFlush));
    // Lets the held flush return so its thread can finish.
    Shim::release();
}

}

}
