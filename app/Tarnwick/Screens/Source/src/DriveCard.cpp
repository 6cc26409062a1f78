/*
 * A button-like card that shows one drive: an icon, its name, an optional pill, a subtitle, a
 * status line and its capacity. setContent fills every label from a disk, an optional description
 * and an optional saved scan. A click only calls select, which hands the disk's bsdName to the
 * model. The checked state and a 0–1 progress value change only through setSelectedCard.
 * paintEvent blends the card's fill, ring colour and ring width by that progress. NoDrivesCard is
 * the empty-state card: a faded, greyed app icon with a badge, drawn over a placeholder widget,
 * and vertical padding that the caller can adjust.
 */
#include "SourceScreen/DriveCard.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "DesignSystem/Fmt.hpp"
#include "Model/ScanSource.hpp"
#include "ProgressViews/SourceTitle.hpp"
#include "ScreenLook.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Side of the icon square in points; the placeholder is fixed to it and paintEvent draws the icon
// into that geometry.
constexpr int kIconSide = 44;
// Corner radius shared by the card surface, the hit test, the focus ring (drawn at this minus 3)
// and NoDrivesCard's surface.
constexpr qreal kRadius = 14;

// Seconds, which may be fractional, become whole milliseconds rounded to nearest, read as UTC;
// 1.2345 s gives 1235 ms.
QDateTime toDateTime(Date date)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000)), Qt::UTC);
}

// The caller supplies now, so the relative wording depends on the moment it passes in, not on the
// clock at paint time.
QString lastScanned(const SavedScanMeta& saved, const QDateTime& now)
{
    return QStringLiteral("Last scanned ") + Fmt::relative(toDateTime(saved.savedAt), now);
}

QColor mix(const QColor& from, const QColor& to, double amount)
{
    // A spring overshoots its target; colours stop at either end.
    amount = std::clamp(amount, 0.0, 1.0);
    auto channel = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
        static_cast<float>(channel(from.greenF(), to.greenF())), static_cast<float>(channel(from.blueF(), to.blueF())),
        static_cast<float>(channel(from.alphaF(), to.alphaF())));
}

}

DriveCard::DriveCard(AppModel& model, QWidget* parent)
    : QAbstractButton(parent)
    , m_model(model)
{
    // Checked is the selected trait for assistive technology; only the model's selection sets it.
    setCheckable(true);
    // Keyboard focus only: a click selects the card without drawing a focus ring over its selected look.
    setFocusPolicy(Qt::TabFocus);
    // The cursor is set on the card itself; its children ignore the mouse (below), so the cursor
    // covers the whole card.
    pointingHandCursor(*this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleDescription(QStringLiteral("Selects this drive to scan"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(16);

    // An empty placeholder: it only reserves layout space, and paintEvent reads its geometry to
    // draw the icon tile.
    m_icon = new QWidget(this);
    m_icon->setFixedSize(kIconSide, kIconSide);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_name = new TextLabel({}, Typeface::cardTitle(), Palette::ink1, this);
    nameRow->addWidget(m_name);
    // Hidden or shown on each setContent, depending on the description's canSaveHere.
    m_pill = new Pill(QStringLiteral("Saving here works too"), Pill::Tone::quiet, {}, false, this);
    nameRow->addWidget(m_pill);
    nameRow->addStretch(1);
    text->addLayout(nameRow);
    m_subtitle = new TextLabel({}, Typeface::caption(), Palette::ink3, this);
    m_subtitle->setWordWrap(true);
    text->addWidget(m_subtitle);

    // The symbol and text sit in one container, so a single setVisible hides the whole status line
    // when there is no status.
    m_status = new QWidget(this);
    auto* statusRow = new QHBoxLayout(m_status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(4);
    m_statusSymbol = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Typeface::caption(),
        Palette::danger, m_status);
    statusRow->addWidget(m_statusSymbol, 0, Qt::AlignTop);
    m_statusText = new TextLabel({}, Typeface::caption(), Palette::accentText, m_status);
    m_statusText->setWordWrap(true);
    statusRow->addWidget(m_statusText, 1);
    text->addWidget(m_status);
    row->addLayout(text, 1);

    row->addSpacing(12);
    m_capacity = new TextLabel({}, Typeface::mono(), Palette::ink2, this);
    row->addWidget(m_capacity, 0, Qt::AlignVCenter);

    // Children are pictures of the card: every click anywhere in it is the card's.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Placeholder range; setSelectedCard replaces both ends before each run.
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    // Each frame stores the progress, repaints, and emits elevationChanged so listeners can follow
    // the card's lift.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
        emit elevationChanged();
    });
    // The spring's curve may end a hair away from its target; the resting look is exact.
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = m_animation.endValue().toDouble();
        update();
        emit elevationChanged();
    });
    // With nextCheckState empty, a click selects but never toggles checked itself.
    connect(this, &QAbstractButton::clicked, this, &DriveCard::select);
}

