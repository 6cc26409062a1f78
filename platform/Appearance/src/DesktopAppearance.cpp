#include "Appearance/DesktopAppearance.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace tarnwick {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");

// A portal that is slow to start must not leave the application in the wrong colours for long.
constexpr int kReadTimeoutMs = 3000;
// An answer that comes too late is lost: a portal still starting, or an application whose own thread was busy
// when the answer came, gets asked again, so that one slow moment does not keep the wrong colours all session.
constexpr int kReadAttempts = 10;

// The older Read wraps the value in one more variant; ReadOne does not. Peel every layer.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 4; ++depth) {
        if (value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
            continue;
        }
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const auto argument = value.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType)
                break;
            value = qdbus_cast<QDBusVariant>(argument).variant();
            continue;
        }
        break;
    }
    return value;
}

}

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QDBusMessage)));
    read(kAppearanceGroup, kColorSchemeKey, false);
    read(kInterfaceGroup, kAnimationsKey, false);
}

void DesktopAppearance::read(const QString& group, const QString& key, bool legacy, int attempt)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       legacy ? QStringLiteral("Read") : QStringLiteral("ReadOne"));
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, group, key, legacy, attempt](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                QDBusPendingReply<QDBusVariant> reply = *finished;
                if (!reply.isError()) {
                    apply(group, key, reply.value().variant());
                    return;
                }
                const QDBusError::ErrorType error = reply.error().type();
                // Portals before version 2 have only Read.
                if (!legacy && error == QDBusError::UnknownMethod)
                    read(group, key, true);
                else if ((error == QDBusError::NoReply || error == QDBusError::Timeout) && attempt < kReadAttempts)
                    read(group, key, legacy, attempt + 1);
            });
}

void DesktopAppearance::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    apply(arguments[0].toString(), arguments[1].toString(), arguments[2]);
}

void DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& raw)
{
    const QVariant value = unwrap(raw);
    if (group == kAppearanceGroup && key == kColorSchemeKey) {
        const int type = value.userType();
        const bool numeric = type == QMetaType::UInt || type == QMetaType::Int;
        const uint code = numeric ? value.toUInt() : 0;
        // 0 and anything unknown state no preference.
        ColorScheme scheme = ColorScheme::noPreference;
        if (code == 1)
            scheme = ColorScheme::dark;
        else if (code == 2)
            scheme = ColorScheme::light;
        if (scheme == m_scheme)
            return;
        m_scheme = scheme;
        emit colorSchemeChanged(scheme);
        return;
    }
    if (group == kInterfaceGroup && key == kAnimationsKey) {
        if (value.userType() != QMetaType::Bool)
            return;
        const bool reduce = !value.toBool();
        if (reduce == m_reduceMotion)
            return;
        m_reduceMotion = reduce;
        emit reduceMotionChanged(reduce);
    }
}

}
