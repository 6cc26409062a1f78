/*
 * Tests AppModel's starting state, its settings round trip through a JSON file, its announcements
 * when items are appended or replaced, and the recovery layout text mapping. Each test gets a
 * fresh temporary folder holding the settings file and the database path, so models made within
 * one test share stored settings while separate tests do not.
 */
#include "AppModel/AppModel.hpp"

#include "AppModelTestAccess.hpp"
#include "TestSupport.hpp"
#include "Settings/Settings.hpp"
#include "SleepInhibitor/RecordingSleepInhibitor.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace app_model_tests {

using namespace tarnwick;

namespace {

using test::TempFolder;

class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApplication(); }

    // Only a path: the file is created by storeSettings or by a model storing a setting, never by
    // this accessor.
    QString settingsPath() const { return QString::fromStdString((m_folder.path() / "settings.json").string()); }

    void storeSettings(const QJsonObject& values) const
    {
        QFile file(settingsPath());
        // An ASSERT in a void helper returns only from this helper, so a failed open skips the
        // write while the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
    }

    // Each call builds a separate model over the same settings file and database path, which lets
    // a test read back what an earlier model stored.
    std::unique_ptr<AppModel> makeModel()
    {
        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(settingsPath());
        dependencies.sleepInhibitor = m_inhibitor;
        dependencies.databasePath = m_folder.path() / "Scans.sqlite";
        return std::make_unique<AppModel>(std::move(dependencies));
    }

    TempFolder m_folder;
    // Shared with every model this fixture makes, so a test can check which reasons were recorded.
    std::shared_ptr<RecordingSleepInhibitor> m_inhibitor = std::make_shared<RecordingSleepInhibitor>();
};

TEST_F(AppModelTest, NewModelStartsAtTheSourceScreenAndTouchesNothing)
{
    auto model = makeModel();
    EXPECT_EQ(model->stage(), AppModel::Stage::source);
    EXPECT_FALSE(model->source());
    EXPECT_FALSE(model->progress());
    EXPECT_EQ(model->elapsed(), 0.0);
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(model->devices().empty());
    EXPECT_TRUE(model->savedScans().empty());
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(model->filters(), ResultsFilters{});
    EXPECT_EQ(model->tally(), ScanTally{});
    EXPECT_FALSE(model->isScanRunning());
    EXPECT_FALSE(model->isPaused());
    EXPECT_FALSE(model->scanCompleted());
    EXPECT_FALSE(model->reader());
    EXPECT_FALSE(model->previewReader());
    EXPECT_FALSE(model->hasOpenDeviceHandle());
    EXPECT_FALSE(model->recoveryOutcome());
    EXPECT_FALSE(model->recoveryProgress());

    // Making the model stores no setting, opens no database and keeps nothing awake.
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_FALSE(std::filesystem::exists(m_folder.path() / "Scans.sqlite"));
    EXPECT_TRUE(m_inhibitor->reasons().empty());
}

TEST_F(AppModelTest, WithoutStoredSettingsTheDefaultsApply)
{
    auto model = makeModel();
    EXPECT_EQ(model->recoveryLayout(), RecoveryLayout::byDate);
    EXPECT_TRUE(model->showJustFound());
    EXPECT_EQ(model->recoveryBase().filename(), "Recovered");
}

struct StoredSettingsCase {
    const char* name;
    QJsonObject stored;
    RecoveryLayout layout;
    bool showJustFound;
    const char* recoveryBase; // nullptr: the default folder
};

// Stored values that do not fit fall back to the defaults: layout text must match exactly, so
// lowercase text and a number both give byDate, and a non-boolean showJustFound gives true.
const StoredSettingsCase kStoredSettingsCases[] = {
    {"LayoutByType", {{"recoveryLayout", "By type"}}, RecoveryLayout::byType, true, nullptr},
    {"LayoutOneFolder", {{"recoveryLayout", "One folder"}}, RecoveryLayout::flat, true, nullptr},
    {"LayoutOtherCase", {{"recoveryLayout", "by type"}}, RecoveryLayout::byDate, true, nullptr},
    {"LayoutNotText", {{"recoveryLayout", 2}}, RecoveryLayout::byDate, true, nullptr},
    {"ShowJustFoundFalse", {{"showJustFound", false}}, RecoveryLayout::byDate, false, nullptr},
    {"ShowJustFoundNotBoolean", {{"showJustFound", "no"}}, RecoveryLayout::byDate, true, nullptr},
    {"RecoveryBaseUnchanged", {{"recoveryBase", "/mnt/backup/Cards"}}, RecoveryLayout::byDate, true,
     "/mnt/backup/Cards"},
};

class StoredSettingsTest : public AppModelTest, public ::testing::WithParamInterface<StoredSettingsCase> {};

