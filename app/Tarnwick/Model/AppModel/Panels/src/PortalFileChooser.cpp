/*
 * Runs one file-chooser request through the desktop portal over D-Bus and blocks in a local event
 * loop until the request's Response signal arrives. choose() reads the interface's version
 * property, builds the option map and subscribes to Response at the request path it expects before
 * calling OpenFile or SaveFile. The option map holds custom-marshalled filters, a NUL-terminated
 * folder and a per-request token. The waiter holds the signal's code and results, and the loop
 * also ends when the portal service leaves the bus. A failure before the portal accepts the
 * request returns unavailable, so the caller can fall back to another dialog.
 */
#include "AppModelPanels/PortalFileChooser.hpp"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace tarnwick {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kChooserInterface = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Asking whether the portal is there must not hold the window up for long; a portal that is there
// answers a request at once (the chooser's answer comes later, as a signal).
constexpr int kProbeTimeoutMs = 1500;
// Limit for the OpenFile or SaveFile call that creates the request, not for the user's choice.
constexpr int kRequestTimeoutMs = 5000;
// The first version whose OpenFile can choose a folder.
constexpr unsigned kFolderVersion = 3;

/// One glob rule of a portal filter: (us), 0 for a glob pattern.
struct PortalFilterRule {
    // Written as D-Bus uint then string, matching the (us) signature.
    uint kind = 0;
    QString pattern;
};

/// A named filter: (sa(us)).
struct PortalFilter {
    QString name;
    QList<PortalFilterRule> rules;
};

}

}

Q_DECLARE_METATYPE(tarnwick::PortalFilterRule)
Q_DECLARE_METATYPE(tarnwick::PortalFilter)

namespace tarnwick {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilterRule& rule)
{
    argument.beginStructure();
    argument << rule.kind << rule.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilterRule& rule)
{
    argument.beginStructure();
    argument >> rule.kind >> rule.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalFilter& filter)
{
    argument.beginStructure();
    argument << filter.name << filter.rules;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalFilter& filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.rules;
    argument.endStructure();
    return argument;
}

void registerPortalTypes()
{
    // The static initializer runs the registrations once however many choosers are made; the
    // filters' QVariant cannot be marshalled until they are registered.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalFilterRule>();
        qDBusRegisterMetaType<QList<PortalFilterRule>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<QList<PortalFilter>>();
        return true;
    }();
    Q_UNUSED(registered);
}

/// The portal names its request object after the caller's unique bus name and a token of the caller's.
QString requestPath(const QDBusConnection& bus, const QString& token)
{
    QString sender = bus.baseService();
    // Drops the leading colon and turns dots into underscores: ":1.42" with token "tarnwick1"
    // gives ".../request/1_42/tarnwick1".
    sender.remove(0, 1).replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

/// "x11:" and the window's id on X11; nothing elsewhere, where the chooser then opens on its own.
QString parentWindowHandle(QWidget* parent)
{
    if (!parent)
        return {};
    QWidget* window = parent->window();
    const QString platform = QGuiApplication::platformName();
    if (platform != QStringLiteral("xcb"))
        return {};
    // The window id in hex, so id 0x3a00007 gives "x11:3a00007".
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

/// Receives the one Response of a request.
class ResponseWaiter final : public QObject {
    Q_OBJECT

public:
    // Starts at 2 so a loop that ends without a Response counts as neither a choice (0) nor a user
    // cancel (1).
    uint response = 2;
    QVariantMap results;
    bool answered = false;
    QEventLoop loop;

public slots:
    void onResponse(uint code, const QVariantMap& values)
    {
        response = code;
        results = values;
        answered = true;
        loop.quit();
    }
};

}

PortalFileChooser::PortalFileChooser(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    registerPortalTypes();
}

std::shared_ptr<PortalFileChooser> PortalFileChooser::onSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() ? std::make_shared<PortalFileChooser>(bus) : nullptr;
}

unsigned PortalFileChooser::version()
{
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kChooserInterface << QStringLiteral("version");
    QDBusReply<QDBusVariant> reply = m_bus.call(get, QDBus::Block, kProbeTimeoutMs);
    return reply.isValid() ? reply.value().variant().toUInt() : 0;
}

