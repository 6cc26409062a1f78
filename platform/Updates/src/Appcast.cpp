/*
 * Reads an RSS appcast into release items and orders dotted numeric versions. parse walks the XML
 * once with a stream reader. For each item it collects the enclosure's version and optional
 * display version and a plain link, and it keeps only items whose version passes isVersion. newest
 * then picks the highest of those by compareVersions. Versions are compared as digit strings, so
 * parts of any length compare without being converted to integers.
 */
#include "Updates/Appcast.hpp"

#include <QStringView>
#include <QXmlStreamReader>

#include <algorithm>

namespace tarnwick::Appcast {

namespace {

// A feed lists a few dozen releases; anything far beyond is not a feed worth reading on.
constexpr int kMaxItems = 10000;

// Raw text gathered between an item's start and end tags; it is checked and turned into an
// AppcastItem only at the end tag.
struct ItemFields {
    QString version;
    QString displayVersion;
    QString link;
};

// Matches on local name only, so a prefixed attribute such as tw:version counts as version; an
// absent attribute gives an empty string.
QString attribute(const QXmlStreamAttributes& attributes, QLatin1StringView localName)
{
    for (const QXmlStreamAttribute& each : attributes) {
        if (each.name() == localName)
            return each.value().toString().trimmed();
    }
    return {};
}

// Anything else gives an empty QUrl, so an item with a rejected link still keeps its version.
QUrl webPage(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    // The address comes from the network and is handed to the desktop: only web pages, nothing it might run.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "https" && url.scheme() != "http"))
        return {};
    return url;
}

// Strips leading zeros so that parts of any length compare by length, then digit by digit.
QStringView significant(QStringView part)
{
    // Keeps one character, so "000" becomes "0" and "007" becomes "7".
    while (part.size() > 1 && part.front() == u'0')
        part = part.mid(1);
    return part;
}

}

// Requires one or more parts, each non-empty and all digits: "1.10" passes, while "", "1.",
// "1..2", "v1" and "-1" do not.
bool isVersion(const QString& text)
{
    if (text.isEmpty())
        return false;
    const auto parts = QStringView(text).split(u'.');
    return std::all_of(parts.begin(), parts.end(), [](QStringView part) {
        return !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    });
}

// Missing trailing parts count as "0", so "1.0" equals "1". Example "1.10" against "1.9": the
// first parts are equal, then "10" is longer than "9", giving 1.
int compareVersions(const QString& a, const QString& b)
{
    const auto left = QStringView(a).split(u'.');
    const auto right = QStringView(b).split(u'.');
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        QStringView l = significant(i < left.size() ? left[i] : QStringView(u"0"));
        QStringView r = significant(i < right.size() ? right[i] : QStringView(u"0"));
        if (l.size() != r.size())
            return l.size() < r.size() ? -1 : 1;
        if (int order = l.compare(r); order != 0)
            return order < 0 ? -1 : 1;
    }
    return 0;
}

// Gives nothing for malformed or truncated XML, a root other than rss, more than kMaxItems items,
// or no item with a valid version.
std::optional<std::vector<AppcastItem>> parse(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    std::vector<AppcastItem> items;
    std::optional<ItemFields> item;
    bool sawRss = false;
    int itemCount = 0;

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            // The first start element decides: any root other than rss refuses the whole document.
            if (!sawRss) {
                if (name != QLatin1StringView("rss"))
                    return std::nullopt;
                sawRss = true;
            } else if (name == QLatin1StringView("item")) {
                if (++itemCount > kMaxItems)
                    return std::nullopt;
                // A new item start discards any fields gathered for an earlier unclosed item.
                item = ItemFields {};
            } else if (item && name == QLatin1StringView("enclosure")) {
                // A later enclosure in the same item overwrites both values.
                item->version = attribute(reader.attributes(), QLatin1StringView("version"));
                item->displayVersion = attribute(reader.attributes(), QLatin1StringView("displayVersion"));
            } else if (item && name == QLatin1StringView("link") && reader.namespaceUri().isEmpty()) {
                item->link = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1StringView("item") && item) {
            // Items without a valid version are dropped silently; an empty displayVersion falls
            // back to version.
            if (isVersion(item->version)) {
                QString shown = item->displayVersion.isEmpty() ? item->version : item->displayVersion;
                items.push_back({item->version, shown, webPage(item->link)});
            }
            item.reset();
        }
    }
    // hasError also catches a document cut short, so a truncated feed is refused even when
    // complete items were read.
    if (reader.hasError() || !sawRss || items.empty())
        return std::nullopt;
    return items;
}

std::optional<AppcastItem> newest(const std::vector<AppcastItem>& items)
{
    // std::max_element keeps the first of equal maxima, so "1.0" listed before "1" wins.
    auto best = std::max_element(items.begin(), items.end(), [](const AppcastItem& a, const AppcastItem& b) {
        return compareVersions(a.version, b.version) < 0;
    });
    if (best == items.end())
        return std::nullopt;
    return *best;
}

}