TEST_P(StoredSettingsTest, ModelReadsTheStoredValue)
{
    const StoredSettingsCase& c = GetParam();
    storeSettings(c.stored);
    auto model = makeModel();
    EXPECT_EQ(model->recoveryLayout(), c.layout);
    EXPECT_EQ(model->showJustFound(), c.showJustFound);
    // A null recoveryBase means the case expects the default folder, which is checked only by its
    // last component, Recovered.
    if (c.recoveryBase)
        EXPECT_EQ(model->recoveryBase(), std::filesystem::path(c.recoveryBase));
    else
        EXPECT_EQ(model->recoveryBase().filename(), "Recovered");
}

// The name generator gives each instance its case name, which must be a valid identifier, so the
// names contain no spaces.
INSTANTIATE_TEST_SUITE_P(Settings, StoredSettingsTest, ::testing::ValuesIn(kStoredSettingsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelTest, AssigningASettingStoresItAtOnce)
{
    auto model = makeModel();
    // Only the layout is spied; one assignment must give exactly one change signal.
    QSignalSpy layoutSpy(model.get(), &AppModel::recoveryLayoutChanged);
    model->setRecoveryLayout(RecoveryLayout::byType);
    model->setShowJustFound(false);
    model->setRecoveryBase("/srv/photos/Saved");
    EXPECT_EQ(layoutSpy.count(), 1);

    // A separate Settings object over the same file shows that the values reached the file rather
    // than living only in the model.
    Settings reread(settingsPath());
    EXPECT_EQ(reread.recoveryLayout(), "By type");
    EXPECT_FALSE(reread.showJustFound());
    EXPECT_EQ(reread.recoveryBase(), "/srv/photos/Saved");

    // A new model sees what the first one stored.
    auto next = makeModel();
    EXPECT_EQ(next->recoveryLayout(), RecoveryLayout::byType);
    EXPECT_FALSE(next->showJustFound());
    EXPECT_EQ(next->recoveryBase(), std::filesystem::path("/srv/photos/Saved"));
}

TEST_F(AppModelTest, AssigningTheSameValueStillStoresIt)
{
    auto model = makeModel();
    model->setRecoveryLayout(RecoveryLayout::byDate);
    model->setShowJustFound(true);
    // Assigning the defaults still creates the file with both keys written; the lambda scopes the
    // QFile so it closes right after the read.
    QJsonDocument stored = [&] {
        QFile file(settingsPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll());
    }();
    EXPECT_EQ(stored.object().value("recoveryLayout").toString(), "By date");
    EXPECT_TRUE(stored.object().value("showJustFound").isBool());
}

TEST_F(AppModelTest, FindsAnnounceAppendedRangesAndReplacement)
{
    auto model = makeModel();
    // itemsAppended carries the start index and the count of the new items; itemsChanged marks a
    // full replacement.
    QSignalSpy appended(model.get(), &AppModel::itemsAppended);
    QSignalSpy replaced(model.get(), &AppModel::itemsChanged);

    AppModelTestAccess::appendItems(*model, {CarvedItem{}, CarvedItem{}});
    AppModelTestAccess::appendItems(*model, {CarvedItem{}});
    // An empty append must announce nothing, so two signals are expected: start 0 with count 2,
    // then start 2 with count 1.
    AppModelTestAccess::appendItems(*model, {});
    ASSERT_EQ(appended.count(), 2);
    EXPECT_EQ(appended[0][0].value<qsizetype>(), 0);
    EXPECT_EQ(appended[0][1].value<qsizetype>(), 2);
    EXPECT_EQ(appended[1][0].value<qsizetype>(), 2);
    EXPECT_EQ(appended[1][1].value<qsizetype>(), 1);
    EXPECT_EQ(model->items().size(), 3u);
    EXPECT_EQ(replaced.count(), 0);

    // Replacing, even with an empty list, sends itemsChanged once.
    AppModelTestAccess::replaceItems(*model, {});
    EXPECT_EQ(replaced.count(), 1);
    EXPECT_TRUE(model->items().empty());
}

// Round-trips every layout and checks that the lookup is exact: a case change, a trailing space or
// empty text all give no layout.
TEST(RecoveryLayoutTest, RawValuesMatchExactly)
{
    EXPECT_EQ(rawValue(RecoveryLayout::byDate), "By date");
    EXPECT_EQ(rawValue(RecoveryLayout::byType), "By type");
    EXPECT_EQ(rawValue(RecoveryLayout::flat), "One folder");
    for (RecoveryLayout layout : kAllRecoveryLayouts)
        EXPECT_EQ(fromRawValue<RecoveryLayout>(rawValue(layout)), layout);
    EXPECT_FALSE(fromRawValue<RecoveryLayout>("one folder"));
    EXPECT_FALSE(fromRawValue<RecoveryLayout>("By date "));
    EXPECT_FALSE(fromRawValue<RecoveryLayout>(""));
}

}

}  // namespace app_model_tests
