/*
 * Tests the panels' path through the desktop portal's FileChooser interface on a private session
 * bus. FakeFileChooser is exported under the portal's well-known name on one connection and runs
 * on its own thread, so the model's blocking calls, made on a second connection, still get
 * answered. Each call is recorded, and 20 ms later a Response signal goes out on the request path
 * built from the caller's unique name and handle_token. The first test checks the options and
 * results of the open panel, the folder panel and a cancel. The second checks that a portal below
 * version 3, or no portal at all, reports unavailable without any call.
 */
#include "AppModelPanels/FileDialogPanels.hpp"
#include "AppModelPanels/PortalFileChooser.hpp"

#include "AppModel/AppModel.hpp"
#include "DesktopTestSupport/PrivateSessionBus.hpp"
#include "Settings/Settings.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

namespace portal_file_chooser_tests {

using namespace tarnwick;

/// A stand-in for the desktop portal's file chooser: records each request and answers it as told, from
/// the request object the caller named, once the call has returned.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    // Keeps the service connection, so that each Response signal is sent from the portal's side of
    // the bus.
    explicit FakeFileChooser(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // One recorded request: which slot ran, its title, and its options as they arrived.
    struct Call {
        QString method;
        QString title;
        QVariantMap options;
    };
    std::vector<Call> calls;
    // Read through the exported version property; the second test lowers it to 2.
    uint versionNumber = 4;
    /// 0 chosen, 1 cancelled; the chosen path.
    uint response = 0;
    QString chosen;
    /// Whether the caller's window was disabled while the chooser was up.
    std::function<void()> whileOpen;

    uint version() const { return versionNumber; }

public slots:
    // QtDBus fills the trailing QDBusMessage with the incoming call; it is not part of the D-Bus
    // signature.
    QDBusObjectPath OpenFile(const QString& parent, const QString& title, const QVariantMap& options,
        const QDBusMessage& message)
    {
        return answer(QStringLiteral("OpenFile"), parent, title, options, message);
    }
    QDBusObjectPath SaveFile(const QString& parent, const QString& title, const QVariantMap& options,
        const QDBusMessage& message)
    {
        return answer(QStringLiteral("SaveFile"), parent, title, options, message);
    }

private:
    QDBusObjectPath answer(const QString& method, const QString&, const QString& title, const QVariantMap& options,
        const QDBusMessage& message)
    {
        calls.push_back({method, title, options});
        // A unique name such as :1.42 becomes 1_42 here: the leading colon is dropped and dots
        // become underscores, the form used in portal request paths.
        QString sender = message.service();
        sender.remove(0, 1).replace(u'.', u'_');
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        // Deferred so that the reply carrying the path goes out first and the caller can listen on
        // it; whileOpen runs just before the signal, while the caller still waits.
        QTimer::singleShot(20, this, [this, path] {
            if (whileOpen)
                whileOpen();
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"));
            QVariantMap results;
            // Only a chosen answer carries uris, one file URL built from chosen; a cancel sends an
            // empty results map.
            if (response == 0)
                results.insert(QStringLiteral("uris"), QStringList {QUrl::fromLocalFile(chosen).toString()});
            // Marshalled as u then a{sv}, the Response signal's arguments.
            signal << response << results;
            m_bus.send(signal);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection m_bus;
};

namespace {

class PortalFileChooserTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipped before anything is registered; TearDown then only quits a thread that never
        // started.
        if (!m_bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        m_service = m_bus.connect();
        m_fake = std::make_unique<FakeFileChooser>(m_service);
        // The chooser's callers block on their calls, as they do on the real portal in another process.
        m_fake->moveToThread(&m_portalThread);
        m_portalThread.start();
        // Exports the slots and the version property at the portal's object path, then claims the
        // portal's well-known name that the chooser calls.
        ASSERT_TRUE(m_service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_fake.get(),
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(m_service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

        AppModel::Dependencies dependencies;
        dependencies.settings = std::make_shared<Settings>(m_folder.filePath(QStringLiteral("settings.json")));
        dependencies.databasePath = m_folder.filePath(QStringLiteral("Scans.sqlite")).toStdString();
        m_model = std::make_unique<AppModel>(std::move(dependencies));
        // Shown before it becomes the panels' parent, so the first test can see it disabled while
        // the chooser is open and enabled again afterwards.
        m_window.show();
        // The chooser gets its own connection, separate from the fake's service connection.
        installFileDialogPanels(*m_model, &m_window, std::make_shared<PortalFileChooser>(m_bus.connect()));
    }

    void TearDown() override
    {
        // Stops the portal thread's event loop and waits for it before the fixture's members are
        // destroyed.
        m_portalThread.quit();
        m_portalThread.wait();
    }

    QString filterPatterns(const QVariantMap& options)
    {
        // a(sa(us)) arrives as nested arguments; the first filter's patterns are enough here.
        QStringList patterns;
        // Only the first filter is read: for ("Disk images", [(0, "*.img"), (0, "*.iso")]) it
        // returns "Disk images: *.img *.iso". Each pattern's kind is read and dropped, and an
        // empty filter list gives an empty string.
        const QDBusArgument filters = options.value(QStringLiteral("filters")).value<QDBusArgument>();
        filters.beginArray();
        if (!filters.atEnd()) {
            filters.beginStructure();
            QString name;
            filters >> name;
            filters.beginArray();
            while (!filters.atEnd()) {
                uint kind = 0;
                QString pattern;
                filters.beginStructure();
                filters >> kind >> pattern;
                filters.endStructure();
                patterns << pattern;
            }
            filters.endArray();
            filters.endStructure();
            patterns.prepend(name + ":");
        }
        return patterns.join(u' ');
    }

    PrivateSessionBus m_bus;
    QThread m_portalThread;
    // Unconnected until SetUp replaces it with a connection to the private bus.
    QDBusConnection m_service {QString()};
    std::unique_ptr<FakeFileChooser> m_fake;
    QTemporaryDir m_folder;
    QWidget m_window;
    std::unique_ptr<AppModel> m_model;
};

TEST_F(PortalFileChooserTest, EachPanelAsksTheDesktopsChooserAndTakesItsAnswer)
{
    const QString image = m_folder.filePath(QStringLiteral("card.img"));
    // Created empty; it only has to exist to be chosen and scanned.
    QFile(image).open(QIODevice::WriteOnly);
    m_fake->chosen = image;
    bool windowWasDisabled = false;
    // Runs on the portal thread just before the answer is sent, while the model still waits for
    // it.
    m_fake->whileOpen = [&] { windowWasDisabled = !m_window.isEnabled(); };
    int scans = 0;
    QObject::connect(m_model.get(), &AppModel::sourceChanged, [&] { ++scans; });
    m_model->openDiskImage();
    // openDiskImage has returned only after the answer arrived, so the call is already recorded
    // here.
    ASSERT_EQ(m_fake->calls.size(), 1u);
    EXPECT_EQ(m_fake->calls[0].method, "OpenFile");
    EXPECT_EQ(m_fake->calls[0].title, "Choose a disk image");
    EXPECT_EQ(filterPatterns(m_fake->calls[0].options), "Disk images: *.img *.iso *.bin *.raw *.dd");
    EXPECT_TRUE(m_fake->calls[0].options.value("modal").toBool());
    EXPECT_TRUE(windowWasDisabled) << "the window waits for the chooser";
    EXPECT_TRUE(m_window.isEnabled());
    EXPECT_GT(scans, 0) << "the chosen image is scanned";

    // The folder panel asks for a folder, opens where the base's nearest folder is and keeps its prompt.
    const QString folder = m_folder.filePath(QStringLiteral("Elsewhere"));
    QDir().mkpath(folder);
    m_model->setRecoveryBase(m_folder.filePath(QStringLiteral("Pictures/Recovered")).toStdString());
    m_fake->chosen = folder;
    m_model->chooseRecoveryBase();
    ASSERT_EQ(m_fake->calls.size(), 2u);
    // current_folder arrives as a NUL-terminated byte string. It is the temporary folder, because
    // neither Pictures/Recovered nor Pictures exists there.
    EXPECT_TRUE(m_fake->calls[1].options.value("directory").toBool());
    EXPECT_EQ(m_fake->calls[1].options.value("current_folder").toByteArray(), m_folder.path().toUtf8() + '\0');
    EXPECT_FALSE(m_fake->calls[1].options.value("accept_label").toString().isEmpty());
    EXPECT_EQ(std::filesystem::path(m_model->recoveryBase()), std::filesystem::path(folder.toStdString()));

    // A cancel is the user's answer: no other dialog follows and nothing changes.
    m_fake->response = 1;
    m_model->chooseRecoveryBase();
    // The cancel is a single further call, the third, and recoveryBase keeps the folder chosen
    // before.
    EXPECT_EQ(m_fake->calls.size(), 3u);
    EXPECT_EQ(std::filesystem::path(m_model->recoveryBase()), std::filesystem::path(folder.toStdString()));
}

TEST_F(PortalFileChooserTest, NoPortalOrAnOldOneLeavesTheChoiceToTheOtherPanel)
{
    PortalFileChooser::Request folder;
    folder.kind = PortalFileChooser::Request::Kind::chooseFolder;
    // Before version 3 the portal could not pick a folder.
    m_fake->versionNumber = 2;
    PortalFileChooser onBus(m_bus.connect());
    // Refused from the version property alone: no OpenFile or SaveFile reaches the fake.
    EXPECT_EQ(onBus.choose(folder, &m_window).kind, PortalFileChooser::Outcome::Kind::unavailable);
    EXPECT_TRUE(m_fake->calls.empty());

    // With the well-known name gone, even a default Request finds no portal and reports
    // unavailable.
    m_service.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    PortalFileChooser::Request open;
    EXPECT_EQ(onBus.choose(open, &m_window).kind, PortalFileChooser::Outcome::Kind::unavailable);
    EXPECT_TRUE(m_fake->calls.empty());
}

}

}  // namespace portal_file_chooser_tests

#include "PortalFileChooserTests.moc"
