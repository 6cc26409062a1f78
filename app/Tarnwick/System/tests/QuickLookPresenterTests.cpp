/*
 * Tests that the presenter remembers and forwards each shown file, with or without a panel, and
 * that clearing the cache removes only the QuickLook folder.
 */
#include "System/QuickLookPresenter.hpp"

#include "QuickLook/QuickLook.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace quick_look_presenter_tests {

using namespace tarnwick;

namespace {

// Stands in for the panel and records every path it is asked to show, in order.
class RecordingPanel : public QuickLook {
public:
    QStringList shown;
    void showFile(const QString& path) override { shown << path; }
};

TEST(QuickLookPresenter, KeepsTheLastFileAndShowsEachOne)
{
    auto panel = std::make_shared<RecordingPanel>();
    QuickLookPresenter presenter(panel);
    EXPECT_FALSE(presenter.url().has_value());
    presenter.show(QStringLiteral("/cache/Tarnwick/QuickLook/IMG_0001.jpg"));
    presenter.show(QStringLiteral("/cache/Tarnwick/QuickLook/IMG_0002.jpg"));
    EXPECT_EQ(presenter.url(), QStringLiteral("/cache/Tarnwick/QuickLook/IMG_0002.jpg"));
    EXPECT_EQ(panel->shown.size(), 2);

    // A null panel is allowed; show still records the path.
    QuickLookPresenter withoutPanel(nullptr);
    withoutPanel.show(QStringLiteral("/cache/x.jpg"));
    EXPECT_EQ(withoutPanel.url(), QStringLiteral("/cache/x.jpg"));
}

TEST(QuickLookPresenter, ClearCacheRemovesTheFolderAndToleratesItsAbsence)
{
    QTemporaryDir home;
    ::setenv("XDG_CACHE_HOME", home.path().toLocal8Bit().constData(), 1);
    QString folder = QuickLookPresenter::cacheFolder();
    EXPECT_EQ(folder, home.filePath(QStringLiteral("Tarnwick/QuickLook")));

    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/nested")));
    QFile copy(folder + QStringLiteral("/IMG_0001.jpg"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("jpeg");
    copy.close();

    QuickLookPresenter::clearCache();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The parent Tarnwick folder survives, and the second call shows that clearing an absent
    // folder does not fail.
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral("Tarnwick"))));
    QuickLookPresenter::clearCache();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

}

}  // namespace quick_look_presenter_tests
