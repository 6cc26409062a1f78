/*
 * Shows the disk-imaging stage. ProgressParts lays out the header, status row, card and hint. This
 * view adds a Cancel button, an unreadable-sector tally and a note to the card's last row. Each
 * imagingChanged signal reruns refresh, which reads the model's imaging state and pushes bytes,
 * rate, time left, bar fraction and sector count into the parts. Until imaging state exists, every
 * figure shows zero.
 */
#include "TarnwickProgressScreens/ImagingView.hpp"

#include "Keys.hpp"
#include "ProgressParts.hpp"
#include "Look.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ProgressViews/BigNumber.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tarnwick {

ImagingView::ImagingView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // Title role 0 keeps the stage title's own size instead of a brand size.
    m_parts = std::make_unique<ProgressParts>(*this, model, QStringLiteral("Making a disk image first…"), 0);
    m_parts->setPill(QStringLiteral("Copying · read-only"), true);

    auto* cancel = TarnwickButtonStyle::create(QStringLiteral("Cancel"), TarnwickButtonStyle::Kind::plainCard, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    bindKeys(cancel, this, {Qt::Key_Escape});
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancelImaging(); });
    m_parts->buttons().addWidget(cancel);

    // The count turns to the danger colour from the first unreadable sector on.
    m_badSectors = ProgressParts::tally(QStringLiteral("Unreadable sectors"), [this] {
        const auto& imaging = m_model.imaging();
        return imaging && imaging->badSectors >= 1 ? Palette::danger() : Palette::ink1();
    }, this);
    m_badSectors->setObjectName(QStringLiteral("badSectors"));
    m_parts->cardRow().addWidget(m_badSectors, 1, Qt::AlignTop);
    QLabel* note = new TextLabel(QStringLiteral("Unreadable sectors are filled with zeros so the copy stays complete. "
                                                "Tarnwick scans the copy as soon as it’s done."),
                                 Typeface::caption(), Palette::ink2, this);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    m_parts->cardRow().addWidget(note, 1, Qt::AlignTop);

    connect(&model, &AppModel::imagingChanged, this, &ImagingView::refresh);
    // Refresh once now so the labels are filled before the first imagingChanged arrives.
    refresh();
}

ImagingView::~ImagingView() = default;

// The bar's fraction is bytes imaged over total bytes, and 0 before imaging state exists; it is
// static so it can be asked of a model without a view.
double ImagingView::fraction(const AppModel& model)
{
    const auto& imaging = model.imaging();
    return imaging ? ProgressParts::fraction(imaging->bytesImaged, imaging->totalBytes) : 0;
}

void ImagingView::refresh()
{
    const auto& imaging = m_model.imaging();
    const std::int64_t copied = imaging ? imaging->bytesImaged : 0;
    m_parts->setBytes(copied, imaging ? imaging->totalBytes : 0, QStringLiteral("copied"));
    // Average rate since the start is bytes copied over elapsed. It stays 0 while elapsed is not
    // yet positive, so the first report never divides by zero; for example, 600000000 bytes over
    // 60 gives 10000000.
    const double rate = imaging && imaging->elapsed > 0 ? static_cast<double>(copied) / imaging->elapsed : 0;
    m_parts->setRate(Fmt::rate(rate) + QStringLiteral(" · ") + Fmt::timeLeft(m_model.imagingETA()));
    m_parts->setFraction(fraction(m_model));

    const int bad = imaging ? imaging->badSectors : 0;
    m_badSectors->setValue(bad);
}

}
