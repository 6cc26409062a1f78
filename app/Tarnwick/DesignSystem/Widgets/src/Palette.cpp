/*
 * Maps colour token names to a light and a dark colour, read once from colors.json in the resource
 * bundle, and hands them out for the appearance the running application shows. catalogue() loads
 * the file on first use through Resources::path, which also registers the bundle. named() looks a
 * token up, and both the Palette accessors and qtPalette() go through it. The accessors choose the
 * appearance again on each call from the application palette's window lightness. qtPalette() takes
 * the appearance as an argument, so it can build a palette for either one.
 */
#include "DesignWidgets/Palette.hpp"

#include "DesignWidgets/Resources.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick {

namespace {

// Both colours of one token. A missing or unparsable value gives an invalid QColor rather than
// dropping the token.
struct ColorPair {
    QColor light;
    QColor dark;
};

// Returns an empty table when the file can't be opened, or when it holds no JSON object, since
// fromJson then yields a null document whose object() is empty; every lookup then misses.
QHash<QString, ColorPair> loadCatalogue()
{
    QHash<QString, ColorPair> catalogue;
    QFile file(Resources::path(QStringLiteral("colors.json")));
    if (!file.open(QIODevice::ReadOnly))
        return catalogue;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        // A value that isn't an object reads as an empty object, so that key is still inserted,
        // with both colours invalid.
        QJsonObject entry = it.value().toObject();
        catalogue.insert(it.key(), {QColor::fromString(entry.value(QLatin1String("light")).toString()),
                                    QColor::fromString(entry.value(QLatin1String("dark")).toString())});
    }
    return catalogue;
}

// The function-local static loads the file once, on first call, and the table never changes
// afterwards; edits to colors.json while running are not seen.
const QHash<QString, ColorPair>& catalogue()
{
    static const QHash<QString, ColorPair> colors = loadCatalogue();
    return colors;
}

// Each accessor resolves against the appearance at call time, so a QColor kept from an earlier
// call goes stale after a light/dark switch.
QColor token(const char* assetName)
{
    return Palette::named(QLatin1String(assetName), currentAppearance());
}

}

// Judges the appearance from the application palette: a window colour with HSL lightness under
// 128, half of the 0–255 range, counts as dark. Before a QGuiApplication exists, it answers light.
// Once a qtPalette() result is the application palette, this reads back its WindowBackground, so a
// dark WindowBackground of lightness 128 or more would read as light.
Appearance currentAppearance()
{
    if (!qGuiApp)
        return Appearance::light;
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark
                                                                                 : Appearance::light;
}

namespace Palette {

QColor window() { return token("WindowBackground"); }
QColor sidebar() { return token("Sidebar"); }
QColor card() { return token("Card"); }
QColor panel() { return token("InnerPanel"); }
QColor hairline() { return token("Hairline"); }
QColor ink1() { return token("Ink1"); }
QColor ink2() { return token("Ink2"); }
QColor ink3() { return token("Ink3"); }
QColor selection() { return token("SelectionFill"); }
QColor highlight() { return token("HighlightFill"); }
QColor highlightRing() { return token("HighlightRing"); }
QColor accent() { return token("AccentColor"); }
QColor accentText() { return token("AccentText"); }
QColor danger() { return token("Danger"); }
QColor amberTop() { return token("AmberTop"); }
QColor amberBottom() { return token("AmberBottom"); }
QColor amberLip() { return token("AmberLip"); }
QColor onAmber() { return token("OnAmber"); }
QColor inkTop() { return token("InkButtonTop"); }
QColor inkBottom() { return token("InkButtonBottom"); }
QColor inkLip() { return token("InkButtonLip"); }
QColor onInk() { return token("OnInkButton"); }
QColor previewStage() { return token("PreviewStage"); }
QColor shadow() { return token("Shadow"); }
QColor imageBadge() { return token("ImageBadge"); }
QColor onImage() { return token("OnImage"); }
QColor onImageCream() { return token("OnImageCream"); }

// An unknown name gives a default-constructed, invalid QColor instead of failing. Every appearance
// other than dark takes the light colour.
QColor named(const QString& assetName, Appearance appearance)
{
    auto it = catalogue().constFind(assetName);
    if (it == catalogue().constEnd())
        return {};
    return appearance == Appearance::dark ? it->dark : it->light;
}

// Lists the names in the same order as the accessors above, not the keys found in colors.json, so
// a new accessor token has to be added here too.
QStringList assetNames()
{
    return {QStringLiteral("WindowBackground"), QStringLiteral("Sidebar"),       QStringLiteral("Card"),
            QStringLiteral("InnerPanel"),       QStringLiteral("Hairline"),      QStringLiteral("Ink1"),
            QStringLiteral("Ink2"),             QStringLiteral("Ink3"),          QStringLiteral("SelectionFill"),
            QStringLiteral("HighlightFill"),    QStringLiteral("HighlightRing"), QStringLiteral("AccentColor"),
            QStringLiteral("AccentText"),       QStringLiteral("Danger"),        QStringLiteral("AmberTop"),
            QStringLiteral("AmberBottom"),      QStringLiteral("AmberLip"),      QStringLiteral("OnAmber"),
            QStringLiteral("InkButtonTop"),     QStringLiteral("InkButtonBottom"), QStringLiteral("InkButtonLip"),
            QStringLiteral("OnInkButton"),      QStringLiteral("PreviewStage"),  QStringLiteral("Shadow"),
            QStringLiteral("ImageBadge"),       QStringLiteral("OnImage"),       QStringLiteral("OnImageCream")};
}

// Roles not set below keep the values of a default-constructed QPalette. Card serves Base, Button,
// ToolTipBase and Light, and Hairline serves both Mid and Dark.
QPalette qtPalette(Appearance appearance)
{
    auto color = [appearance](const char* name) { return named(QLatin1String(name), appearance); };
    QPalette palette;
    QColor window = color("WindowBackground");
    QColor text = color("Ink1");
    QColor muted = color("Ink3");
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, color("Card"));
    palette.setColor(QPalette::AlternateBase, color("InnerPanel"));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Button, color("Card"));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, color("Danger"));
    palette.setColor(QPalette::Highlight, color("AccentColor"));
    palette.setColor(QPalette::HighlightedText, color("OnAmber"));
    palette.setColor(QPalette::Link, color("AccentText"));
    palette.setColor(QPalette::ToolTipBase, color("Card"));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Light, color("Card"));
    palette.setColor(QPalette::Midlight, color("InnerPanel"));
    palette.setColor(QPalette::Mid, color("Hairline"));
    palette.setColor(QPalette::Dark, color("Hairline"));
    palette.setColor(QPalette::Shadow, color("Shadow"));
    // Only these three text roles get their own Disabled colour. The two-argument setColor calls
    // above set a role in every colour group, while this call touches the Disabled group alone.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, muted);
    return palette;
}

}

}
