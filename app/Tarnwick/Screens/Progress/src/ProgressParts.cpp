/*
 * Builds the shared frame of the scan and imaging screens into a given widget. The layout runs
 * header, then a status row of pill, title and buttons, then a card with byte line, rate line,
 * progress bar and a last row. Below that come a slot for screen-specific content, a flexible gap
 * and a hint panel. The screen keeps this object, adds its own widgets through the returned
 * layouts, and updates the figures through the setters on each model report. The widgets are
 * parented to the screen or the card; this object only keeps pointers to them.
 */
#include "ProgressParts.hpp"

#include "Look.hpp"

#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ProgressViews/BigNumber.hpp"
#include "ProgressViews/ProgressBar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

const QString kHint = QStringLiteral("Don’t take new photos or videos on this card until you’ve recovered what you need.");

}

ProgressParts::ProgressParts(QWidget& screen, AppModel& model, const QString& title, double titleRole)
{
    look::fillWithWindow(screen);
    auto* root = new QVBoxLayout(&screen);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(look::sourceHeader(model, &screen));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(56, 40, 56, 40);
    body->setSpacing(0);
    root->addLayout(body, 1);

    // Status row: pill and title on the left, the screen's buttons on the right, bottoms aligned.
    auto* status = new QHBoxLayout;
    status->setSpacing(0);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(12);
    m_pill = new Pill({}, Pill::Tone::accent, {}, false, &screen);
    m_pill->setObjectName(QStringLiteral("statusPill"));
    heading->addWidget(m_pill, 0, Qt::AlignLeft);
    QLabel* titleLabel = new TextLabel(title, Typeface::stageTitle(), Palette::ink1, &screen);
    // A positive titleRole swaps the stage title size for that brand size; ScanView passes 34 and
    // ImagingView passes 0.
    if (titleRole > 0)
        brand(*titleLabel, BrandRole {titleRole});
    titleLabel->setObjectName(QStringLiteral("title"));
    setAccessibility(*titleLabel, QAccessible::Heading, title);
    heading->addWidget(titleLabel);
    status->addLayout(heading);
    status->addStretch(1);
    status->addSpacing(12);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    status->addLayout(m_buttons);
    status->setAlignment(m_buttons, Qt::AlignBottom);
    body->addLayout(status);
    body->addSpacing(26);

    auto* card = new QWidget(&screen);
    cardSurface(*card, 14, Palette::card, Palette::hairline, 1, true);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(24, 24, 24, 24);
    cardColumn->setSpacing(0);
    auto* byteRow = new QHBoxLayout;
    m_bytes = new TextLabel({}, Typeface::body(), Palette::ink3, card);
    m_bytes->setObjectName(QStringLiteral("byteLine"));
    m_rate = new TextLabel({}, Typeface::monoSmall(), Palette::ink2, card);
    m_rate->setObjectName(QStringLiteral("rateLine"));
    m_rate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // What changes with every report is opaque and keeps its place whatever its text, so that a report
    // repaints only itself, never the card and its blurred shadow beneath.
    for (QLabel* line : {m_bytes, m_rate}) {
        setBackgroundColor(*line, Palette::card);
        // With an Ignored horizontal policy the layout, not the text length, sets each line's
        // width, and the two lines split the row by equal stretch.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    byteRow->addWidget(m_bytes, 1);
    byteRow->addSpacing(12);
    byteRow->addWidget(m_rate, 1);
    cardColumn->addLayout(byteRow);
    cardColumn->addSpacing(12);
    m_bar = new ProgressBar(0, card);
    m_bar->setObjectName(QStringLiteral("progressBar"));
    // The bar gets the card's opaque colour too, for the same repaint reason as the lines above.
    setBackgroundColor(*m_bar, Palette::card);
    cardColumn->addWidget(m_bar);
    cardColumn->addSpacing(22);
    m_cardRow = new QHBoxLayout;
    m_cardRow->setSpacing(16);
    cardColumn->addLayout(m_cardRow);
    body->addWidget(card);

    // It is left empty here; ScanView puts its just-found strip in it.
    m_middle = new QVBoxLayout;
    m_middle->setSpacing(0);
    body->addLayout(m_middle);
    // The stretch pushes the hint panel to the bottom of the screen however tall the card is.
    body->addStretch(1);
    body->addSpacing(24);

    auto* hint = new QWidget(&screen);
    panelSurface(*hint, 12);
    m_hintRow = new QHBoxLayout(hint);
    m_hintRow->setContentsMargins(16, 14, 16, 14);
    m_hintRow->setSpacing(12);
    auto* camera = new SymbolView(QStringLiteral("camera.badge.ellipsis"), Typeface::body(), Palette::ink2, hint);
    m_hintRow->addWidget(camera, 0, Qt::AlignVCenter);
    QLabel* hintText = new TextLabel(kHint, Typeface::body(), Palette::ink2, hint);
    hintText->setObjectName(QStringLiteral("hint"));
    hintText->setWordWrap(true);
    m_hintRow->addWidget(hintText, 1);
    body->addWidget(hint);
}

void ProgressParts::setPill(const QString& text, bool dot)
{
    m_pill->setText(text);
    m_pill->setDot(dot);
}

void ProgressParts::setBytes(std::int64_t done, std::int64_t total, const QString& verb)
{
    // Counts and verb are HTML-escaped because they go into rich text; the emphasis colour is read
    // inside the callable.
    m_bytes->setRichText([done, total, verb] {
        return QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span> of %3 %4")
            .arg(Palette::ink1().name(), Fmt::bytes(done).toHtmlEscaped(), Fmt::bytes(total).toHtmlEscaped(),
                 verb.toHtmlEscaped());
    });
}

void ProgressParts::setRate(const QString& text)
{
    m_rate->setText(text);
}

void ProgressParts::setFraction(double fraction)
{
    m_bar->setFraction(fraction);
}

double ProgressParts::fraction(std::int64_t done, std::int64_t total)
{
    // A zero or negative total gives 0 and so never divides by zero; for example, done 3 of 4
    // gives 0.75, and done 5 of 4 clamps to 1.
    if (total < 1)
        return 0;
    return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
}

BigNumber* ProgressParts::tally(const QString& label, ColorToken color, QWidget* parent)
{
    // Starts at 0, and the caller names it and sets its value; it takes the card's colour like the
    // byte lines.
    auto* number = new BigNumber(0, label, BrandRole {30}, std::move(color), Typeface::caption(), Palette::ink3, parent);
    setBackgroundColor(*number, Palette::card);
    return number;
}

}
