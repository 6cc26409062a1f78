#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace tarnwick {

/// The colour scheme a desktop asks applications to use.
enum class ColorScheme { noPreference, dark, light };

/// The desktop's light or dark preference and its animation switch, read from the XDG desktop portal's
/// settings on the session bus and followed while the application runs. Reads are asynchronous: until the
/// portal answers, and for good when there is none, it reports no preference and animations on.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    explicit DesktopAppearance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    ColorScheme colorScheme() const { return m_scheme; }
    /// True when the desktop has turned its animations off.
    bool reduceMotion() const { return m_reduceMotion; }

signals:
    void colorSchemeChanged(ColorScheme scheme);
    void reduceMotionChanged(bool reduce);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    /// `attempt` counts from 1; a read that gets no answer in time is made again, up to kReadAttempts.
    void read(const QString& group, const QString& key, bool legacy, int attempt = 1);
    void apply(const QString& group, const QString& key, const QVariant& value);

    QDBusConnection m_bus;
    ColorScheme m_scheme = ColorScheme::noPreference;
    bool m_reduceMotion = false;
};

}