void DriveCard::setContent(const DiskInfo& disk, std::optional<DriveDescription> description,
    std::optional<SavedScanMeta> savedScan, const QDateTime& now)
{
    m_disk = disk;
    // Encrypted only when a description exists and says so; without a description the card shows
    // no warning.
    m_isEncrypted = description && description->isEncrypted;
    m_symbol = driveSymbol(disk, description);
    m_name->setText(QString::fromStdString(displayName(disk)));
    m_pill->setVisible(description && description->canSaveHere);
    m_subtitle->setText(subtitleFor(disk, description));
    std::optional<QString> status = statusFor(description, savedScan, now);
    m_status->setVisible(status.has_value());
    // The warning symbol belongs only to the encryption notice; a saved-scan line shows text
    // alone.
    m_statusSymbol->setVisible(m_isEncrypted);
    if (status) {
        m_statusText->setText(*status);
        // Danger colour for the encryption warning, accent text for the saved-scan line, matching
        // the branch statusFor took.
        setTextColor(*m_statusText, m_isEncrypted ? ColorToken(Palette::danger) : ColorToken(Palette::accentText));
        // The warning sits 2 points below the subtitle; the saved-scan line does not.
        m_status->setContentsMargins(0, m_isEncrypted ? 2 : 0, 0, 0);
    }
    m_capacity->setText(Fmt::capacity(disk.sizeBytes));
    // Rebuilt on every setContent, so the spoken name tracks the labels shown.
    setAccessibleName(accessibilityTextFor(disk, description, savedScan, now));
    update();
}

// Returns early only when the selection is unchanged and nothing is running. A running animation
// is restarted, so reversing mid-way re-targets it.
void DriveCard::setSelectedCard(bool selected, bool animated)
{
    if (selected == m_selected && m_animation.state() != QAbstractAnimation::Running)
        return;
    m_selected = selected;
    setChecked(selected);
    double target = selected ? 1.0 : 0.0;
    // Stop before re-seeding start and end, so the running animation does not keep its old range.
    m_animation.stop();
    if (!animated) {
        m_progress = target;
        update();
        emit elevationChanged();
        return;
    }
    Spring spring = Motion::selection();
    // Starts from the current progress: if a deselect reaches 0.4 and the card is then selected,
    // it runs from 0.4 to 1 without a jump.
    m_animation.setStartValue(m_progress);
    m_animation.setEndValue(target);
    m_animation.setDuration(spring.durationMs());
    m_animation.setEasingCurve(spring.easingCurve());
    m_animation.start();
}

// Brackets the model call with selecting(true) and selecting(false), so listeners can tell this
// card caused the selection change.
void DriveCard::select()
{
    emit selecting(true);
    m_model.setSelectedDiskID(m_disk.bsdName);
    emit selecting(false);
}

QString DriveCard::subtitleFor(const DiskInfo& disk, const std::optional<DriveDescription>& description)
{
    // The description's subtitle when there is one; otherwise the disk's own detail line.
    return QString::fromStdString(description ? description->subtitle() : detailLine(disk));
}

std::optional<QString> DriveCard::statusFor(const std::optional<DriveDescription>& description,
    const std::optional<SavedScanMeta>& savedScan, const QDateTime& now)
{
    // Encryption wins over a saved scan; with neither, there is no status line. An incomplete
    // saved scan reads "Last scanned …", then a middle dot and "stopped early".
    if (description && description->isEncrypted)
        return QStringLiteral("This drive is encrypted, so deleted photos and videos on it can\u2019t be read back.");
    if (!savedScan)
        return std::nullopt;
    QString line = lastScanned(*savedScan, now);
    if (!savedScan->isComplete)
        line += QStringLiteral(" \u00B7 stopped early");
    return line;
}

QString DriveCard::accessibilityTextFor(const DiskInfo& disk, const std::optional<DriveDescription>& description,
    const std::optional<SavedScanMeta>& savedScan, const QDateTime& now)
{
    // Joined with ", ", e.g. name, subtitle, capacity, then the encrypted note and the
    // last-scanned text when they apply.
    QStringList parts {QString::fromStdString(displayName(disk)), subtitleFor(disk, description),
        Fmt::capacity(disk.sizeBytes)};
    if (description && description->isEncrypted)
        parts << QStringLiteral("Encrypted, can\u2019t be scanned");
    if (savedScan)
        parts << lastScanned(*savedScan, now);
    return parts.join(QStringLiteral(", "));
}