PortalFileChooser::Outcome PortalFileChooser::choose(const Request& request, QWidget* parent)
{
    const unsigned portalVersion = m_bus.isConnected() ? version() : 0;
    // A folder request to a portal older than version 3 also returns unavailable, so the Qt folder
    // dialog is used instead.
    if (portalVersion == 0 || (request.kind == Request::Kind::chooseFolder && portalVersion < kFolderVersion))
        return {};

    QVariantMap options;
    // The counter makes each request's token, and so its request path, unique for this chooser.
    const QString token = QStringLiteral("tarnwick%1").arg(++m_requests);
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    if (request.kind == Request::Kind::chooseFolder)
        options.insert(QStringLiteral("directory"), true);
    if (!request.patterns.isEmpty()) {
        PortalFilter filter {request.filterName, {}};
        for (const QString& pattern : request.patterns)
            filter.rules.append({0, pattern});
        // Any other file may be opened as raw bytes too.
        const QList<PortalFilter> filters {filter, PortalFilter {QStringLiteral("All files"), {{0, QStringLiteral("*")}}}};
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        // The named filter is preselected, ahead of "All files".
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filter));
    }
    if (!request.folder.empty()) {
        QByteArray folder = QByteArray::fromStdString(request.folder.string());
        // The portal takes the folder as a byte array with a trailing NUL.
        folder.append('\0');
        options.insert(QStringLiteral("current_folder"), folder);
    }
    if (request.kind == Request::Kind::saveFile && !request.proposedName.isEmpty())
        options.insert(QStringLiteral("current_name"), request.proposedName);

    // Listening before the call: the portal may answer before the call's own reply arrives.
    ResponseWaiter waiter;
    QString path = requestPath(m_bus, token);
    // Subscribing before the call keeps a Response sent at once from being lost.
    m_bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), &waiter,
        SLOT(onResponse(uint,QVariantMap)));

    const QString method = request.kind == Request::Kind::saveFile ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile");
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kChooserInterface, method);
    call << parentWindowHandle(parent) << request.title << options;
    QDBusReply<QDBusObjectPath> handle = m_bus.call(call, QDBus::Block, kRequestTimeoutMs);
    // With no valid handle the request never started: drop the subscription and report
    // unavailable.
    if (!handle.isValid()) {
        m_bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), &waiter,
            SLOT(onResponse(uint,QVariantMap)));
        return {};
    }
    // Older portals chose the request's path themselves.
    if (handle.value().path() != path) {
        m_bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), &waiter,
            SLOT(onResponse(uint,QVariantMap)));
        path = handle.value().path();
        m_bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), &waiter,
            SLOT(onResponse(uint,QVariantMap)));
    }

    // The chooser is another program's window: keep the user out of ours until it answers.
    QPointer<QWidget> window = parent ? parent->window() : nullptr;
    // Only a window that was enabled is disabled and later enabled again; the QPointer keeps the
    // code from touching a window destroyed during the nested loop.
    const bool wasEnabled = window && window->isEnabled();
    if (wasEnabled)
        window->setEnabled(false);
    // A portal that goes away never answers.
    QDBusServiceWatcher watcher(kPortalService, m_bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &waiter.loop, &QEventLoop::quit);
    // If the Response has already come, exec() would wait for a second one that never arrives.
    if (!waiter.answered)
        waiter.loop.exec();
    if (window && wasEnabled)
        window->setEnabled(true);
    m_bus.disconnect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), &waiter,
        SLOT(onResponse(uint,QVariantMap)));

    // If the portal leaves the bus, response stays 2 and there are no uris, so the request ends as
    // cancelled, not unavailable.
    if (waiter.response == 1)
        return {Outcome::Kind::cancelled, {}};
    const QStringList uris = waiter.results.value(QStringLiteral("uris")).toStringList();
    const QUrl chosen = uris.isEmpty() ? QUrl() : QUrl(uris.front());
    // A failure code or a URI that is not a local file is also treated as a cancel, so no fallback
    // dialog opens after the user has answered.
    if (waiter.response != 0 || !chosen.isLocalFile())
        return {Outcome::Kind::cancelled, {}};
    return {Outcome::Kind::chosen, std::filesystem::path(chosen.toLocalFile().toStdString())};
}

}

#include "PortalFileChooser.moc"
