/*
 * Draws a single line made of runs, each with its own font and colour, and cuts it with an
 * ellipsis when it is wider than the widget. fitted decides which runs survive at a given width
 * and is shared by painting and shownText. The size hints ask for the full natural width but
 * settle for the widest ellipsis. The accessible name always carries the whole text.
 */
#include "DesignWidgets/ElidedLine.hpp"

#include <QAccessible>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

const QString kEllipsis = QStringLiteral("…");

/// The longest prefix of `text` no wider than `width`, without trailing blanks, so that the ellipsis
/// never floats after a space or a separator's blank.
QString prefixWithin(const QFontMetricsF& metrics, const QString& text, qreal width)
{
    // Binary search for the largest prefix length that fits, for example "abcd" with room for two
    // characters: low 0 high 4, middle 2 fits so low 2, middle 3 fails so high 2, result 2;
    // rounding middle up keeps the loop moving when low is assigned, and a negative width leaves
    // an empty prefix.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        qsizetype middle = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    // Keep surrogate pairs whole.
    if (low > 0 && low < text.size() && text.at(low).isLowSurrogate())
        --low;
    QString prefix = text.left(low);
    while (!prefix.isEmpty() && prefix.back().isSpace())
        prefix.chop(1);
    return prefix;
}

}

ElidedLine::ElidedLine(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibility(*this, QAccessible::StaticText);
}

ElidedLine::ElidedLine(const QString& text, const QFont& font, ColorToken color, QWidget* parent)
    : ElidedLine(parent)
{
    setRuns({{text, font, std::move(color)}});
}

void ElidedLine::setRuns(std::vector<Run> runs)
{
    m_runs = std::move(runs);
    // The name uses every run, not the elided text, so assistive tools hear the whole line.
    setAccessibleName(text());
    // Size hints are derived from the runs, so layouts must re-query them.
    updateGeometry();
    update();
}

QString ElidedLine::text() const
{
    QString whole;
    for (const Run& run : m_runs)
        whole += run.text;
    return whole;
}

QString ElidedLine::shownText() const
{
    QString shown;
    for (const Run& run : fitted(width()))
        shown += run.text;
    return shown;
}

qreal ElidedLine::naturalWidth() const
{
    qreal total = 0;
    for (const Run& run : m_runs)
        total += QFontMetricsF(run.font).horizontalAdvance(run.text);
    return total;
}

std::vector<ElidedLine::Run> ElidedLine::fitted(qreal width) const
{
    // The runs are returned untouched when they fit, so no ellipsis appears.
    if (naturalWidth() <= width)
        return m_runs;
    std::vector<Run> kept;
    qreal x = 0;
    for (const Run& run : m_runs) {
        QFontMetricsF metrics(run.font);
        const qreal advance = metrics.horizontalAdvance(run.text);
        const qreal ellipsis = metrics.horizontalAdvance(kEllipsis);
        // Whole only when the ellipsis still fits after it; the text goes on beyond this run.
        if (x + advance + ellipsis <= width) {
            kept.push_back(run);
            x += advance;
            continue;
        }
        // A width that is too small yields an empty prefix, so the run becomes just the ellipsis,
        // and later runs are dropped.
        kept.push_back({prefixWithin(metrics, run.text, width - x - ellipsis) + kEllipsis, run.font, run.color});
        break;
    }
    return kept;
}

QSize ElidedLine::sizeHint() const
{
    return {static_cast<int>(std::ceil(naturalWidth())), minimumSizeHint().height()};
}

QSize ElidedLine::minimumSizeHint() const
{
    qreal height = QFontMetricsF(font()).height();
    qreal ellipsis = 0;
    for (const Run& run : m_runs) {
        QFontMetricsF metrics(run.font);
        height = std::max(height, metrics.height());
        // The minimum width is enough to show only an ellipsis in the widest run font.
        ellipsis = std::max(ellipsis, metrics.horizontalAdvance(kEllipsis));
    }
    return {static_cast<int>(std::ceil(ellipsis)), static_cast<int>(std::ceil(height))};
}

void ElidedLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    qreal ascent = 0;
    qreal descent = 0;
    for (const Run& run : m_runs) {
        QFontMetricsF metrics(run.font);
        ascent = std::max(ascent, metrics.ascent());
        descent = std::max(descent, metrics.descent());
    }
    // One shared baseline, centred in the widget's height.
    const qreal baseline = (height() - (ascent + descent)) / 2 + ascent;
    qreal x = 0;
    for (const Run& run : fitted(width())) {
        painter.setFont(run.font);
        // A run with an empty colour token falls back to the palette's window text colour.
        painter.setPen(run.color ? run.color() : palette().color(QPalette::WindowText));
        painter.drawText(QPointF(x, baseline), run.text);
        x += QFontMetricsF(run.font).horizontalAdvance(run.text);
    }
}

}
