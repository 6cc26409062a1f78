/*
 * Widget tests for the screen shown after a recovery. Each test builds a RecoveryOutcome, either
 * by hand or from a real scan and recovery, and shows a DoneView at a fixed size. It then reads
 * back the view's named labels, spoken counts, buttons and photo stack. The parameterised suite
 * walks six outcome mixes through the headline, the saved-to line, the counts and the notes. The
 * other tests cover reports that could not be written, still thumbnails and the keyboard, and
 * views that would open or reveal files get a RecordingDesktop so those requests are only
 * recorded.
 */
#include "TarnwickProgressScreens/DoneView.hpp"

#include "ScreenTestSupport.hpp"
#include "TarnwickProgressScreens/PhotoStack.hpp"

#include "Desktop/Desktop.hpp"
#include "TestSupport/DiskImageBuilder.hpp"
#include "TestSupport/Fixtures.hpp"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>

namespace done_view_tests {

using namespace tarnwick;

namespace {

using Stage = AppModel::Stage;
using test::labelText;
using test::spoken;

// Records each open or reveal request in the order it was made, so a test can check what would
// have been opened or revealed and how many times.
class RecordingDesktop : public Desktop {
public:
    void openUrl(const QUrl& url) override { opened.push_back(url); }
    void revealInFiles(const QString& path) override { revealed.push_back(path); }

