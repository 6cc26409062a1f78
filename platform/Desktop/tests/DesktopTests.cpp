/*
 * Tests SessionDesktop against a private dbus-daemon. With a fake file manager registered,
 * revealing reaches ShowItems and never the opener. With none, the failed call opens the folder
 * through a recording opener. With a bus that never connected, the fallback happens at once. Tests
 * that need the daemon skip when it is missing.
 */
#include "Desktop/Desktop.hpp"

#include "DesktopTestSupport/PrivateSessionBus.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <vector>

using namespace tarnwick;

namespace {

void ensureApplication()
{
    // These are static because QCoreApplication keeps references to argc and argv for as long as
    // it lives. The application is created once, never deleted, and shared by every test.
    static int argc = 1;
    static char name[] = "DesktopTests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Runs the event loop until `done` holds; the deadline only keeps a broken test from hanging.
bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

}

// Its slot has the D-Bus method's exact name, so ExportAllSlots makes it answer
// FileManager1.ShowItems. It records every URI it receives.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

namespace {

class DesktopTest : public testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    std::vector<QUrl> m_opened;
    UrlOpener recorder()
    {
        // The opener captures this, so it must not outlive the fixture.
        return [this](const QUrl& url) { m_opened.push_back(url); };
    }
};

TEST_F(DesktopTest, RevealAsksTheFileManagerToSelectTheItem)
{
    PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    // The fake service uses its own connection, apart from the desktop's, so the call really
    // passes through the daemon.
    QDBusConnection service = bus.connect();
    FakeFileManager fileManager;
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QTemporaryDir dir;
    // A blank, '#' and non-ASCII letters check that the encoded URI turns back into the same local
    // path.
    QString folder = dir.filePath(QStringLiteral("Card #1 – été"));
    ASSERT_TRUE(QDir().mkpath(folder));
    SessionDesktop desktop(bus.connect(), recorder());
    desktop.revealInFiles(folder);

    ASSERT_TRUE(waitFor([&] { return !fileManager.shown.isEmpty(); }));
    EXPECT_EQ(fileManager.shown, QStringList {QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(QUrl(fileManager.shown.front()).toLocalFile(), folder);
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(DesktopTest, RevealWithoutAFileManagerOpensTheFolder)
{
    PrivateSessionBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("recovery report.csv"));
    // The file must exist so that QFileInfo sees it is not a folder, and its parent opens.
    QFile(file).open(QIODevice::WriteOnly);

    SessionDesktop desktop(bus.connect(), recorder());
    desktop.revealInFiles(file);
    // Nobody owns FileManager1 and the private bus activates nothing, so the call fails and the
    // fallback runs from the event loop.
    ASSERT_TRUE(waitFor([&] { return !m_opened.empty(); }));
    EXPECT_EQ(m_opened.front(), QUrl::fromLocalFile(dir.path()));

    // A folder opens itself rather than its parent.
    m_opened.clear();
    desktop.revealInFiles(dir.path());
    ASSERT_TRUE(waitFor([&] { return !m_opened.empty(); }));
    EXPECT_EQ(m_opened.front(), QUrl::fromLocalFile(dir.path()));
}

TEST_F(DesktopTest, WithoutASessionBusFallsBackAtOnce)
{
    // A connection that was never made reports not connected, so the fallback runs synchronously
    // without waitFor.
    SessionDesktop desktop(QDBusConnection(QStringLiteral("never-connected")), recorder());
    desktop.revealInFiles(QStringLiteral("/tmp"));
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened.front(), QUrl::fromLocalFile(QStringLiteral("/tmp")));

    // openUrl only forwards to the opener.
    desktop.openUrl(QUrl(QStringLiteral("mailto:help@example.org")));
    EXPECT_EQ(m_opened.back(), QUrl(QStringLiteral("mailto:help@example.org")));
}

}

#include "DesktopTests.moc"
