/*
 * Builds the fixed-width panel beside the preview: a quality pill, the display name with a line
 * saying where that name came from, a column of label and value rows, and an include-in-recovery
 * check box. refresh() redraws all of it from the current item and from whatever preview the model
 * has cached for that item. It runs again whenever the model's preview cache or selection changes.
 * rows() prefers details from the cached preview and falls back to the item's own fields. The
 * check box and the model's selection follow each other in both directions, and a signal blocker
 * keeps refresh() from feeding its own change back.
 */
#include "PreviewScreen/PreviewSidePanel.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/AccentTint.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Model/ResultsCalendar.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Upper-cases the first letter of each space-separated word and lower-cases the rest; empty words
// are kept, so runs of spaces survive. "BIG  LENS" becomes "Big  Lens".
QString capitalisedWords(const QString& text)
{
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// Only partial gets the warning symbol; every other confidence shows the seal.
QString qualitySymbolName(Confidence confidence)
{
    return confidence == Confidence::partial ? QStringLiteral("exclamationmark.triangle.fill")
                                             : QStringLiteral("checkmark.seal.fill");
}

}

PreviewSidePanel::PreviewSidePanel(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    // Starts as Intact; refresh() sets the real text and symbol once an item is set.
    m_quality = new Pill(QStringLiteral("Intact"), Pill::Tone::accent, qualitySymbolName(Confidence::intact));
    column->addWidget(m_quality, 0, Qt::AlignLeft);

    m_name = new QLabel;
    m_name->setWordWrap(true);
    m_name->setFont(Typeface::cardTitle());
    m_name->setTextInteractionFlags(Qt::NoTextInteraction);
    m_name->setContentsMargins(0, 10, 0, 2);
    column->addWidget(m_name);

    m_origin = new QLabel;
    m_origin->setWordWrap(true);
    m_origin->setFont(Typeface::caption());
    m_origin->setContentsMargins(0, 0, 0, 14);
    column->addWidget(m_origin);

    // The rows sit in the column's own layout, so that one pass of it gives a row the height its value takes.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addLayout(m_rowsLayout);

    column->addStretch(1);
    column->addSpacing(12);

    auto* box = new QWidget;
    panelSurface(*box, 10);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(14, 12, 14, 12);
    m_include = new QCheckBox(QStringLiteral("Include in recovery"));
    m_include->setFont(Typeface::bodyStrong());
    accentTint(*m_include);
    m_include->setCursor(Qt::PointingHandCursor);
    boxRow->addWidget(m_include);
    column->addWidget(box);

    // Only a real change reaches the model: with no item, or when the box already matches the
    // selection, nothing toggles, so the model is never flipped back by its own update.
    connect(m_include, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_item || on == m_model.selection().contains(m_item->id))
            return;
        m_model.toggle(m_item->id);
    });
    // Either signal redraws the panel, so the rows pick up a preview that has just been cached and
    // the box follows a selection changed elsewhere.
    connect(&m_model, &AppModel::previewCacheChanged, this, &PreviewSidePanel::refresh);
    connect(&m_model, &AppModel::selectionChanged, this, &PreviewSidePanel::refresh);
}

void PreviewSidePanel::setItem(const CarvedItem& item)
{
    m_item = item;
    refresh();
}

// Checked in order: with no capture date the name was made up; otherwise a video's date comes
// first, then a photo with a camera model, and otherwise the photo's date alone.
QString PreviewSidePanel::nameOrigin(const CarvedItem& item)
{
    if (!item.captureDate)
        return QStringLiteral("Tarnwick named this file; it had no date inside");
    if (group(item.candidate.type) == CarvedTypeGroup::video)
        return QStringLiteral("Name from the video’s date");
    if (item.cameraModel)
        return QStringLiteral("Name from the photo’s date and camera");
    return QStringLiteral("Name from the photo’s date");
}

// The model comes from the cached details first, else from the item; the make comes only from the
// details. The make is prefixed, capitalised, unless its first word already appears in the model,
// ignoring case. Make "ACME OPTICS" with model "Acme X1" gives "Acme X1", and with model "X1"
// gives "Acme Optics X1".
QString PreviewSidePanel::cameraText(const CarvedItem& item, const ExifDetails* details)
{
    std::optional<std::string> model = details && details->cameraModel ? details->cameraModel : item.cameraModel;
    if (!model)
        return QStringLiteral("Unknown");
    QString modelText = QString::fromStdString(*model);
    if (!details || !details->cameraMake)
        return modelText;
    QString make = QString::fromStdString(*details->cameraMake);
    QString firstWord = make.section(QLatin1Char(' '), 0, 0);
    if (modelText.contains(firstWord, Qt::CaseInsensitive))
        return modelText;
    return capitalisedWords(make) + QLatin1Char(' ') + modelText;
}