    std::vector<QUrl> opened;
    std::vector<QString> revealed;
};

// One row of the outcome table: the four file counts and the layout go into the RecoveryOutcome,
// and the three texts are what the screen must show; a null stoppedNote means that note must be
// absent.
struct OutcomeCase {
    const char* name;
    std::int64_t written;
    std::int64_t partial;
    std::int64_t failed;
    std::int64_t notAttempted;
    RecoveryLayout layout;
    const char* headline;
    const char* arrangement;
    const char* stoppedNote;
};

// The rows encode the headline rule the screen must follow. Any notAttempted gives "Recovery
// stopped.", even with nothing written as in StoppedBeforeAnyCopy. Otherwise any written or
// partial files give "Your memories are back.", and failures alone give "Nothing could be saved.".
// The stopped note groups thousands (1240 as 1,240) and uses the singular for one file.
const OutcomeCase kOutcomes[] = {
    {"Written", 12, 0, 1, 0, RecoveryLayout::byDate, "Your memories are back.", "sorted by date", nullptr},
    {"OnlyPartlyDamaged", 0, 2, 0, 0, RecoveryLayout::byType, "Your memories are back.", "sorted by type", nullptr},
    {"EveryCopyFailed", 0, 0, 4, 0, RecoveryLayout::flat, "Nothing could be saved.", "all in one folder", nullptr},
    {"Stopped", 2, 1, 0, 1240, RecoveryLayout::byDate, "Recovery stopped.", "sorted by date",
     "Stopped early: 1,240 files were not attempted."},
    {"StoppedBeforeTheLast", 4, 0, 0, 1, RecoveryLayout::flat, "Recovery stopped.", "all in one folder",
     "Stopped early: 1 file was not attempted."},
    {"StoppedBeforeAnyCopy", 0, 0, 0, 5, RecoveryLayout::byDate, "Recovery stopped.", "sorted by date",
     "Stopped early: 5 files were not attempted."},
};

void PrintTo(const OutcomeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DoneViewTest : public test::ScreenTest, public ::testing::WithParamInterface<OutcomeCase> { };

// The folder sits under the home directory so the screen can show it as Pictures › Recovered ›
// EOS_DIGITAL; the CSV report lies inside that folder.
RecoveryOutcome outcomeOf(const OutcomeCase& c)
{
    RecoveryOutcome outcome;
    outcome.folder = (QDir::homePath() + "/Pictures/Recovered/EOS_DIGITAL").toStdString();
    outcome.report = outcome.folder / "recovery-report.csv";
    outcome.written = c.written;
    outcome.partial = c.partial;
    outcome.failed = c.failed;
    outcome.notAttempted = c.notAttempted;
    outcome.layout = c.layout;
    return outcome;
}

TEST_P(DoneViewTest, ShowsTheOutcome)
{
    const OutcomeCase& c = GetParam();
    auto model = makeModel();
    DoneView view(*model, outcomeOf(c), false);
    present(view, {900, 720});
    // The stack fills in after the view is shown, so the test waits until it settles before the
    // screenshot and the placeholder checks.
    ASSERT_TRUE(test::waitFor([&] { return view.photoStack().isSettled(); }));

    EXPECT_EQ(labelText(view, "headline"), QString::fromUtf8(c.headline));
    EXPECT_EQ(labelText(view, "savedTo"),
              QStringLiteral("Saved to Pictures › Recovered › EOS_DIGITAL, %1.").arg(QString::fromUtf8(c.arrangement)));
    EXPECT_EQ(spoken(view, "count.recovered"), QStringLiteral("%1 recovered").arg(c.written));
    EXPECT_EQ(spoken(view, "count.partial"), QStringLiteral("%1 partly damaged").arg(c.partial));
    EXPECT_EQ(spoken(view, "count.failed"), QStringLiteral("%1 failed").arg(c.failed));
    // The partial note exists only when at least one file came back partly damaged.
    EXPECT_EQ(view.findChild<QLabel*>("partialNote") != nullptr, c.partial > 0);
    if (c.stoppedNote)
        EXPECT_EQ(labelText(view, "stoppedNote"), QString::fromUtf8(c.stoppedNote));
    else
        EXPECT_FALSE(view.findChild<QLabel*>("stoppedNote"));
    // The cards split the column's width equally, however long their numbers and labels.
    // Widths are whole pixels: the 536 left between the gaps split as 179, 178, 179.
    const int recovered = view.findChild<QWidget*>("count.recovered")->width();
    const int partial = view.findChild<QWidget*>("count.partial")->width();
    const int failed = view.findChild<QWidget*>("count.failed")->width();
    EXPECT_NEAR(partial, recovered, 1);
    EXPECT_NEAR(failed, recovered, 1);
    // The three cards plus two 12-pixel gaps must fill the 560-pixel column exactly.
    EXPECT_EQ(recovered + partial + failed + 2 * 12, 560);
    // With a report path set and reportsFailed left at zero, the button works and no reports note
    // appears.
    EXPECT_TRUE(view.findChild<QPushButton*>("reportButton")->isEnabled());
    EXPECT_FALSE(view.findChild<QLabel*>("reportsNote"));
    // Without stills every frame shows its placeholder.
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_FALSE(view.photoStack().hasImage(slot));
    test::grab(view, QStringLiteral("done-%1").arg(QString::fromUtf8(c.name)));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DoneViewTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

class DoneScreenTest : public test::ScreenTest { };

// reportsFailed is how many reports could not be saved, and csvWritten decides whether the report
// path is kept; noteStart is the opening the note must have.
struct ReportsCase {
    const char* name;
    std::int64_t reportsFailed;
    bool csvWritten;
    const char* noteStart;
};

const ReportsCase kReports[] = {
    {"NeitherWritten", 2, false, "The recovery reports couldn’t be saved in the folder."},
    {"CsvMissing", 1, false, "The CSV report couldn’t be saved in the folder;"},
    {"SummaryMissing", 1, true, "The text summary couldn’t be saved in the folder; the CSV report is there."},
};

TEST_F(DoneScreenTest, ReportsThatCouldNotBeWrittenAreNamedAndNeverOpened)
{
    // Each pass builds its own model, desktop and view, so a click in one case never lands in
    // another case's recorder.
    for (const ReportsCase& c : kReports) {
        SCOPED_TRACE(c.name);
        auto model = makeModel();
        auto desktop = std::make_shared<RecordingDesktop>();
        RecoveryOutcome outcome = outcomeOf(kOutcomes[0]);
        outcome.reportsFailed = c.reportsFailed;
        if (!c.csvWritten)
            outcome.report.clear();
        DoneView view(*model, outcome, false, nullptr, desktop);
        present(view, {900, 720});

        const QString note = labelText(view, "reportsNote");
        EXPECT_TRUE(note.startsWith(QString::fromUtf8(c.noteStart))) << note.toStdString();
        // Every variant of the note, whatever its opening, must end with the same advice about the
        // drive.
        EXPECT_TRUE(note.endsWith("make room on that drive, or recover again to another drive.")) << note.toStdString();
        auto* report = view.findChild<QPushButton*>("reportButton");
        EXPECT_EQ(report->isEnabled(), c.csvWritten);
        QTest::mouseClick(report, Qt::LeftButton);
        EXPECT_EQ(desktop->opened.size(), c.csvWritten ? 1u : 0u);
        test::grab(view, QStringLiteral("done-reports-%1").arg(QString::fromUtf8(c.name)));
    }
}

TEST_F(DoneScreenTest, TheStackShowsStillsThatDecodeAndPlaceholdersForTheRest)
{
    Bytes photo;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(photo, "mei_Olympus_S760.jpg");
    const std::filesystem::path good = m_folder.path() / "photo.jpg";
    const std::filesystem::path broken = m_folder.path() / "broken.jpg";
    test::writeFile(good, photo);
    test::writeFile(broken, test::truncated(photo, 20));

    // Two paths still yield three slots. The truncated file and the absent third path both come
    // back as null images, and a decoded image is scaled so its longer side is at most 400 pixels.
    const auto images = PhotoStack::thumbnails({good, broken});
    ASSERT_FALSE(images[0].isNull());
    EXPECT_LE(std::max(images[0].width(), images[0].height()), 400);
    EXPECT_TRUE(images[1].isNull());
    EXPECT_TRUE(images[2].isNull());

    auto model = makeModel();
    RecoveryOutcome outcome = outcomeOf(kOutcomes[0]);
    // The same good file fills slots 0 and 2 and the broken one sits between them, so each slot
    // must be decoded on its own.
    outcome.stills = {good, broken, good};
    DoneView view(*model, outcome, false);
    // The spy is connected before the view is shown, while the stack is still unsettled, so the
    // settled signal cannot be missed.
    QSignalSpy settled(&view.photoStack(), &PhotoStack::settled);
    EXPECT_FALSE(view.photoStack().isSettled());
    present(view, {900, 720});
    ASSERT_TRUE(settled.wait(60000));
    EXPECT_TRUE(view.photoStack().hasImage(0));
    EXPECT_FALSE(view.photoStack().hasImage(1));
    EXPECT_TRUE(view.photoStack().hasImage(2));
    test::grab(view, "done-stills");
}

TEST_F(DoneScreenTest, AfterARealRecoveryTheStackShowsTheFirstRecoveredStills)
{
    Bytes photo;
    Bytes raw;
    TARNWICK_LOAD_FIXTURE_OR_SKIP(photo, "mei_Olympus_S760.jpg");
    TARNWICK_LOAD_FIXTURE_OR_SKIP(raw, "rawtran_IMG_5952.CR2");
    // A small card image holding a JPEG at 64 KiB, then a raw file, then 64 KiB of trailing space
    // gives the scan two finds to recover into out.
    test::DiskImageBuilder image(0);
    image.place(65'536, photo);
    image.append(raw, 65'536, 65'536);
    image.resize(image.size() + 65'536);
    const std::filesystem::path card = m_folder.path() / "card.img";
    image.writeTo(card);
    const std::filesystem::path out = m_folder.path() / "out";
    std::filesystem::create_directories(out);

    auto model = makeModel();
    model->startScan(card);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isScanRunning() && !model->items().empty(); }, 60'000));
    model->setRecoveryBase(out);
    model->recover(model->items());
    // The test waits for both the done stage and the outcome the recovery leaves in the model,
    // then shows the view with that outcome just as the app would.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->stage() == Stage::done && model->recoveryOutcome(); }, 60'000));
    const RecoveryOutcome outcome = *model->recoveryOutcome();
    ASSERT_GE(outcome.stills.size(), 2u);
    auto extension = [](const std::filesystem::path& path) {
        return QString::fromStdString(path.extension().string()).toLower();
    };
    // The first still is expected to be the JPEG, saved under .jpeg, with the raw file somewhere
    // among the rest.
    EXPECT_EQ(extension(outcome.stills[0]), ".jpeg");
    EXPECT_TRUE(std::ranges::any_of(outcome.stills, [&](const auto& still) { return extension(still) == ".cr2"; }));

    DoneView view(*model, outcome, false);
    present(view, {900, 720});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.photoStack().isAtRest(); }, 60'000));
    // A slot shows an image exactly when the outcome has a still for it; slots past the end keep
    // their placeholders.
    for (std::size_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(view.photoStack().hasImage(static_cast<int>(slot)), slot < outcome.stills.size()) << slot;
    test::grab(view, "done-real-recovery");
}

TEST_F(DoneScreenTest, ReturnRevealsTheFolderAndEscapeGoesBackToTheResults)
{
    auto model = makeModel();
    auto desktop = std::make_shared<RecordingDesktop>();
    RecoveryOutcome outcome = outcomeOf(kOutcomes[0]);
    // The model is given the outcome and the done stage first, so Escape has an outcome to clear
    // and a stage to leave.
    model->setRecoveryOutcome(outcome);
    model->setStage(Stage::done);
    DoneView view(*model, outcome, false, nullptr, desktop);
    present(view);

    // Return is the default action: it reveals the recovery folder, once.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(desktop->revealed, std::vector<QString> {QString::fromStdString(outcome.folder.string())});
    QTest::mouseClick(view.findChild<QPushButton*>("reportButton"), Qt::LeftButton);
    EXPECT_EQ(desktop->opened,
              std::vector<QUrl> {QUrl::fromLocalFile(QString::fromStdString(outcome.report.string()))});

    // Escape drops the outcome from the model and goes back to the results stage.
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(model->recoveryOutcome());
    EXPECT_EQ(model->stage(), Stage::results);
}

}

}  // namespace done_view_tests
