#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

/// A dbus-daemon of the test's own, without activatable services, so that no real desktop service starts.
/// isRunning() is false when dbus-daemon is not installed.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid())
            return;
        QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                  "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_process.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
        if (!m_process.waitForStarted())
            return;
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    ~PrivateSessionBus()
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_process.kill();
        m_process.waitForFinished();
    }

    bool isRunning() const { return !m_address.isEmpty(); }

    /// A new connection of its own to this bus.
    QDBusConnection connect()
    {
        QString name = QStringLiteral("private-bus-%1").arg(m_connections.size());
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
    QStringList m_connections;
};

/// A test with a private session bus of its own, in a QCoreApplication; it skips when dbus-daemon is missing.
class PrivateSessionBusTest : public testing::Test {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "PrivateSessionBusTest";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        if (!m_bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
    }

    /// Runs the event loop until `done` holds or a minute has passed.
    static bool waitFor(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    PrivateSessionBus m_bus;
};
