#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace tarnwick {

/// One release listed in an appcast.
struct AppcastItem {
    /// Dotted numbers, compared with the running version.
    QString version;
    /// What the user is shown; the version when the feed gives no other text.
    QString displayVersion;
    /// The release's web page; empty unless the feed gives an http or https address.
    QUrl releasePage;

    bool operator==(const AppcastItem&) const = default;
};

/// The update feed: RSS 2.0 whose items carry an enclosure with a `version` attribute (and optionally a
/// `displayVersion` attribute, in any namespace) and a `link` to the release page.
namespace Appcast {

/// The items that carry a well-formed version, in feed order; nothing when the text is not RSS or no item
/// has a usable version.
std::optional<std::vector<AppcastItem>> parse(const QByteArray& xml);

/// The item with the highest version; nothing for an empty list.
std::optional<AppcastItem> newest(const std::vector<AppcastItem>& items);

/// True for one or more dot-separated runs of decimal digits ("2", "1.10.3").
bool isVersion(const QString& text);

/// Numeric, part by part, missing parts counting as 0: "1.10" > "1.9", "1.0" == "1". Negative, 0 or positive.
/// Both texts must pass isVersion().
int compareVersions(const QString& a, const QString& b);

}

}
