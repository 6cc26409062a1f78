/*
 * Keeps the settings as a QJsonObject that the constructor reads once from the file and that
 * store() rewrites whole after every setter. Getters never touch the disk. Under the mutex,
 * storedString and storedFlag return an empty string or the fallback when a key is absent or holds
 * another JSON type. Each getter then applies its own default. Setters store whatever they are
 * given and validate nothing, so an unknown layout text is written to the file but read back as
 * "By date".
 */
#include "Settings/Settings.hpp"

#include "Log/Log.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <initializer_list>

namespace tarnwick {

namespace {

// These are the JSON keys in the file; renaming one makes values already stored unreachable.
constexpr const char* kRecoveryLayout = "recoveryLayout";
constexpr const char* kShowJustFound = "showJustFound";
constexpr const char* kRecoveryBase = "recoveryBase";
constexpr const char* kResultsViewMode = "resultsViewMode";
constexpr const char* kUpdateFeedURL = "updateFeedURL";
constexpr const char* kAutomaticallyChecksForUpdates = "automaticallyChecksForUpdates";
constexpr const char* kLastUpdateCheck = "lastUpdateCheck";
constexpr const char* kDefaultUpdateFeedURL = "https://tarnwick.app/appcast.xml";

const Logger& logger()
{
    static const Logger log("app.tarnwick", "Settings");
    return log;
}

QJsonObject readObject(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty object, meaning every default, and nothing is
    // written until a setter runs.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error {};
    QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON that is an array or a scalar is also rejected here.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // A damaged file gives the defaults; the next change writes a sound one.
        logger().error("settings file is not a JSON object: " + path.toStdString());
        return {};
    }
    return document.object();
}

// Exact, case-sensitive match. For example "by date" matches none of the allowed texts and gives
// the fallback "By date".
QString oneOf(const QString& value, std::initializer_list<const char*> allowed, const char* fallback)
{
    for (const char* each : allowed) {
        if (value == QLatin1String(each))
            return value;
    }
    return QString::fromLatin1(fallback);
}

}

Settings::Settings()
    : Settings(defaultFilePath())
{
}

// m_values is initialised after m_filePath because it is declared after it, so readObject sees the
// path that was set.
Settings::Settings(QString filePath)
    : m_filePath(std::move(filePath))
    , m_values(readObject(m_filePath))
{
}

QString Settings::defaultFilePath()
{
    // GenericConfigLocation follows XDG_CONFIG_HOME, or ~/.config when that is unset.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tarnwick/settings.json");
}

QString Settings::recoveryLayout() const
{
    return oneOf(storedString(kRecoveryLayout), {"By date", "By type", "One folder"}, "By date");
}

void Settings::setRecoveryLayout(const QString& layout)
{
    store(kRecoveryLayout, layout);
}

bool Settings::showJustFound() const
{
    return storedFlag(kShowJustFound, true);
}

void Settings::setShowJustFound(bool show)
{
    store(kShowJustFound, show);
}

QString Settings::recoveryBase() const
{
    // An empty stored string counts as no value.
    QString stored = storedString(kRecoveryBase);
    if (!stored.isEmpty())
        return stored;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath();
    // With Pictures at /home/u/Pictures, this gives /home/u/Pictures/Recovered. A stored path is
    // returned without "Recovered" appended.
    return QDir(pictures).filePath(QStringLiteral("Recovered"));
}

void Settings::setRecoveryBase(const QString& path)
{
    store(kRecoveryBase, path);
}

QString Settings::resultsViewMode() const
{
    return oneOf(storedString(kResultsViewMode), {"grid", "list"}, "grid");
}

void Settings::setResultsViewMode(const QString& mode)
{
    store(kResultsViewMode, mode);
}

QString Settings::updateFeedURL() const
{
    QString stored = storedString(kUpdateFeedURL);
    return stored.isEmpty() ? QString::fromLatin1(kDefaultUpdateFeedURL) : stored;
}

void Settings::setUpdateFeedURL(const QString& url)
{
    store(kUpdateFeedURL, url);
}

bool Settings::automaticallyChecksForUpdates() const
{
    return storedFlag(kAutomaticallyChecksForUpdates, true);
}

void Settings::setAutomaticallyChecksForUpdates(bool checks)
{
    store(kAutomaticallyChecksForUpdates, checks);
}

std::optional<QDateTime> Settings::lastUpdateCheck() const
{
    // An empty, wrongly typed or non-ISO value gives an invalid date and so nothing. The setter
    // writes UTC ISO text with milliseconds, so a value written here round-trips exactly.
    QDateTime date = QDateTime::fromString(storedString(kLastUpdateCheck), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

void Settings::setLastUpdateCheck(const QDateTime& date)
{
    store(kLastUpdateCheck, date.toUTC().toString(Qt::ISODateWithMs));
}

bool Settings::storedFlag(const char* key, bool fallback) const
{
    std::lock_guard lock(m_mutex);
    QJsonValue value = m_values.value(QLatin1String(key));
    // A JSON string such as "false" is not a Boolean and yields the fallback.
    return value.isBool() ? value.toBool() : fallback;
}

QString Settings::storedString(const char* key) const
{
    std::lock_guard lock(m_mutex);
    QJsonValue value = m_values.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

void Settings::store(const char* key, const QJsonValue& value)
{
    std::lock_guard lock(m_mutex);
    // Changed in memory before the write, so a failed write still changes what this store returns,
    // but the change is gone after a restart.
    m_values.insert(QLatin1String(key), value);
    // Creates the config folder on the first write.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // Written whole through a temporary file, so that a crash never leaves half a settings file.
    QSaveFile file(m_filePath);
    // Short-circuits: a failed open or write skips commit(), and an uncommitted QSaveFile leaves
    // the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(m_values).toJson()) < 0 || !file.commit())
        logger().error("settings could not be written to " + m_filePath.toStdString() + ": "
                       + file.errorString().toStdString());
}

}
