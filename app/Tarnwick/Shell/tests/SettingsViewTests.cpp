/*
 * Exercises SettingsView against a real model and updater. Clicks and picks must reach the model,
 * the update checker and the settings file, changes made on the model must appear in the controls,
 * and a long save folder must be cut from its front. Persistence is checked by building a second
 * app over the same settings file after the first app is destroyed.
 */
#include "Shell/SettingsView.hpp"

#include "Shell/Updater.hpp"
#include "System/DestinationPath.hpp"

#include "ShellTestSupport.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace settings_view_tests {

using namespace tarnwick;

namespace {

class SettingsViewTest : public test::ShellTest {};

TEST_F(SettingsViewTest, ChangesReachTheModelAndSurviveARestart)
{
    // The chosen folder lies inside the temporary folder, so the test writes nothing outside it.
    const std::filesystem::path chosen = (m_dir.filePath("Backup/Cards")).toStdString();
    {
        // The first app lives only in this block, so it is destroyed before the second app opens
        // the same file.
        auto app = makeApp();
        // The chooser checks its panel title and answers with the fixed folder, standing in for
        // the user's choice.
        app->model().setFolderChooser([&](const AppModel::Dependencies::FolderPanel& panel) {
            EXPECT_EQ(panel.title, "Choose where to save");
            return std::optional(chosen);
        });
        SettingsView view(app->model(), app->updater());
        view.show();
        EXPECT_TRUE(view.showJustFoundToggle()->isChecked());
        EXPECT_EQ(view.layoutPicker()->currentText(), "By date");
        QStringList layouts;
        for (int i = 0; i < view.layoutPicker()->count(); ++i)
            layouts << view.layoutPicker()->itemText(i);
        EXPECT_EQ(layouts, (QStringList {"By date", "By type", "One folder"}));
        uitest::saveGrab(view, "shell-settings-window");

        QTest::mouseClick(view.showJustFoundToggle(), Qt::LeftButton);
        // Index 2 is "One folder", which the model stores as RecoveryLayout::flat.
        view.layoutPicker()->setCurrentIndex(2);
        // The Change button runs the folder chooser installed above.
        QTest::mouseClick(view.changeButton(), Qt::LeftButton);
        // Automatic checks start off, as the fixture sets them, so this click turns them on.
        QTest::mouseClick(view.automaticChecksToggle(), Qt::LeftButton);

        EXPECT_FALSE(app->model().showJustFound());
        EXPECT_EQ(app->model().recoveryLayout(), RecoveryLayout::flat);
        EXPECT_EQ(app->model().recoveryBase(), chosen);
        EXPECT_TRUE(app->updater().controller().automaticallyChecksForUpdates());
        // The label must match DestinationPath::display relative to the home folder.
        EXPECT_EQ(view.saveToText(), DestinationPath::display(QString::fromStdString(chosen.string()), QDir::homePath()));
    }
    auto restarted = makeApp([](TarnwickApp::Options& options) {
        // A fresh Settings over the same path drops anything held in memory, so every value must
        // come from the file.
        options.model.settings = std::make_shared<Settings>(options.model.settings->filePath());
    });
    SettingsView view(restarted->model(), restarted->updater());
    EXPECT_FALSE(view.showJustFoundToggle()->isChecked());
    EXPECT_EQ(view.layoutPicker()->currentText(), "One folder");
    EXPECT_EQ(restarted->model().recoveryBase(), chosen);
}

TEST_F(SettingsViewTest, FollowsChangesMadeElsewhereAndACancelledPanel)
{
    auto app = makeApp();
    // The chooser always answers nullopt, which is a cancelled panel.
    app->model().setFolderChooser([](const AppModel::Dependencies::FolderPanel&) { return std::nullopt; });
    SettingsView view(app->model(), app->updater());
    const QString before = view.saveToText();

    app->model().setRecoveryLayout(RecoveryLayout::byType);
    app->model().setShowJustFound(false);
    EXPECT_EQ(view.layoutPicker()->currentText(), "By type");
    EXPECT_FALSE(view.showJustFoundToggle()->isChecked());

    // A cancelled panel must leave the save-to text as it was.
    view.changeButton()->click();
    EXPECT_EQ(view.saveToText(), before);

    // The flag lives in the update checker; each click stores it and redraws the toggle from it.
    for (bool expected : {true, false}) {
        // The toggle starts off, so the clicks give on, then off.
        view.automaticChecksToggle()->click();
        EXPECT_EQ(view.automaticChecksToggle()->isChecked(), expected);
        // The file is read again after each click to show that the value was stored and not only
        // drawn.
        EXPECT_EQ(Settings(settingsPath()).automaticallyChecksForUpdates(), expected);
    }
}

TEST_F(SettingsViewTest, ADeepSaveFolderKeepsItsEndVisible)
{
    auto app = makeApp();
    SettingsView view(app->model(), app->updater());
    // The USER fallback "me" keeps the path deep when the variable is unset.
    app->model().setRecoveryBase("/media/" + qEnvironmentVariable("USER", "me").toStdString()
        + "/Backup Drive/Family/Archive/2024/Summer holidays/Recovered from the old camera card");
    view.show();
    // Processing events lets the layout settle, so the elision is measured at the shown width.
    QCoreApplication::processEvents();
    const QString shown = view.shownSaveToText();
    // Cut from the front: the text starts with an ellipsis and keeps the folder's last name.
    EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("old camera card")) << shown.toStdString();
    uitest::saveGrab(view, "shell-settings-deep-folder");
}

// Every control of the window takes the accent tint, in either appearance.
TEST_F(SettingsViewTest, ControlsTakeTheAccentTint)
{
    auto app = makeApp();
    app->model().setShowJustFound(true);
    SettingsView view(app->model(), app->updater());
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        uitest::ScopedAppearance shown(appearance);
        // The checked toggle shows the accent, while the unchecked automatic-checks toggle must
        // show none of it.
        EXPECT_GT(uitest::pixelsNear(*view.showJustFoundToggle(), Palette::accent(), 10), 20);
        EXPECT_EQ(uitest::pixelsNear(*view.automaticChecksToggle(), Palette::accent(), 10), 0);
        EXPECT_GT(uitest::pixelsNear(*view.layoutPicker(), Palette::accent(), 10), 40);
    }
    uitest::saveGrab(view, QStringLiteral("settings-tinted"));
}

}

}  // namespace settings_view_tests
