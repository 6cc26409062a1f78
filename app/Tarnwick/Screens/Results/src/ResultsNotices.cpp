/*
 * Stacks up to three strips under the results header: an error line, a scan bar with a progress
 * pill, a progress bar, "Back to progress" and "Stop scan", and a note line with "Scan again".
 * Each strip is a NoticeLine that paints the panel colour with a hairline under its content. Seven
 * model signals all route to refresh, which recomputes every strip's visibility and text from the
 * model; the constructor calls it once. The note is built only while no scan runs, so the scan bar
 * and the note line never show together. The shows…/…Text accessors report the resulting state.
 */
#include "ResultsScreen/ResultsNotices.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ProgressViews/ProgressBar.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

/// A line of the notices: panel background and a hairline along its bottom edge.
class NoticeLine final : public QWidget {
public:
    // vertical sets the top and bottom padding of the content row (the horizontal padding is 22);
    // the hairline sits below that padded row, outside it.
    NoticeLine(int vertical, QWidget* parent) : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_row = new QHBoxLayout;
        m_row->setContentsMargins(22, vertical, 22, vertical);
        column->addLayout(m_row);
        column->addWidget(new Hairline(false, this));
    }
    // Callers add their content through this row so it stays above the hairline.
    QHBoxLayout* row() const { return m_row; }

protected:
    // A plain QWidget paints no background of its own, so the panel colour is filled here on every
    // paint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::panel());
    }

private:
    QHBoxLayout* m_row;
};

}

ResultsNotices::ResultsNotices(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* errorLine = new NoticeLine(8, this);
    m_errorLine = errorLine;
    // Text starts empty; refresh sets it and decides whether the line shows.
    m_error = new TextLabel({}, Typeface::caption(), Palette::danger, errorLine);
    m_error->setObjectName(QStringLiteral("errorNotice"));
    m_error->setWordWrap(true);
    // Stretch 1 gives the word-wrapping label the row's full width.
    errorLine->row()->addWidget(m_error, 1);
    column->addWidget(errorLine);

    auto* scanBar = new NoticeLine(10, this);
    m_scanBar = scanBar;
    QHBoxLayout* scanRow = scanBar->row();
    scanRow->setSpacing(12);
    m_pill = new Pill(QString(), Pill::Tone::accent, QString(), true, scanBar);
    scanRow->addWidget(m_pill);
    m_progress = new ProgressBar(0, scanBar);
    m_progress->setTrack(Palette::hairline);
    // The bar expands with the row but never beyond 220 pixels.
    m_progress->setMaximumWidth(220);
    m_progress->setSizePolicy(QSizePolicy::Expanding, m_progress->sizePolicy().verticalPolicy());
    scanRow->addWidget(m_progress, 1);
    // The argument is the wanted 8-pixel gap minus the row's 12-pixel spacing.
    scanRow->addSpacing(8 - 12);
    scanRow->addStretch(1);
    m_backToProgress = TextLinkStyle::create(QStringLiteral("Back to progress"), TextLinkStyle::Tone::accent, scanBar);
    m_backToProgress->setFont(Typeface::caption());
    // The link acts only while a scan is still running, so a click that lands after the scan ended
    // changes nothing.
    connect(m_backToProgress, &QPushButton::clicked, this, [this] {
        if (m_model.isScanRunning())
            m_model.setStage(AppModel::Stage::scanning);
    });
    scanRow->addWidget(m_backToProgress);
    m_stop = TarnwickButtonStyle::create(QStringLiteral("Stop scan"), TarnwickButtonStyle::Kind::plainCard, scanBar);
    setControlSize(*m_stop, ControlSize::small);
    m_stop->setFont(Typeface::caption());
    connect(m_stop, &QPushButton::clicked, this, [this] { m_model.stopScanKeepingResults(); });
    scanRow->addWidget(m_stop);
    column->addWidget(scanBar);

    auto* noteLine = new NoticeLine(8, this);
    m_noteLine = noteLine;
    QHBoxLayout* noteRow = noteLine->row();
    noteRow->setSpacing(8);
    m_note = new TextLabel({}, Typeface::caption(), Palette::ink2, noteLine);
    m_note->setObjectName(QStringLiteral("scanNote"));
    noteRow->addWidget(m_note);
    noteRow->addStretch(1);
    m_scanAgain = TextLinkStyle::create(QStringLiteral("Scan again"), TextLinkStyle::Tone::accent, noteLine);
    m_scanAgain->setFont(Typeface::caption());
    connect(m_scanAgain, &QPushButton::clicked, this, [this] { m_model.rescanCurrentSource(); });
    noteRow->addWidget(m_scanAgain);
    column->addWidget(noteLine);

    // The loop connects each of these member-function signals to the same slot, so any of these
    // changes rebuilds every strip at once rather than patching one piece.
    for (auto signal : {&AppModel::isScanRunningChanged, &AppModel::progressChanged, &AppModel::restoredAtChanged,
                        &AppModel::scanCompletedChanged, &AppModel::lastImagingResultChanged,
                        &AppModel::sourceChanged, &AppModel::errorMessageChanged})
        connect(&m_model, signal, this, &ResultsNotices::refresh);
    refresh();
}

