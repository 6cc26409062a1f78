/*
 * Builds the gallery's framed samples, each a new parentless widget made on demand from samples()
 * and filled through a handful of layout helpers. frame() gives every sample a padded vertical
 * column, column() reaches that column again, and row() and caption() add lines and labels to it.
 * Parts that tests look for are named through named(), and findPart() finds them again by those
 * names. Colours and fonts come from the design widgets when a sample is built or painted, so a
 * sample shows whatever appearance is current at that moment.
 */
#include "DesignGallery/Gallery.hpp"

#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Resources.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::gallery {

namespace {

// A sample's frame: the window colour with room around its parts for shadows and focus rings.
QWidget* frame(const QString& name)
{
    // No parent: the frame is the sample's top-level widget and its caller owns it. Its objectName
    // is the sample's name, so samples() entries and the frames share names.
    auto* widget = new QWidget;
    widget->setObjectName(name);
    // Filling with the Window role paints the current palette's window colour, so a grab shows the
    // appearance set by setAppearance() and not a transparent background.
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Window);
    // Every helper below reaches this layout through column(), so it must stay the frame's only
    // top-level layout.
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    return widget;
}

QVBoxLayout* column(QWidget* frame)
{
    // The cast is unchecked: it holds only for widgets built by frame(), whose layout is a
    // QVBoxLayout.
    return static_cast<QVBoxLayout*>(frame->layout());
}

// Sets the object name and hands back the same pointer with its own type, so a part can be
// created, named and placed in one expression and findPart() can find it later.
template <typename T>
T* named(T* widget, const QString& name)
{
    widget->setObjectName(name);
    return widget;
}

QLabel* caption(const QString& text)
{
    // Captions get no object name, so tests cannot reach them with findPart().
    auto* label = new QLabel(text);
    label->setFont(Typeface::caption());
    setTextColor(*label, Palette::ink3);
    return label;
}

QHBoxLayout* row(QVBoxLayout* into, int spacing = 12)
{
    // The row is added to the column at once, so it appears below whatever the column already
    // holds and before anything added after it.
    auto* line = new QHBoxLayout;
    line->setSpacing(spacing);
    into->addLayout(line);
    return line;
}