// Empty on purpose: QAbstractButton would toggle checked on each click, but only setSelectedCard
// may change it.
void DriveCard::nextCheckState()
{
}

void DriveCard::keyPressEvent(QKeyEvent* event)
{
    // Up gives -1 and Down +1. They are consumed here, and every other key goes to the base class,
    // which handles activation keys.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        emit stepRequested(event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

bool DriveCard::hitButton(const QPoint& position) const
{
    // Presses in the corners outside the rounded outline miss the card.
    return continuousRoundedRect(QRectF(rect()), kRadius).contains(position);
}

QSize DriveCard::sizeHint() const
{
    // Never smaller than the layout needs, so wrapped labels are not squeezed.
    return QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
}

QSize DriveCard::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void DriveCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame = QRectF(rect());
    // At progress 0 the card uses its plain fill, a hairline ring and a 1-point width. At 1 it
    // uses the highlight, an accent ring and a 2-point width. At 0.5 the width is 1.5.
    QColor fill = mix(Palette::card(), Palette::highlight(), m_progress);
    QColor ring = mix(Palette::hairline(), Palette::accent(), m_progress);
    qreal ringWidth = 1 + m_progress;
    paintCardSurface(painter, frame, kRadius, fill, ring, ringWidth);

    QRectF square = QRectF(m_icon->geometry());
    // The icon tile uses radius 11 on the panel colour, under the drive symbol.
    painter.fillPath(continuousRoundedRect(square, 11), Palette::panel());
    Symbol::paint(painter, square, m_symbol, Glyph::drive(), Palette::accentText());

    // Inset 3 points with radius kRadius−3, so the ring stays concentric with the card's outline.
    if (hasFocus())
        sourcelook::paintFocusRing(painter, frame.adjusted(3, 3, -3, -3), kRadius - 3);
}

NoDrivesCard::NoDrivesCard(QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, kVerticalPadding, 16, kVerticalPadding);
    stack->setSpacing(12);
    auto* illustration = new QWidget(this);
    // The object name lets paintEvent find this placeholder and draw the illustration over its
    // geometry.
    illustration->setObjectName(QStringLiteral("illustration"));
    illustration->setFixedSize(72, 72);
    stack->addWidget(illustration, 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    QLabel* title = new TextLabel({}, Typeface::cardTitle(), Palette::ink1, this);
    title->setText(QStringLiteral("Connect an SD card, USB stick or drive"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    texts->addWidget(title);
    QLabel* note = new TextLabel({}, Typeface::caption(), Palette::ink3, this);
    note->setText(QStringLiteral("It shows up here as soon as this computer sees it."));
    note->setAlignment(Qt::AlignHCenter);
    note->setWordWrap(true);
    texts->addWidget(note);
    stack->addLayout(texts);
    // Both texts are spoken together as one name.
    setAccessibleName(title->text() + QLatin1Char(' ') + note->text());
}

void NoDrivesCard::setVerticalPadding(int points)
{
    // Only top is compared, since this method always sets top and bottom to the same value.
    QMargins margins = layout()->contentsMargins();
    if (margins.top() == points)
        return;
    margins.setTop(points);
    margins.setBottom(points);
    layout()->setContentsMargins(margins);
}

void NoDrivesCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCardSurface(painter, QRectF(rect()), kRadius, Palette::card(), Palette::hairline(), 1);

    // Looked up by the name given in the constructor; the icon is centred on its geometry.
    auto* illustration = findChild<QWidget*>(QStringLiteral("illustration"));
    QPointF centre = QRectF(illustration->geometry()).center();
    QRectF icon(centre.x() - 36, centre.y() - 36, 72, 72);
    // The greyed icon is drawn at 35% opacity, and full opacity is restored before the badge is
    // drawn.
    painter.setOpacity(0.35);
    sourcelook::paintDesaturatedAppIcon(painter, icon);
    painter.setOpacity(1);

    QFont glyph = Glyph::illustration();
    qreal side = Symbol::side(glyph) + 12;
    // The badge side is the glyph side plus 12. It is centred 30 right of and 26 below the icon's
    // centre, overlapping its lower-right corner; a 20-point glyph gives a 32-point circle.
    QRectF badge(centre.x() + 30 - side / 2, centre.y() + 26 - side / 2, side, side);
    painter.setBrush(Palette::card());
    painter.setPen(QPen(Palette::hairline(), 1));
    // Inset half a point, so the 1-point pen stays inside the badge rectangle.
    painter.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
    Symbol::paint(painter, badge, QStringLiteral("sdcard"), glyph, Palette::ink3());
}

}