// Each dimension comes from the cached preview when it has one, else from the item. Both must be
// positive or only the byte size shows: 6000 and 4000 give "6000 × 4000 · " followed by the
// formatted size.
QString PreviewSidePanel::sizeText(const CarvedItem& item, const PreviewContent* content)
{
    QString size = Fmt::bytes(item.candidate.length);
    std::optional<std::int64_t> width = content && content->fullWidth ? content->fullWidth : item.pixelWidth;
    std::optional<std::int64_t> height = content && content->fullHeight ? content->fullHeight : item.pixelHeight;
    if (width && height && *width > 0 && *height > 0)
        return QString::number(*width) + QStringLiteral(" × ") + QString::number(*height) + QStringLiteral(" · ") + size;
    return size;
}

// Returns an empty list with no item. The cache is keyed by the item's id without braces. Videos
// get no Lens or Settings rows, while Length appears for any item that has a duration.
std::vector<std::pair<QString, QString>> PreviewSidePanel::rows() const
{
    std::vector<std::pair<QString, QString>> rows;
    if (!m_item)
        return rows;
    const CarvedItem& item = *m_item;
    std::optional<PreviewContent> content = m_model.cachedPreview(item.id.toString(QUuid::WithoutBraces));
    const ExifDetails* details = content ? &content->details : nullptr;
    const bool video = group(item.candidate.type) == CarvedTypeGroup::video;

    std::optional<Date> taken = item.captureDate;
    // A date from the cached preview replaces the item's own, and its epoch count is passed as
    // Unix seconds.
    if (details && details->captureDate)
        taken = Date::fromUnixSeconds(static_cast<double>(details->captureDate->time_since_epoch().count()));
    rows.emplace_back(QStringLiteral("Taken"),
                      taken ? QString::fromStdString(ResultsCalendar::taken(*taken)) : QStringLiteral("Unknown"));
    rows.emplace_back(QStringLiteral("Camera"), cameraText(item, details));
    if (!video)
        rows.emplace_back(QStringLiteral("Lens"), details && details->lensModel
                                                      ? QString::fromStdString(*details->lensModel)
                                                      : QStringLiteral("—"));
    if (item.durationSeconds)
        rows.emplace_back(QStringLiteral("Length"), Fmt::clock(*item.durationSeconds));
    rows.emplace_back(QStringLiteral("Size"), sizeText(item, content ? &*content : nullptr));
    if (!video) {
        std::optional<std::string> settings = details ? details->settingsLine() : std::nullopt;
        rows.emplace_back(QStringLiteral("Settings"), settings ? QString::fromStdString(*settings) : QStringLiteral("—"));
    }
    return rows;
}

// Colours are reapplied on every call, even when there is no item.
void PreviewSidePanel::refresh()
{
    setPaletteColor(*this, QPalette::Window, Palette::window);
    setTextColor(*m_name, Palette::ink1);
    setTextColor(*m_origin, Palette::ink3);
    if (!m_item)
        return;
    const CarvedItem& item = *m_item;
    const bool partial = item.candidate.confidence == Confidence::partial;
    m_quality->setText(partial ? QStringLiteral("Partial") : QStringLiteral("Intact"));
    m_quality->setSymbol(qualitySymbolName(item.candidate.confidence));
    // Names are long runs without spaces; allow breaks after their separators so they wrap, not clip.
    QString name = QString::fromStdString(item.displayName);
    name.replace(QLatin1Char('_'), QStringLiteral("_\u200B")).replace(QLatin1Char('-'), QStringLiteral("-\u200B"));
    m_name->setText(name);
    m_origin->setText(nameOrigin(item));

    auto wanted = rows();
    // Rows are rebuilt only when their labels change (a video and a still differ); values update in place.
    bool sameLabels = wanted.size() == m_rows.size();
    for (std::size_t i = 0; sameLabels && i < wanted.size(); ++i)
        sameLabels = m_rows[i]->label() == wanted[i].first;
    // Deleting a row widget also takes it out of m_rowsLayout, so only the new rows remain in it.
    if (!sameLabels) {
        for (auto* row : m_rows)
            delete row;
        m_rows.clear();
        for (const auto& [label, value] : wanted) {
            auto* row = new KeyValueRow(label, value, false, 9);
            m_rowsLayout->addWidget(row);
            m_rows.push_back(row);
        }
    } else {
        for (std::size_t i = 0; i < wanted.size(); ++i)
            m_rows[i]->setValue(wanted[i].second);
    }

    // Keeps this setChecked from firing toggled while the box is brought in line with the
    // selection.
    QSignalBlocker blocker(m_include);
    m_include->setChecked(m_model.selection().contains(item.id));
    // A value that now takes two lines moves the rows below it before anything is painted or read.
    layout()->activate();
}

}
