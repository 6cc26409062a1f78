/*
 * Shows the app model's current source as a symbol beside a one-line title made of its name and
 * capacity. refresh recomputes both strings whenever the source or the drive descriptions change.
 * It touches the accessible name, geometry and paint only when either string differs. symbolFor
 * and titleFor are static and read only their arguments, so the choice of symbol and text can be
 * checked without a widget. driveSymbol maps a description's media to a symbol and falls back on
 * the disk's own symbolName when there is no description.
 */
#include "ProgressViews/SourceTitle.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QPainter>

#include <type_traits>
#include <variant>

namespace tarnwick {

namespace {

// Gap in points between the symbol and the title text.
constexpr int kSpacing = 8;

}

QString driveSymbol(const DiskInfo& disk, const std::optional<DriveDescription>& description)
{
    // Without a description, the disk record alone decides, through symbolName.
    if (!description)
        return QString::fromStdString(symbolName(disk));
    // SSDs and other external drives break out of the switch to the shared "externaldrive" return.
    switch (description->media) {
    case DriveDescription::Media::sdCard:
        return QStringLiteral("sdcard");
    case DriveDescription::Media::usbStick:
        return QStringLiteral("mediastick");
    case DriveDescription::Media::externalSSD:
    case DriveDescription::Media::externalDrive:
        break;
    }
    // Also reached by any media value that the switch does not list.
    return QStringLiteral("externaldrive");
}

SourceTitle::SourceTitle(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&model, &AppModel::sourceChanged, this, &SourceTitle::refresh);
    connect(&model, &AppModel::driveDescriptionsChanged, this, &SourceTitle::refresh);
    refresh();
}

QString SourceTitle::symbolFor(const std::optional<ScanSource>& source,
    const std::map<std::string, DriveDescription>& descriptions)
{
    // No source yet: the "sdcard" symbol, beside the "Tarnwick" title.
    if (!source)
        return QStringLiteral("sdcard");
    // Any source that is not a DiskInfo, such as a disk image, gets the document symbol.
    const auto* disk = std::get_if<DiskInfo>(&*source);
    if (!disk)
        return QStringLiteral("doc");
    // Before the first refresh has described the disk, its own record decides.
    auto found = descriptions.find(disk->bsdName);
    if (found == descriptions.end())
        return driveSymbol(*disk, std::nullopt);
    return driveSymbol(*disk, found->second);
}

QString SourceTitle::titleFor(const std::optional<ScanSource>& source)
{
    if (!source)
        return QStringLiteral("Tarnwick");
    return std::visit(
        [](const auto& each) {
            // A disk shows its display name and byte size, for example "Card sdb · 16 GB". The
            // other branch uses the file name of the source's url, as in "card.img · 8 GB".
            if constexpr (std::is_same_v<std::decay_t<decltype(each)>, DiskInfo>)
                return QString::fromStdString(displayName(each)) + QStringLiteral(" \u00B7 ")
                    + Fmt::capacity(each.sizeBytes);
            else
                return QString::fromStdString(each.url.filename().string()) + QStringLiteral(" \u00B7 ")
                    + Fmt::capacity(each.size);
        },
        *source);
}

void SourceTitle::refresh()
{
    QString symbol = symbolFor(m_model.source(), m_model.driveDescriptions());
    QString title = titleFor(m_model.source());
    // Nothing changed, so the layout and paint work below is skipped.
    if (symbol == m_symbol && title == m_title)
        return;
    m_symbol = symbol;
    m_title = title;
    // The accessible name carries the whole title, even when the painted text is elided.
    setAccessibleName(m_title);
    // sizeHint's width depends on the title, so the layout must ask for it again.
    updateGeometry();
    update();
}

QSize SourceTitle::sizeHint() const
{
    QFontMetrics metrics(Typeface::windowTitle());
    int glyph = Symbol::side(Glyph::title());
    // Wide enough for the symbol, the gap and the whole title; as tall as the taller of the symbol
    // and a text line.
    return {glyph + kSpacing + metrics.horizontalAdvance(m_title) + 1, std::max(glyph, metrics.height())};
}

QSize SourceTitle::minimumSizeHint() const
{
    QFontMetrics metrics(Typeface::windowTitle());
    int glyph = Symbol::side(Glyph::title());
    // The smallest size still fits the symbol, the gap and a lone ellipsis, so the title can
    // shrink to "…".
    return {glyph + kSpacing + metrics.horizontalAdvance(QStringLiteral("\u2026")), std::max(glyph, metrics.height())};
}

void SourceTitle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int glyph = Symbol::side(Glyph::title());
    // The symbol is centred vertically in the widget's height.
    QRectF symbolRect(0, (height() - glyph) / 2.0, glyph, glyph);
    Symbol::paint(painter, symbolRect, m_symbol, Glyph::title(), Palette::accentText());

    QFont font = Typeface::windowTitle();
    painter.setFont(font);
    painter.setPen(Palette::ink1());
    // The text gets whatever width remains after the symbol and the gap.
    QRect textRect(glyph + kSpacing, 0, width() - glyph - kSpacing, height());
    // One line only: a name too long for the bar is cut at its end.
    QString shown = QFontMetrics(font).elidedText(m_title, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}
