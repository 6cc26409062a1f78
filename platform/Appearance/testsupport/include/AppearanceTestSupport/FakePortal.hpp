#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <map>
#include <utility>

namespace tarnwick::test {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");

/// The portal's settings interface as a desktop serves it: ReadOne (unless `legacy`), the older Read that
/// wraps its answer in a second variant, and SettingChanged.
class FakePortal : public QDBusVirtualObject {
public:
    FakePortal(QDBusConnection bus, bool legacy)
        : m_bus(std::move(bus))
        , m_legacy(legacy)
    {
    }

    std::map<std::pair<QString, QString>, QVariant> values;
    /// Reads taken without an answer before the portal answers any, as a portal still starting up leaves them;
    /// the caller sees its own timeout.
    int unansweredReads = 0;

    bool publish()
    {
        return m_bus.registerVirtualObject(kPortalPath, this) && m_bus.registerService(kPortalService);
    }

    void change(const QString& group, const QString& key, const QVariant& value)
    {
        values[{group, key}] = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

    /// What a desktop sends when the user switches: 0 no preference, 1 dark, 2 light.
    void changeColorScheme(uint code)
    {
        change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), code);
    }
    void changeAnimations(bool on)
    {
        change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), on);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != kPortalInterface)
            return false;
        const bool readOne = message.member() == QStringLiteral("ReadOne") && !m_legacy;
        const bool read = message.member() == QStringLiteral("Read");
        if (!readOne && !read) {
            connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
            return true;
        }
        if (unansweredReads > 0) {
            --unansweredReads;
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        auto found = values.find({arguments.value(0).toString(), arguments.value(1).toString()});
        if (found == values.end()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        QVariant answer = QVariant::fromValue(QDBusVariant(found->second));
        if (read)
            answer = QVariant::fromValue(QDBusVariant(answer));
        connection.send(message.createReply(answer));
        return true;
    }

private:
    QDBusConnection m_bus;
    bool m_legacy;
};

}
