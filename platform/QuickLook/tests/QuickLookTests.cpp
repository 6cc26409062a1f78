/*
 * Checks SessionQuickLook on a private session bus. With a fake previewer registered, each file
 * reaches it in order and nothing opens on the desktop. With no previewer, the recording desktop
 * receives the file's URL. The fake records every shown URI and whether any call asked it to
 * close.
 */
#include "QuickLook/QuickLook.hpp"

#include "Desktop/Desktop.hpp"
#include "DesktopTestSupport/PrivateSessionBus.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <vector>

using namespace tarnwick;

// Exported under the previewer's interface name with all slots, so ShowFile answers the D-Bus
// method of that name.
class FakePreviewer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.NautilusPreviewer")
public:
    QStringList shown;
    bool closedIfShowing = false;

public slots:
    void ShowFile(const QString& uri, int, bool closeIfShowing)
    {
        shown << uri;
        // Once any call passes true, the flag stays true.
        closedIfShowing = closedIfShowing || closeIfShowing;
    }
};

namespace {

// Records openUrl calls instead of opening anything; revealInFiles does nothing.
class RecordingDesktop : public Desktop {
public:
    std::vector<QUrl> opened;
    void openUrl(const QUrl& url) override { opened.push_back(url); }
    void revealInFiles(const QString&) override {}
};

class QuickLookTest : public PrivateSessionBusTest {
protected:
    std::shared_ptr<RecordingDesktop> m_desktop = std::make_shared<RecordingDesktop>();
};

TEST_F(QuickLookTest, ShowsEachFileInTheOpenPreviewer)
{
    // A separate connection owns the service name, so calls really cross the bus.
    QDBusConnection service = m_bus.connect();
    FakePreviewer previewer;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/gnome/NautilusPreviewer"), &previewer,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.gnome.NautilusPreviewer")));

    SessionQuickLook quickLook(m_desktop, m_bus.connect());
    // The space and '#' check that the path survives URL encoding and toLocalFile unchanged.
    quickLook.showFile(QStringLiteral("/tmp/cache/IMG 0001#.jpg"));
    quickLook.showFile(QStringLiteral("/tmp/cache/IMG_0002.jpg"));
    // The calls reach the service asynchronously, so the test waits for both before checking.
    ASSERT_TRUE(waitFor([&] { return previewer.shown.size() == 2; }));
    EXPECT_EQ(QUrl(previewer.shown[0]).toLocalFile(), QStringLiteral("/tmp/cache/IMG 0001#.jpg"));
    EXPECT_EQ(QUrl(previewer.shown[1]).toLocalFile(), QStringLiteral("/tmp/cache/IMG_0002.jpg"));
    EXPECT_FALSE(previewer.closedIfShowing); // A second find replaces the first; it never toggles the panel shut.
    EXPECT_TRUE(m_desktop->opened.empty());
}

TEST_F(QuickLookTest, WithoutAPreviewerTheDefaultViewerOpensTheFile)
{
    // Nothing is registered on this private bus, so the call fails and the fallback runs.
    SessionQuickLook quickLook(m_desktop, m_bus.connect());
    quickLook.showFile(QStringLiteral("/tmp/cache/MVI_0003.mov"));
    ASSERT_TRUE(waitFor([&] { return !m_desktop->opened.empty(); }));
    EXPECT_EQ(m_desktop->opened.front(), QUrl::fromLocalFile(QStringLiteral("/tmp/cache/MVI_0003.mov")));
}

}

#include "QuickLookTests.moc"
