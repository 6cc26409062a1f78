/*
 * Drives the Qt file-dialog panels that installFileDialogPanels puts on an AppModel. Each dialog
 * is answered from a polling timer that is started before the action opening it. A global
 * environment points XDG_CONFIG_HOME at a temporary folder for the whole run, and each test gets
 * its own temporary folder for the settings file and scan database. The folder test checks the
 * panel's title, message and chosen folder, and that a cancel keeps the old base. The disk-image
 * test waits until every column of the first listed row fits its header section.
 */
#include "AppModelPanels/FileDialogPanels.hpp"

#include "AppModel/AppModel.hpp"
#include "Settings/Settings.hpp"
#include "UITestSupport/UITest.hpp"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;

namespace {

/// File dialogs remember their last folder in the user's Qt settings: point those at a temporary folder
/// for the run, and put the variable back afterwards.
class ConfigHomeEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // Kept apart from the value, so that TearDown can unset a variable that was absent instead
        // of leaving it set.
        m_had = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }
    void TearDown() override
    {
        if (m_had)
            qputenv("XDG_CONFIG_HOME", m_old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

private:
    QTemporaryDir m_config;
    bool m_had = false;
    QByteArray m_old;
};

// Registered during static initialisation, so gtest runs SetUp before the first test and TearDown
// after the last; gtest owns the environment from here on.
const auto* const kConfigHome = testing::AddGlobalTestEnvironment(new ConfigHomeEnvironment);


/// Runs `answer` on the file dialog once it is shown modally.
void whenDialogShows(std::function<void(QFileDialog&)> answer)
{
    // Started before the action that opens the dialog, because that action blocks in the dialog's
    // event loop until it closes; the ticks then run inside that loop. The timer has no parent and
    // deletes itself once it has answered.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Ticks before the dialog is visible, or while another kind of modal widget is active, do
        // nothing, so polling goes on every 10 ms.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answer runs, because an answer that spins the event loop (qWaitFor) would
        // otherwise get further ticks and run again.
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start(10);
}

class FileDialogPanelsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(m_folder.filePath(QStringLiteral("settings.json")));
        dependencies.databasePath = path("Scans.sqlite");
        m_model = std::make_unique<AppModel>(std::move(dependencies));
        installFileDialogPanels(*m_model);
    }

    // Joins name onto the per-test temporary folder; nothing is created.
    std::filesystem::path path(const char* name) const { return m_folder.filePath(QString::fromUtf8(name)).toStdString(); }

    QTemporaryDir m_folder;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(FileDialogPanelsTest, FolderPanelStoresTheChosenFolderAndCancelKeepsTheOld)
{
    std::filesystem::create_directory(path("Elsewhere"));
    // Not made yet: the panel opens at the nearest folder that exists.
    m_model->setRecoveryBase(path("Pictures/Recovered"));

    QString title;
    QString message;
    whenDialogShows([&](QFileDialog& dialog) {
        title = dialog.windowTitle();
        if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("panelMessage")))
            message = label->text();
        // selectFile with an absolute path inside the shown folder picks Elsewhere as the answer.
        dialog.setDirectory(m_folder.path());
        dialog.selectFile(QString::fromStdString(path("Elsewhere").string()));
        static_cast<QDialog&>(dialog).accept();
    });
    m_model->chooseRecoveryBase();

    EXPECT_EQ(title, QStringLiteral("Choose where to save"));
    EXPECT_EQ(message,
        QStringLiteral("Tarnwick makes a folder named \u201cRecovered\u201d here. Pick a different drive than the card."));
    EXPECT_EQ(std::filesystem::path(m_model->recoveryBase()).filename(), "Elsewhere");

    // A rejected dialog gives the chooser nothing, so the base set by the first answer must stay.
    whenDialogShows([](QFileDialog& dialog) { dialog.reject(); });
    m_model->chooseRecoveryBase();
    EXPECT_EQ(std::filesystem::path(m_model->recoveryBase()).filename(), "Elsewhere");
}

TEST_F(FileDialogPanelsTest, DiskImageDialogShowsSizesTypesAndDatesWhole)
{
    // Sparse: the size column reads "64.0 MiB" without 64 MiB on the disk.
    std::filesystem::create_directory(path("Images"));
    QFile card(QString::fromStdString(path("Images/card-from-the-old-camera.img").string()));
    ASSERT_TRUE(card.open(QIODevice::WriteOnly));
    ASSERT_TRUE(card.resize(64LL * 1024 * 1024));
    card.close();

    std::vector<QString> clipped;
    bool listed = false;
    whenDialogShows([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(path("Images").string()));
        auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        // Spins the event loop for up to 60 s until the directory model has a row under the view's
        // root; listed stays false on timeout or when no view named treeView exists.
        listed = files && QTest::qWaitFor([&] { return files->model()->rowCount(files->rootIndex()) > 0; }, 60'000);
        if (listed) {
            // A listed row gets its size, type and date from the model's own thread, and the columns fit
            // themselves to those texts on a later layout pass: wait for both, then see what still does not fit.
            auto unfit = [&] {
                // An empty cell is reported with its column number, so a column not yet filled
                // counts as unfit; a text wider in the view's font than its section counts as
                // clipped.
                std::vector<QString> texts;
                for (int column = 0; column < files->header()->count(); ++column) {
                    const QString text = files->model()->index(0, column, files->rootIndex()).data().toString();
                    if (text.isEmpty())
                        texts.push_back(QStringLiteral("<column %1 empty>").arg(column));
                    else if (files->fontMetrics().horizontalAdvance(text) > files->header()->sectionSize(column))
                        texts.push_back(text);
                }
                return texts;
            };
            // The wait's result is ignored: whatever is still unfit at the timeout is collected
            // and shown by the expectation below.
            QTest::qWaitFor([&] { return unfit().empty(); }, 60'000);
            clipped = unfit();
            uitest::saveGrab(dialog, QStringLiteral("open-disk-image-dialog"));
        }
        // Rejecting gives openDiskImage no file, so no scan starts.
        dialog.reject();
    });
    m_model->openDiskImage();
    EXPECT_TRUE(listed);
    // The message is only streamed when the expectation fails, and then clipped has at least one
    // entry for front().
    EXPECT_TRUE(clipped.empty()) << clipped.front().toStdString();
}

}
