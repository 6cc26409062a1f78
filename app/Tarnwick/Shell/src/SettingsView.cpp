/*
 * Builds the preferences panel: three card sections whose controls write straight into the
 * AppModel or the update controller, and a refresh step that reads every value back into the
 * controls. Each control's change signal calls a setter; the model's change signals call refresh,
 * which copies the values back with the controls' signals blocked, so writing a control does not
 * send the same value back to the model. addSection puts a header and an empty FormCard into the
 * column, and labelledRow lays out a label and its controls for one row of a card. The panel's
 * height is fixed from its finished layout once everything is filled in.
 */
#include "Shell/SettingsView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/AccentTint.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Shell/Updater.hpp"
#include "System/DestinationPath.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

/// One line that keeps the end of a path visible and cuts its start when it does not fit.
class HeadElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;

    // Computed at each call from the current font and the width inside the margins, so it changes
    // with every resize; shownSaveToText reads it to learn what is actually on screen.
    QString shownText() const { return fontMetrics().elidedText(text(), Qt::ElideLeft, contentsRect().width()); }

protected:
    // Draws the elided text in place of QLabel's own painting, which would clip the end of a long
    // path; right alignment keeps the visible tail next to the controls that follow it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignRight, shownText());
    }
};

/// The rows of one form section on a card, hairlines between them.
class FormCard final : public QWidget {
public:
    explicit FormCard(QWidget* parent)
        : QWidget(parent)
        , m_rows(new QVBoxLayout(this))
    {
        // No vertical margins: addRow gives every row a minimum height of 40, which provides the
        // vertical room.
        m_rows->setContentsMargins(12, 0, 12, 0);
        m_rows->setSpacing(0);
    }

    void addRow(QWidget* row)
    {
        // A hairline goes before every row but the first, so three rows get two separators;
        // count() also counts earlier hairlines, which is harmless because it is only compared
        // with zero.
        if (m_rows->count() > 0)
            m_rows->addWidget(new Hairline(false, this));
        row->setMinimumHeight(40);
        m_rows->addWidget(row);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Paints the card fill and hairline outline over the whole widget; the rows are ordinary
        // child widgets drawn on top of it.
        paintCardSurface(painter, QRectF(rect()), 8, Palette::card(), Palette::hairline(), 1);
    }

private:
    QVBoxLayout* m_rows;
};

// Appends a bold header and an empty card to column and returns the card for addRow; 18 pixels
// separate a section from the one above, but none go before the first, where count() is zero.
FormCard* addSection(QVBoxLayout* column, const QString& header, QWidget* parent)
{
    if (column->count() > 0)
        column->addSpacing(18);
    auto* title = new QLabel(header, parent);
    title->setFont(Typeface::bodyStrong());
    setTextColor(*title, Palette::ink2);
    title->setContentsMargins(4, 0, 0, 6);
    column->addWidget(title);
    auto* card = new FormCard(parent);
    column->addWidget(card);
    return card;
}

/// A row with its label at the leading edge and `controls` at the trailing edge.
QWidget* labelledRow(const QString& label, std::initializer_list<QWidget*> controls, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(8);
    auto* text = new QLabel(label, row);
    text->setFont(Typeface::body());
    setTextColor(*text, Palette::ink1);
    line->addWidget(text);
    // A control that takes the free width (the save folder) lies against the label; others keep to the end.
    bool fills = false;
    for (QWidget* control : controls)
        fills = fills || control->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
    // With the layout combo alone, the stretch comes before it and pushes it to the trailing edge;
    // for Save to, m_saveTo is Ignored, so no stretch is added, the label gets stretch factor 1
    // and the button keeps its size hint at the end.
    if (!fills)
        line->addStretch(1);
    for (QWidget* control : controls) {
        // Each control is reparented into the row, so the row owns it even though it was created
        // with the view as parent.
        control->setParent(row);
        line->addWidget(control, control->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored ? 1 : 0);
    }
    return row;
}

}