double ResultsNotices::fraction() const
{
    const std::optional<ScanProgress>& progress = m_model.progress();
    // No progress yet, or a total of zero or less, gives 0 and avoids dividing by zero.
    if (!progress || progress->totalBytes <= 0)
        return 0;
    // The ratio is not capped here: more bytes scanned than the total gives a value above 1, which
    // refresh clamps for the bar.
    return static_cast<double>(progress->bytesScanned) / static_cast<double>(progress->totalBytes);
}

int ResultsNotices::percent() const
{
    // Truncation rather than rounding: 0.999 gives 99, so the pill reads 100% only once the whole
    // total is scanned; 512 of 1024 bytes gives 50.
    return static_cast<int>(std::trunc(fraction() * 100));
}

std::optional<QString> ResultsNotices::note() const
{
    // Collects up to three clauses: restored scan, stopped early, disk-image result. Returns
    // nullopt when none apply.
    QStringList parts;
    if (const std::optional<Date>& restored = m_model.restoredAt()) {
        const QDateTime saved = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(std::llround(restored->unixSeconds() * 1000.0)), Qt::UTC);
        parts << QStringLiteral("Your saved scan from ") + Fmt::relative(saved, QDateTime::currentDateTimeUtc());
    }
    if (!m_model.scanCompleted())
        parts << QStringLiteral("the scan stopped before the end of the card");
    const std::optional<ImagingResult>& imaged = m_model.lastImagingResult();
    // With no source, or a source that is not a disk image, get_if yields null and the imaging
    // clause is skipped.
    const auto* image = m_model.source() ? std::get_if<DiskImageSource>(&*m_model.source()) : nullptr;
    // An imaging result is reported only when its URL matches the disk image now being shown, so a
    // result for another image stays silent.
    if (imaged && image && image->url == imaged->url) {
        // A count of zero or less is reported as no unreadable sectors.
        if (imaged->badSectors <= 0) {
            parts << QStringLiteral("scanned from a disk image \u00B7 no unreadable sectors");
        } else {
            parts << QStringLiteral("scanned from a disk image \u00B7 ") + Fmt::count(imaged->badSectors)
                    + QStringLiteral(" unreadable sector") + (imaged->badSectors == 1 ? QString() : QStringLiteral("s"))
                    + QStringLiteral(" filled with zeros");
        }
    }
    if (parts.isEmpty())
        return std::nullopt;
    // For example, a restored scan that also stopped early reads "Your saved scan from … · the
    // scan stopped before the end of the card".
    QString text = parts.join(QStringLiteral(" \u00B7 "));
    // parts is non-empty and each clause has text, so text has a first character to capitalise.
    text[0] = text[0].toUpper();
    return text;
}

// isVisibleTo(this) answers from the strips' own flags, so these report what refresh chose even
// while the notices widget itself is hidden.
bool ResultsNotices::showsScanBar() const { return m_scanBar->isVisibleTo(this); }
bool ResultsNotices::showsNote() const { return m_noteLine->isVisibleTo(this); }
bool ResultsNotices::showsError() const { return m_errorLine->isVisibleTo(this); }
QString ResultsNotices::pillText() const { return m_pill->text(); }
QString ResultsNotices::noteText() const { return m_note->text(); }
QString ResultsNotices::errorText() const { return m_error->text(); }

void ResultsNotices::refresh()
{
    const std::optional<QString>& error = m_model.errorMessage();
    // The error line depends only on the error message and is decided before the scan state.
    m_errorLine->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    const bool scanning = m_model.isScanRunning();
    m_scanBar->setVisible(scanning);
    // Pill and bar are updated only while scanning; while hidden they keep stale values, which the
    // next refresh during a scan overwrites.
    if (scanning) {
        m_pill->setText(QStringLiteral("Still scanning \u00B7 ") + QString::number(percent()) + QStringLiteral("%"));
        const double shown = fraction();
        // Non-finite values fall back to 0 and others are clamped into [0, 1], so an overshooting
        // ratio shows as a full bar.
        m_progress->setFraction(std::isfinite(shown) ? std::clamp(shown, 0.0, 1.0) : 0.0);
    }
    // During a scan the note is skipped, which hides the note line even when a note would apply.
    const std::optional<QString> text = scanning ? std::nullopt : note();
    m_noteLine->setVisible(text.has_value());
    m_note->setText(text.value_or(QString()));
    // "Scan again" follows its own rule, restored or incomplete, and is decided separately from
    // whether the note line shows.
    m_scanAgain->setVisible(m_model.restoredAt().has_value() || !m_model.scanCompleted());
}

}