QWidget* buttons()
{
    // A grid of kinds by states: row 0 holds the state captions in columns 1 to 3 and column 0 the
    // kind names. Each kind row holds three buttons named by kind plus state, e.g. "amber",
    // "amberPressed", "amberDisabled".
    QWidget* sample = frame(QStringLiteral("buttons"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(18);
    column(sample)->addLayout(grid);
    const std::pair<TarnwickButtonStyle::Kind, QString> kinds[] = {
        {TarnwickButtonStyle::Kind::amber, QStringLiteral("amber")},
        {TarnwickButtonStyle::Kind::ink, QStringLiteral("ink")},
        {TarnwickButtonStyle::Kind::plainCard, QStringLiteral("plainCard")},
    };
    grid->addWidget(caption(QStringLiteral("enabled")), 0, 1);
    grid->addWidget(caption(QStringLiteral("pressed")), 0, 2);
    grid->addWidget(caption(QStringLiteral("disabled")), 0, 3);
    int line = 1;
    for (const auto& [kind, name] : kinds) {
        grid->addWidget(caption(name), line, 0);
        grid->addWidget(named(TarnwickButtonStyle::create(QStringLiteral("Scan this card"), kind), name), line, 1);
        // setDown(true) fixes the pressed look without a mouse, so a grab shows it.
        auto* pressed = named(TarnwickButtonStyle::create(QStringLiteral("Scan this card"), kind), name + QStringLiteral("Pressed"));
        pressed->setDown(true);
        grid->addWidget(pressed, line, 2);
        auto* disabled = named(TarnwickButtonStyle::create(QStringLiteral("Scan this card"), kind), name + QStringLiteral("Disabled"));
        disabled->setEnabled(false);
        grid->addWidget(disabled, line, 3);
        ++line;
    }
    auto* tallRow = new QWidget;
    tallRow->setObjectName(QStringLiteral("tallRow"));
    auto* tallLine = new QHBoxLayout(tallRow);
    tallLine->setContentsMargins(0, 0, 0, 0);
    tallLine->setSpacing(12);
    tallLine->addWidget(named(TarnwickButtonStyle::create(QStringLiteral("Show in Files"), TarnwickButtonStyle::Kind::amber), QStringLiteral("tallAmber")));
    tallLine->addWidget(named(TarnwickButtonStyle::create(QStringLiteral("Back to results"), TarnwickButtonStyle::Kind::plainCard), QStringLiteral("tallCard")));
    tallLine->addStretch();
    // Applied to tallRow only, so the grid's buttons above keep their normal metrics while the two
    // buttons inside this container become tall.
    tallButtons(*tallRow);
    column(sample)->addWidget(caption(QStringLiteral("tall buttons")));
    column(sample)->addWidget(tallRow);

    auto* sizes = new QWidget;
    auto* sizeLine = new QHBoxLayout(sizes);
    sizeLine->setContentsMargins(0, 0, 0, 0);
    sizeLine->setSpacing(12);
    const std::pair<ControlSize, QString> controlSizes[] = {
        {ControlSize::small, QStringLiteral("small")},
        {ControlSize::regular, QStringLiteral("regular")},
        {ControlSize::large, QStringLiteral("large")},
    };
    for (const auto& [size, name] : controlSizes) {
        // Each ink button is labelled and named by its size, e.g. "smallInk"; vertical centring
        // lines up their differing heights.
        auto* button = named(TarnwickButtonStyle::create(name, TarnwickButtonStyle::Kind::ink), name + QStringLiteral("Ink"));
        setControlSize(*button, size);
        sizeLine->addWidget(button, 0, Qt::AlignVCenter);
    }
    sizeLine->addStretch();
    column(sample)->addWidget(caption(QStringLiteral("control sizes")));
    column(sample)->addWidget(sizes);

    // Link buttons in four states: accent, quiet, pressed (setDown) and disabled, made the same
    // way as the solid buttons' states.
    QHBoxLayout* links = row(column(sample), 18);
    links->addWidget(named(TextLinkStyle::create(QStringLiteral("Scan a disk image file…"), TextLinkStyle::Tone::accent), QStringLiteral("linkAccent")));
    links->addWidget(named(TextLinkStyle::create(QStringLiteral("Privacy policy"), TextLinkStyle::Tone::quiet), QStringLiteral("linkQuiet")));
    auto* pressedLink = named(TextLinkStyle::create(QStringLiteral("Pressed link"), TextLinkStyle::Tone::accent), QStringLiteral("linkPressed"));
    pressedLink->setDown(true);
    links->addWidget(pressedLink);
    auto* disabledLink = named(TextLinkStyle::create(QStringLiteral("Disabled link"), TextLinkStyle::Tone::accent), QStringLiteral("linkDisabled"));
    disabledLink->setEnabled(false);
    links->addWidget(disabledLink);
    links->addStretch();
    return sample;
}

QWidget* typefaces()
{
    QWidget* sample = frame(QStringLiteral("typefaces"));
    // Each label names the role with a nominal size; those numbers are only text and are never
    // read from the fonts.
    const std::pair<QString, QFont> fonts[] = {
        {QStringLiteral("lead 15"), Typeface::lead()},
        {QStringLiteral("body 13"), Typeface::body()},
        {QStringLiteral("bodyMedium 13"), Typeface::bodyMedium()},
        {QStringLiteral("bodyStrong 13"), Typeface::bodyStrong()},
        {QStringLiteral("caption 12"), Typeface::caption()},
        {QStringLiteral("captionStrong 12"), Typeface::captionStrong()},
        {QStringLiteral("small 11"), Typeface::small()},
        {QStringLiteral("smallStrong 11"), Typeface::smallStrong()},
        {QStringLiteral("badge 10"), Typeface::badge()},
        {QStringLiteral("cardTitle 15"), Typeface::cardTitle()},
        {QStringLiteral("dayHeader 17"), Typeface::dayHeader()},
        {QStringLiteral("windowTitle 13"), Typeface::windowTitle()},
        {QStringLiteral("stageTitle 28"), Typeface::stageTitle()},
        {QStringLiteral("fileName 11"), Typeface::fileName()},
        {QStringLiteral("mono 13"), Typeface::mono()},
        {QStringLiteral("monoSmall 12"), Typeface::monoSmall()},
        {QStringLiteral("monoTiny 10.5"), Typeface::monoTiny()},
    };
    for (const auto& [name, font] : fonts) {
        auto* label = new QLabel(name + QStringLiteral(" — IMG_0042.JPG · 12.3 MB"));
        label->setFont(font);
        setTextColor(*label, Palette::ink1);
        column(sample)->addWidget(label);
    }
    // Brand headings at five sizes: arg() prints 24.0 as "24", and BrandRole gives each heading
    // its tracking, e.g. 24 × -0.035 = -0.84.
    for (qreal size : {24.0, 28.0, 34.0, 38.0, 64.0}) {
        auto* heading = new QLabel(QStringLiteral("Recover %1").arg(size));
        brand(*heading, BrandRole {size});
        setTextColor(*heading, Palette::ink1);
        column(sample)->addWidget(heading);
    }
    return sample;
}

class Swatches : public QWidget {
public:
    // Room for three columns 220 wide of nine rows 30 tall, i.e. 660 × 270.
    Swatches() { setMinimumSize(3 * 220, 9 * 30); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Names are read and colours resolved with currentAppearance() on every paint, so the
        // chips follow an appearance switch without rebuilding the sample.
        const QStringList names = Palette::assetNames();
        for (int i = 0; i < names.size(); ++i) {
            // Fills columns top to bottom: index i goes to column i / 9 and row i % 9, so i = 10
            // lands at x 220, y 30; each chip is 22 × 22.
            QRectF chip(i / 9 * 220, i % 9 * 30, 22, 22);
            paintCardSurface(painter, chip, 5, Palette::named(names[i], currentAppearance()), Palette::hairline(), 1);
            painter.setFont(Typeface::monoSmall());
            painter.setPen(Palette::ink1());
            // The name's rectangle starts 30 to the right of the chip and is 170 wider than the
            // chip, and the text is centred vertically on the chip.
            painter.drawText(chip.translated(30, 0).adjusted(0, 0, 170, 0), Qt::AlignVCenter, names[i]);
        }
    }
};

QWidget* palette()
{
    QWidget* sample = frame(QStringLiteral("palette"));
    column(sample)->addWidget(new Swatches);
    return sample;
}

QWidget* symbols()
{
    QWidget* sample = frame(QStringLiteral("symbols"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    column(sample)->addLayout(grid);
    // One entry per SVG file in the bundle's symbols folder, with chopped(4) removing ".svg" to
    // leave the symbol name; an empty folder gives an empty grid.
    QStringList names;
    for (const QString& file : QDir(Resources::path(QStringLiteral("symbols"))).entryList({QStringLiteral("*.svg")}))
        names << file.chopped(4);
    int index = 0;
    for (const QString& name : names) {
        auto* cell = new QHBoxLayout;
        cell->setSpacing(8);
        // Each symbol is shown twice, at the drive and title glyph sizes in different colours, and
        // then captioned with its name.
        cell->addWidget(new SymbolView(name, Glyph::drive(), Palette::accentText));
        cell->addWidget(new SymbolView(name, Glyph::title(), Palette::ink2));
        cell->addWidget(caption(name));
        cell->addStretch();
        // Two cells per row: index 5 goes to row 2, column 1.
        grid->addLayout(cell, index / 2, index % 2);
        ++index;
    }
    return sample;
}

QWidget* labelsAndPills()
{
    // The frame is named "pills", the same name samples() gives this sample, although the function
    // is labelsAndPills.
    QWidget* sample = frame(QStringLiteral("pills"));
    column(sample)->addWidget(named(new SectionLabel(QStringLiteral("Recovery layout")), QStringLiteral("sectionLabel")));
    column(sample)->addWidget(named(new Hairline, QStringLiteral("hairline")));
    QHBoxLayout* pills = row(column(sample), 10);
    // The trailing true is passed here with an empty symbol and in pillBoth together with a
    // symbol. pillPlain relies only on the constructor's defaults.
    pills->addWidget(named(new Pill(QStringLiteral("Scanning · read-only"), Pill::Tone::accent, {}, true), QStringLiteral("pillDot")));
    pills->addWidget(named(new Pill(QStringLiteral("Intact"), Pill::Tone::accent, QStringLiteral("checkmark.seal.fill")), QStringLiteral("pillSymbol")));
    pills->addWidget(named(new Pill(QStringLiteral("You’re up to date"), Pill::Tone::quiet, QStringLiteral("checkmark")), QStringLiteral("pillQuiet")));
    pills->addWidget(named(new Pill(QStringLiteral("1,204 found")), QStringLiteral("pillPlain")));
    pills->addWidget(named(new Pill(QStringLiteral("Both"), Pill::Tone::accent, QStringLiteral("exclamationmark.triangle.fill"), true), QStringLiteral("pillBoth")));
    pills->addStretch();
    QHBoxLayout* vertical = row(column(sample), 10);
    vertical->addWidget(caption(QStringLiteral("left")));
    // Hairline(true) draws the vertical rule between the two captions.
    vertical->addWidget(named(new Hairline(true), QStringLiteral("hairlineVertical")));
    vertical->addWidget(caption(QStringLiteral("right")));
    vertical->addStretch();
    return sample;
}

QWidget* rows()
{
    QWidget* sample = frame(QStringLiteral("rows"));
    // The fixed width keeps the long values within 420, and settleSize() then grows the height to
    // what the rows need at that width.
    sample->setFixedWidth(420);
    auto* list = new QVBoxLayout;
    list->setSpacing(0);
    column(sample)->addLayout(list);
    list->addWidget(named(new KeyValueRow(QStringLiteral("Camera"), QStringLiteral("Canon EOS R6")), QStringLiteral("rowPlain")));
    // The third argument true is set on rowMono and rowLong only; rowPlain keeps the default.
    list->addWidget(named(new KeyValueRow(QStringLiteral("Offset"), QStringLiteral("0x1F400000"), true), QStringLiteral("rowMono")));
    list->addWidget(named(new KeyValueRow(QStringLiteral("Saved to"),
                                          QStringLiteral("/media/alex/BACKUP DRIVE/Recovered/2024/2024-06 Holiday in the mountains/"
                                                         "Day three/Evening by the lake/IMG_2044.CR3"),
                                          true),
                          QStringLiteral("rowLong")));
    column(sample)->addSpacing(8);
    // The first argument separates the passing check ("checkOk") from the problem one
    // ("checkProblem"), which carries the longer text.
    column(sample)->addWidget(named(new CheckRow(true, QStringLiteral("The destination is on another drive.")), QStringLiteral("checkOk")));
    column(sample)->addWidget(named(new CheckRow(false, QStringLiteral("Not enough free space: 12.3 GB are needed and only 4.1 GB are free on this drive. "
                                                                       "Choose another destination.")),
                                    QStringLiteral("checkProblem")));
    return sample;
}

QWidget* icons()
{
    QWidget* sample = frame(QStringLiteral("icons"));
    QHBoxLayout* line = row(column(sample), 20);
    // Three icon sizes named "icon88", "icon72" and "icon32", bottom-aligned so their lower edges
    // line up.
    for (int size : {88, 72, 32})
        line->addWidget(named(new AppIconImage(size), QStringLiteral("icon%1").arg(size)), 0, Qt::AlignBottom);
    line->addStretch();
    return sample;
}

QWidget* header()
{
    QWidget* sample = frame(QStringLiteral("header"));
    // Zero side and top margins let the header bar run to the frame's edges; only the bottom keeps
    // its 24 points of room.
    sample->layout()->setContentsMargins(0, 0, 0, 24);
    sample->setFixedWidth(720);
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    titleRow->addWidget(new SymbolView(QStringLiteral("sdcard"), Glyph::title(), Palette::accentText));
    auto* name = new QLabel(QStringLiteral("SD Card · 32 GB"));
    name->setFont(Typeface::windowTitle());
    titleRow->addWidget(name);
    // The title widget and the pill are handed to the bar; only the bar is named, so tests reach
    // its contents through it.
    auto* bar = named(new HeaderBar(title, new Pill(QStringLiteral("1,204 found"))), QStringLiteral("headerBar"));
    column(sample)->addWidget(bar);
    return sample;
}

QWidget* surfaces()
{
    QWidget* sample = frame(QStringLiteral("surfaces"));
    QHBoxLayout* line = row(column(sample), 24);
    // Each box is 180 × 96 with a card-title label at its top; the three boxes differ only in the
    // surface call applied below.
    auto make = [](const QString& name, const QString& text) {
        auto* box = new QWidget;
        box->setObjectName(name);
        box->setFixedSize(180, 96);
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(16, 14, 16, 14);
        auto* label = new QLabel(text);
        label->setFont(Typeface::cardTitle());
        inner->addWidget(label);
        inner->addStretch();
        return box;
    };
    QWidget* card = make(QStringLiteral("cardSurface"), QStringLiteral("Card"));
    cardSurface(*card, 14, Palette::card, Palette::hairline, 1, true);
    QWidget* panel = make(QStringLiteral("panelSurface"), QStringLiteral("Panel"));
    panelSurface(*panel, 12);
    QWidget* highlight = make(QStringLiteral("highlightSurface"), QStringLiteral("Highlight"));
    highlightSurface(*highlight, 14, 1.5);
    line->addWidget(card);
    line->addWidget(panel);
    line->addWidget(highlight);
    line->addStretch();
    // Adds 10 below the row, on top of the frame's 24-point bottom margin.
    column(sample)->addSpacing(10);
    return sample;
}

QWidget* controls()
{
    QWidget* sample = frame(QStringLiteral("controls"));
    // A fixed width of 440 gives the search fields and the segmented control a set width to
    // stretch to.
    sample->setFixedWidth(440);
    column(sample)->addWidget(named(new SearchField(QStringLiteral("Search file names")), QStringLiteral("searchEmpty")));
    auto* filled = named(new SearchField(QStringLiteral("Search file names")), QStringLiteral("searchFilled"));
    // updateText() fills only the second field, so the sample shows both the placeholder and a
    // typed text.
    filled->updateText(QStringLiteral("IMG_20"));
    column(sample)->addWidget(filled);
    // Each option's label and value are the same string, "By type" preselects the second segment,
    // and the last string is the control's accessibility label.
    auto* layout = named(new FilledSegmentedControl({{QStringLiteral("By date"), QStringLiteral("By date")},
                                                     {QStringLiteral("By type"), QStringLiteral("By type")},
                                                     {QStringLiteral("One folder"), QStringLiteral("One folder")}},
                                                    QStringLiteral("By type"), QStringLiteral("Recovery layout")),
                         QStringLiteral("segmented"));
    column(sample)->addWidget(layout);
    return sample;
}

}

std::vector<Sample> samples()
{
    // The names match the frames' object names. Each make is a plain function, so every call
    // builds a new parentless widget that the caller must delete.
    return {
        {QStringLiteral("buttons"), buttons},   {QStringLiteral("typefaces"), typefaces},
        {QStringLiteral("palette"), palette},   {QStringLiteral("symbols"), symbols},
        {QStringLiteral("pills"), labelsAndPills}, {QStringLiteral("rows"), rows},
        {QStringLiteral("icons"), icons},       {QStringLiteral("header"), header},
        {QStringLiteral("surfaces"), surfaces}, {QStringLiteral("controls"), controls},
    };
}

QWidget* findPart(QWidget& sample, const QString& objectName)
{
    // Searches the children recursively and returns the first match, or nullptr when there is
    // none; the sample is not its own child, so its own name is never found.
    return sample.findChild<QWidget*>(objectName);
}

}