SettingsView::SettingsView(AppModel& model, Updater& updater, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_updater(updater)
{
    setFixedWidth(460);
    setBackgroundColor(*this, Palette::window);
    setTextColor(*this, Palette::ink1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    FormCard* scanning = addSection(column, QStringLiteral("Scanning"), this);
    m_showJustFound = new QCheckBox(QStringLiteral("Show photos and videos as they\u2019re found"), this);
    m_showJustFound->setFont(Typeface::body());
    accentTint(*m_showJustFound);
    scanning->addRow(m_showJustFound);
    // The model's showJustFoundChanged then calls refresh, which sets the box with its signals
    // blocked, so the toggle does not loop.
    connect(m_showJustFound, &QCheckBox::toggled, this, [this](bool on) { m_model.setShowJustFound(on); });

    FormCard* recovery = addSection(column, QStringLiteral("Recovery"), this);
    m_layout = new QComboBox(this);
    // Items go in kAllRecoveryLayouts order, so a combo index is the array index both in the
    // handler below and in refresh.
    for (RecoveryLayout layout : kAllRecoveryLayouts)
        m_layout->addItem(QString::fromUtf8(rawValue(layout).data(), qsizetype(rawValue(layout).size())));
    m_layout->setAccessibleName(QStringLiteral("Organize recovered files"));
    accentTint(*m_layout);
    recovery->addRow(labelledRow(QStringLiteral("Organize recovered files"), {m_layout}, this));
    connect(m_layout, &QComboBox::currentIndexChanged, this, [this](int index) {
        // currentIndexChanged reports -1 when the combo has no current item, so out-of-range
        // indices are ignored.
        if (index >= 0 && index < int(kAllRecoveryLayouts.size()))
            m_model.setRecoveryLayout(kAllRecoveryLayouts[std::size_t(index)]);
    });

    m_saveTo = new HeadElidedLabel(this);
    m_saveTo->setFont(Typeface::body());
    setTextColor(*m_saveTo, Palette::ink2);
    m_saveTo->setMinimumWidth(1);
    // Minimum width 1 and an Ignored horizontal policy let the label shrink below its text, so a
    // long path never widens the fixed-width panel; labelledRow reads this policy to give the
    // label the free width.
    m_saveTo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_change = TarnwickButtonStyle::create(QStringLiteral("Change\u2026"), TarnwickButtonStyle::Kind::plainCard, this);
    setControlSize(*m_change, ControlSize::small);
    recovery->addRow(labelledRow(QStringLiteral("Save to"), {m_saveTo, m_change}, this));
    // Only asks the model to choose; a new base reaches the label through recoveryBaseChanged and
    // refresh.
    connect(m_change, &QPushButton::clicked, this, [this] { m_model.chooseRecoveryBase(); });

    FormCard* updates = addSection(column, QStringLiteral("Updates"), this);
    m_automaticChecks = new QCheckBox(QStringLiteral("Check for updates automatically"), this);
    m_automaticChecks->setFont(Typeface::body());
    accentTint(*m_automaticChecks);
    updates->addRow(m_automaticChecks);
    connect(m_automaticChecks, &QCheckBox::toggled, this, [this](bool on) {
        // The controller's flag has no change signal connected here, so refresh is called directly
        // to read it back into the box.
        m_updater.controller().setAutomaticallyChecksForUpdates(on);
        refresh();
    });

    // Changes made elsewhere (the recover sheet's picker and folder button) show here at once.
    connect(&m_model, &AppModel::showJustFoundChanged, this, &SettingsView::refresh);
    connect(&m_model, &AppModel::recoveryLayoutChanged, this, &SettingsView::refresh);
    connect(&m_model, &AppModel::recoveryBaseChanged, this, &SettingsView::refresh);
    refresh();
    // Fixed only after refresh has filled in every text, so the height matches the finished
    // content and the panel cannot be resized.
    setFixedHeight(sizeHint().height());
}

QString SettingsView::shownSaveToText() const
{
    // The cast holds because the constructor makes m_saveTo as a HeadElidedLabel; the result is
    // the text as drawn at the label's current width.
    return static_cast<const HeadElidedLabel*>(m_saveTo)->shownText();
}

QString SettingsView::saveToText() const
{
    // The full display form of the model's base path, relative to the home directory; the label
    // shortens it only when painting.
    return DestinationPath::display(QString::fromStdString(m_model.recoveryBase().string()), QDir::homePath());
}

void SettingsView::refresh()
{
    {
        // Each blocker lasts only for its braces, so copying the model's value in does not fire
        // toggled or currentIndexChanged and call the setter again.
        const QSignalBlocker blocker(m_showJustFound);
        m_showJustFound->setChecked(m_model.showJustFound());
    }
    {
        const QSignalBlocker blocker(m_layout);
        // The layout's offset in kAllRecoveryLayouts is its combo index because the items were
        // added in that order.
        auto at = std::find(kAllRecoveryLayouts.begin(), kAllRecoveryLayouts.end(), m_model.recoveryLayout());
        m_layout->setCurrentIndex(int(at - kAllRecoveryLayouts.begin()));
    }
    {
        const QSignalBlocker blocker(m_automaticChecks);
        m_automaticChecks->setChecked(m_updater.controller().automaticallyChecksForUpdates());
    }
    // Text and tooltip both hold the full path, so hovering shows what the elided label cuts off.
    m_saveTo->setText(saveToText());
    m_saveTo->setToolTip(saveToText());
}

}
