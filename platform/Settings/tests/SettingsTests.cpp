/*
 * Runs Settings against files in a fresh QTemporaryDir for each test. path() points to a settings
 * file below that folder, writeFile plants raw bytes there after creating the folders, and
 * readFile parses what Settings wrote, giving an empty object when the file is absent. The tests
 * cover the defaults, round trips through a second store made on the same file, wrongly typed and
 * damaged content, and the update keys.
 */
#include "Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>

using namespace tarnwick;

namespace {

class SettingsTest : public testing::Test {
protected:
    QTemporaryDir m_dir;
    // The folders below the temporary one do not exist until writeFile or a setter creates them.
    QString path() const { return m_dir.filePath(QStringLiteral("config/tarnwick/settings.json")); }

    void writeFile(const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        // ASSERT_TRUE in a void helper only returns from the helper; the test body goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QJsonObject readFile() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
};

TEST_F(SettingsTest, DefaultsWithoutAFileAndNothingIsWrittenByReading)
{
    ::setenv("HOME", m_dir.path().toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("xdg")).toLocal8Bit().constData(), 1);
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the Pictures or home fallback
    // of recoveryBase lies under it, and defaultFilePath is checked against the xdg folder.
    Settings settings(path());
    EXPECT_EQ(settings.recoveryLayout(), QStringLiteral("By date"));
    EXPECT_TRUE(settings.showJustFound());
    EXPECT_EQ(settings.resultsViewMode(), QStringLiteral("grid"));
    EXPECT_TRUE(settings.recoveryBase().endsWith(QStringLiteral("/Recovered")));
    EXPECT_TRUE(settings.recoveryBase().startsWith(m_dir.path()));
    // Reading alone never creates the file.
    EXPECT_FALSE(QFile::exists(path()));

    EXPECT_EQ(Settings::defaultFilePath(), m_dir.filePath(QStringLiteral("xdg/tarnwick/settings.json")));
}

TEST_F(SettingsTest, ChangesAreStoredAtOnceAndReadBackByANewStore)
{
    {
        Settings settings(path());
        settings.setRecoveryLayout(QStringLiteral("By type"));
        settings.setShowJustFound(false);
        settings.setRecoveryBase(QStringLiteral("/media/me/Backup/Cards"));
        settings.setResultsViewMode(QStringLiteral("list"));
        // Read while the first store is still alive, which shows that the setter wrote at once.
        EXPECT_EQ(readFile().value(QStringLiteral("recoveryLayout")).toString(), QStringLiteral("By type"));
    }
    Settings again(path());
    EXPECT_EQ(again.recoveryLayout(), QStringLiteral("By type"));
    EXPECT_FALSE(again.showJustFound());
    EXPECT_EQ(again.recoveryBase(), QStringLiteral("/media/me/Backup/Cards")); // No "Recovered" appended.
    EXPECT_EQ(again.resultsViewMode(), QStringLiteral("list"));
}

TEST_F(SettingsTest, StoredValuesOfTheWrongShapeGiveTheDefaults)
{
    // Every value has the wrong shape: the wrong case, a string for a Boolean, a number for a
    // path, an unknown mode.
    writeFile(R"({"recoveryLayout": "by date", "showJustFound": "false", "recoveryBase": 42,
                  "resultsViewMode": "tiles"})");
    Settings settings(path());
    EXPECT_EQ(settings.recoveryLayout(), QStringLiteral("By date"));
    EXPECT_TRUE(settings.showJustFound());
    EXPECT_TRUE(settings.recoveryBase().endsWith(QStringLiteral("/Recovered")));
    EXPECT_EQ(settings.resultsViewMode(), QStringLiteral("grid"));

    writeFile(R"({"recoveryLayout": "One folder", "showJustFound": false})");
    Settings valid(path());
    EXPECT_EQ(valid.recoveryLayout(), QStringLiteral("One folder"));
    EXPECT_FALSE(valid.showJustFound());
}

TEST_F(SettingsTest, ADamagedFileGivesDefaultsAndIsReplacedByTheNextChange)
{
    // Truncated JSON, which readObject rejects.
    writeFile("{\"recoveryLayout\": \"By ty");
    Settings settings(path());
    EXPECT_EQ(settings.recoveryLayout(), QStringLiteral("By date"));
    settings.setResultsViewMode(QStringLiteral("list"));
    QJsonObject stored = readFile();
    EXPECT_EQ(stored.value(QStringLiteral("resultsViewMode")).toString(), QStringLiteral("list"));
    // One key only: the damaged content was dropped and the rewrite holds just the new value.
    EXPECT_EQ(stored.size(), 1);
}

TEST_F(SettingsTest, UpdateSettingsHaveDefaultsAndSurviveANewStore)
{
    // "no" is not a Boolean and "yesterday" is not an ISO date, so both read as their defaults.
    writeFile(R"({"automaticallyChecksForUpdates": "no", "lastUpdateCheck": "yesterday"})");
    {
        Settings settings(path());
        EXPECT_EQ(settings.updateFeedURL(), QStringLiteral("https://tarnwick.app/appcast.xml"));
        EXPECT_TRUE(settings.automaticallyChecksForUpdates());
        EXPECT_FALSE(settings.lastUpdateCheck().has_value());
        settings.setUpdateFeedURL(QStringLiteral("https://example.org/feed.xml"));
        settings.setAutomaticallyChecksForUpdates(false);
        settings.setLastUpdateCheck(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    }
    Settings again(path());
    EXPECT_EQ(again.updateFeedURL(), QStringLiteral("https://example.org/feed.xml"));
    EXPECT_FALSE(again.automaticallyChecksForUpdates());
    // Equal down to the milliseconds, which shows the ISO format keeps them.
    EXPECT_EQ(again.lastUpdateCheck(), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
}

}
