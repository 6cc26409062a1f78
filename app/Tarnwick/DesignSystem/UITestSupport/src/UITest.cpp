/*
 * Helpers for widget tests: they size and grab widgets into PNG files under the build folder,
 * count and compare pixel colours, and switch the application palette between appearances.
 * saveGrab() relies on settleSize() and screensFolder(). staleColours() compares a grab and its
 * labels against the palette tokens of both appearances, and ScopedAppearance wraps
 * setAppearance() so that the earlier appearance comes back.
 */
#include "UITestSupport/UITest.hpp"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace tarnwick::uitest {

QString screensFolder()
{
    // TARNWICK_BUILD_DIR is a string literal joined to "/screens" at compile time. mkpath runs on
    // every call and its result is ignored, so a failure only shows up later as a failed save.
    QString folder = QStringLiteral(TARNWICK_BUILD_DIR "/screens");
    QDir().mkpath(folder);
    return folder;
}

void settleSize(QWidget& widget)
{
    // Polishing first lets the style settle fonts and hints before adjustSize() measures them.
    widget.ensurePolished();
    widget.adjustSize();
    QLayout* layout = widget.layout();
    // std::max only ever grows the height; e.g. a frame fixed at 420 wide whose rows wrap gets the
    // height those rows need at 420.
    if (layout && layout->hasHeightForWidth())
        widget.resize(widget.width(), std::max(widget.height(), layout->totalHeightForWidth(widget.width())));
}

QString saveGrab(QWidget& widget, const QString& name)
{
    // A widget that was shown or resized keeps its size; only one that was never sized is settled
    // first.
    if (!widget.isVisible() && !widget.testAttribute(Qt::WA_Resized))
        settleSize(widget);
    QString path = QDir(screensFolder()).filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path))
        return {};
    return path;
}

bool colorsClose(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

int pixelsNear(QWidget& widget, const QColor& color, int tolerance)
{
    // Every call grabs again, so the count follows the widget's current palette.
    const QImage image = widget.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (colorsClose(image.pixelColor(x, y), color, tolerance))
                ++count;
        }
    }
    return count;
}

QColor blend(const QColor& over, const QColor& under, double alpha)
{
    // Mixes each channel linearly and returns an opaque colour; e.g. red 1.0 drawn over 0.0 at
    // alpha 0.4 gives 0.4. The inputs' own alpha is ignored.
    return QColor::fromRgbF(over.redF() * alpha + under.redF() * (1 - alpha),
                            over.greenF() * alpha + under.greenF() * (1 - alpha),
                            over.blueF() * alpha + under.blueF() * (1 - alpha));
}

QStringList staleColours(QWidget& screen, Appearance shown)
{
    const Appearance other = shown == Appearance::dark ? Appearance::light : Appearance::dark;
    QSet<QRgb> current;
    // QColor::rgb() is always opaque, so these keys compare directly with the opaque pixels of an
    // RGB32 grab.
    for (const QString& name : Palette::assetNames())
        current.insert(Palette::named(name, shown).rgb());
    QHash<QRgb, QString> stale;
    for (const QString& name : Palette::assetNames()) {
        // Colours present in both appearances are skipped because they cannot tell the two apart;
        // when two tokens share a colour, insert() keeps the last name.
        const QColor colour = Palette::named(name, other);
        // Translucent tokens never show as themselves.
        if (colour.alpha() == 255 && !current.contains(colour.rgb()))
            stale.insert(colour.rgb(), name);
    }

    QSet<QString> found;
    // A patch is a run of one colour longer than antialiased text draws, whose edges blend into passing
    // token values.
    constexpr int kPatchRun = 16;
    const QImage pixels = screen.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        int run = 0;
        for (int x = 0; x < pixels.width(); ++x) {
            // run counts identical pixels ending at x. A hit is recorded only when run reaches
            // exactly 16, so a long run reports once per row, and the set merges repeats across
            // rows.
            run = x > 0 && line[x] == line[x - 1] ? run + 1 : 1;
            auto hit = stale.constFind(line[x] | 0xff000000);
            if (run == kPatchRun && hit != stale.constEnd())
                found.insert(QStringLiteral("patch of %1").arg(*hit));
        }
    }
    // Labels are judged by their palette's foreground colour, not by drawn pixels; hidden and
    // empty labels are skipped, and the text is cut to 24 characters in the message.
    for (QLabel* label : screen.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&screen) || label->text().isEmpty())
            continue;
        auto hit = stale.constFind(label->palette().color(label->foregroundRole()).rgb());
        if (hit != stale.constEnd())
            found.insert(QStringLiteral("text of %1 in %2").arg(label->text().left(24), *hit));
    }
    QStringList names(found.begin(), found.end());
    // Sorting gives the list a stable order for test messages.
    names.sort();
    return names;
}

void setAppearance(Appearance appearance)
{
    QApplication::setPalette(Palette::qtPalette(appearance));
}

// Captures the appearance in force before switching, so nested scopes restore their appearances in
// reverse order.
ScopedAppearance::ScopedAppearance(Appearance appearance)
    : m_previous(currentAppearance())
{
    setAppearance(appearance);
}

ScopedAppearance::~ScopedAppearance()
{
    setAppearance(m_previous);
}

}
