/*
 * Lays out the source screen's column from top to bottom and wires each part to the app model. The
 * notice, the approval card and the image-first checkbox each follow their own model signal.
 * Changes to devices, descriptions or saved scans rebuild the drive cards, reusing the widget of
 * each drive still listed; a selection change only restyles the cards. Cards report their press
 * brackets, Up and Down steps and elevation changes back to the column. The column uses m_pressing
 * to animate only pressed selections, and paints every card's shadow itself.
 */
#include "SourceScreen/ChooseDriveColumn.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/AccentTint.hpp"
#include "DesignWidgets/BrandFont.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Environment/Support.hpp"
#include "Environment/WindowEnvironment.hpp"
#include "Model/ScanSource.hpp"
#include "ScreenLook.hpp"
#include "SourceScreen/ActionRow.hpp"
#include "SourceScreen/DriveCard.hpp"
#include "SourceScreen/HelperApprovalCard.hpp"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

/// `content` with `below` points of space under it; hidden along with it.
QWidget* spacedBelow(QWidget* content, int below, QWidget* parent)
{
    // The wrapper carries the spacing as a bottom margin, so hiding the wrapper removes both the
    // content and its gap.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, below);
    layout->setSpacing(0);
    layout->addWidget(content);
    return box;
}

QString colored(const QString& text, const QColor& color, const char* weight = nullptr)
{
    // QColor::name gives "#rrggbb" for the CSS colour.
    QString style = QStringLiteral("color:%1;").arg(color.name());
    if (weight)
        style += QStringLiteral("font-weight:%1;").arg(QLatin1String(weight));
    // The text is HTML-escaped, so a literal "<" or "&" in it shows as written.
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text.toHtmlEscaped());
}

/// The panel that holds the image-first checkbox; a click anywhere on it switches the box.
class OptionCard final : public QWidget {
public:
    OptionCard(QCheckBox* box, QLabel* label, QWidget* parent)
        : QWidget(parent)
        , m_box(box)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(8);
        row->addWidget(box, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        // Clicks on the label pass through to the card, so pressing the text also switches the
        // box.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        pointingHandCursor(*this);
        // The dimming effect starts disabled; changeEvent turns it on whenever the card is
        // disabled.
        m_dimmed = new QGraphicsOpacityEffect(this);
        m_dimmed->setOpacity(0.5);
        m_dimmed->setEnabled(false);
        setGraphicsEffect(m_dimmed);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Toggles only on a left-button release inside the card while it is enabled, so dragging
        // off the card cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && isEnabled())
            m_box->toggle();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPanelSurface(painter, QRectF(rect()), 12);
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        // Disabled, the whole card dims, its texts with it.
        if (event->type() == QEvent::EnabledChange)
            m_dimmed->setEnabled(!isEnabled());
    }

private:
    QCheckBox* m_box;
    QGraphicsOpacityEffect* m_dimmed = nullptr;
};

}

ChooseDriveColumn::ChooseDriveColumn(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // 620 plus 20 on each side gives a fixed width of 660; the side margins keep the content at
    // 620 and leave the extra room for shadows.
    setFixedWidth(kWidth + 2 * kShadowRoom);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kShadowRoom, 0, kShadowRoom, 0);
    column->setSpacing(0);

    column->addWidget(new AppIconImage(64, this), 0, Qt::AlignLeft);
    column->addSpacing(14);
    QLabel* title = new TextLabel({}, QFont(), Palette::ink1, this);
    brand(*title, BrandRole {34});
    title->setText(QStringLiteral("What do you want to recover from?"));
    title->setWordWrap(true);
    // Assistive technology reads the question as a heading.
    setAccessibility(*title, QAccessible::Heading, title->text());
    column->addWidget(title);
    column->addSpacing(6);
    QLabel* lead = new TextLabel({}, Typeface::lead(), Palette::ink2, this);
    lead->setText(QStringLiteral(
        "Connect the card or drive. Tarnwick only reads from it \u2014 nothing is ever written to it."));
    lead->setWordWrap(true);
    column->addWidget(lead);
    column->addSpacing(24);

    m_notice = new InlineNotice(this);
    // The lambdas below show and hide these wrappers, not the notice and card inside them.
    QWidget* noticeBox = spacedBelow(m_notice, 12, this);
    column->addWidget(noticeBox);
    m_approval = new HelperApprovalCard(model, this);
    QWidget* approvalBox = spacedBelow(m_approval, 12, this);
    column->addWidget(approvalBox);

    m_noDrives = new NoDrivesCard(this);
    column->addWidget(m_noDrives);
    m_driveList = new QWidget(this);
    auto* list = new QVBoxLayout(m_driveList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // Cards get their own nested layout, so rebuildCards can reorder them without moving the
    // caution text below.
    m_cardStack = new QVBoxLayout;
    m_cardStack->setSpacing(10);
    list->addLayout(m_cardStack);
    list->addSpacing(12);
    // A child of the drive list, so it hides along with the list when no drives are connected.
    m_caution = new TextLabel({}, Typeface::caption(), Palette::ink2, m_driveList);
    m_caution->setText(QStringLiteral(
        "Plugged the card in already? Don\u2019t open it in Files or Photos, and don\u2019t add anything to it."));
    m_caution->setWordWrap(true);
    list->addWidget(m_caution);
    column->addWidget(m_driveList);

    column->addSpacing(18);
    m_imageFirst = new QCheckBox(this);
    accentTint(*m_imageFirst);
    m_imageFirst->setAccessibleName(QStringLiteral("Make a disk image first"));
    auto* optionText = new TextLabel({}, Typeface::body(), Palette::ink1, this);
    // Two spans in one label: the option's name in ink1 at weight 600, then the explanation in
    // ink2.
    optionText->setRichText([] {
        return colored(QStringLiteral("Make a disk image first"), Palette::ink1(), "600")
            + colored(QStringLiteral(" \u2014 recommended if the card shows errors or disconnects. Scans the copy, "
                                     "not the card."),
                Palette::ink2());
    });
    optionText->setWordWrap(true);
    m_option = new OptionCard(m_imageFirst, optionText, this);
    column->addWidget(m_option);

    column->addSpacing(22);
    m_actions = new ActionRow(model, this);
    column->addWidget(m_actions);

    column->addSpacing(22);
    auto* footnote = new TextLabel({}, Typeface::caption(), Palette::ink1, this);
    footnote->setRichText([] {
        return colored(QStringLiteral("Deleted from this computer itself? Check the Trash or a backup. "), Palette::ink3())
            + QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:none\">%3</a>")
                  .arg(Support::internalDiskURL().toString(QUrl::FullyEncoded), Palette::accentText().name(),
                      QStringLiteral("Why Tarnwick can\u2019t scan this computer\u2019s internal disk").toHtmlEscaped());
    });
    footnote->setWordWrap(true);
    footnote->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The label does not open the link itself; linkActivated passes it to
    // WindowEnvironment::openUrlFrom.
    footnote->setOpenExternalLinks(false);
    footnote->setObjectName(QStringLiteral("footnote"));
    connect(footnote, &QLabel::linkActivated, this,
        [this](const QString& link) { WindowEnvironment::openUrlFrom(this, QUrl(link)); });
    column->addWidget(footnote);

    // The box's toggles are the column's own write of the option to the model.
    connect(m_imageFirst, &QCheckBox::toggled, this, [this](bool on) { m_model.setMakeImageFirst(on); });
    auto showNotice = [this, noticeBox] {
        const std::optional<QString>& message = m_model.errorMessage();
        // When the message clears, the last text is kept and only its wrapper is hidden.
        if (message)
            m_notice->setText(*message);
        noticeBox->setVisible(message.has_value());
    };
    auto showApproval = [this, approvalBox] {
        approvalBox->setVisible(HelperApprovalCard::contentFor(m_model.helperState()).has_value());
    };
    auto showOption = [this] {
        // Blocking toggled stops the model's own value from being written straight back to the
        // model.
        QSignalBlocker blocker(m_imageFirst);
        m_imageFirst->setChecked(m_model.makeImageFirst());
    };
    connect(&model, &AppModel::errorMessageChanged, this, showNotice);
    connect(&model, &AppModel::helperStateChanged, this, showApproval);
    connect(&model, &AppModel::makeImageFirstChanged, this, showOption);
    // Only these three signals rebuild the cards; a selection change just restyles them in
    // showSelection.
    for (auto signal : {&AppModel::devicesChanged, &AppModel::driveDescriptionsChanged, &AppModel::savedScansChanged})
        connect(&model, signal, this, &ChooseDriveColumn::rebuildCards);
    connect(&model, &AppModel::selectedDiskIDChanged, this, &ChooseDriveColumn::showSelection);
    // The initial state is read once, the same way each signal later refreshes it.
    showNotice();
    showApproval();
    showOption();
    rebuildCards();
}

DriveCard* ChooseDriveColumn::card(const std::string& bsdName) const
{
    auto found = std::ranges::find_if(m_cards, [&](DriveCard* each) { return each->disk().bsdName == bsdName; });
    return found == m_cards.end() ? nullptr : *found;
}

void ChooseDriveColumn::rebuildCards()
{
    const std::vector<DiskInfo>& disks = m_model.devices();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<DriveCard*> cards;
    cards.reserve(disks.size());
    for (const DiskInfo& disk : disks) {
        // A card that stays keeps its widget, so that a selection spring under way goes on.
        DriveCard* card = this->card(disk.bsdName);
        if (card) {
            // Reused cards leave m_cards as they are found, so whatever remains afterwards belongs
            // to drives no longer listed.
            m_cards.erase(std::ranges::find(m_cards, card));
        } else {
            card = new DriveCard(m_model, m_driveList);
            // qOverload selects QWidget's no-argument update slot.
            connect(card, &DriveCard::elevationChanged, this, qOverload<>(&QWidget::update));
            // The card brackets its selection write, so m_pressing is true only while a press is
            // under way.
            connect(card, &DriveCard::selecting, this, [this](bool underway) { m_pressing = underway; });
            // The lambda captures this card, so a step starts from the card that asked for it.
            connect(card, &DriveCard::stepRequested, this, [this, card](int direction) { step(card, direction); });
        }
        std::optional<DriveDescription> description;
        if (auto found = m_model.driveDescriptions().find(disk.bsdName); found != m_model.driveDescriptions().end())
            description = found->second;
        std::optional<SavedScanMeta> saved;
        // Descriptions are looked up by BSD name, saved scans by identityKey.
        if (auto found = m_model.savedScans().find(identityKey(disk)); found != m_model.savedScans().end())
            saved = found->second;
        card->setContent(disk, std::move(description), std::move(saved), now);
        cards.push_back(card);
    }
    for (DriveCard* gone : m_cards)
        gone->deleteLater();
    m_cards = std::move(cards);
    // Every card is removed and then added back in the model's device order, so reused cards take
    // their new places.
    for (DriveCard* card : m_cards)
        m_cardStack->removeWidget(card);
    for (DriveCard* card : m_cards) {
        m_cardStack->addWidget(card);
        card->show();
        // A rebuild never animates; it snaps each card to the model's current selection.
        card->setSelectedCard(m_model.selectedDiskID() == card->disk().bsdName, false);
    }
    // With no disks, the no-drives card replaces the list, and the option card is disabled and
    // dims.
    m_noDrives->setVisible(disks.empty());
    m_driveList->setVisible(!disks.empty());
    m_option->setEnabled(!disks.empty());
    // Repaints the column, whose shadows depend on where the cards now sit.
    update();
}

void ChooseDriveColumn::showSelection()
{
    // Only a press springs, and not while the desktop asks for reduced motion.
    bool animated = m_pressing && Motion::animationsEnabled();
    for (DriveCard* card : m_cards)
        card->setSelectedCard(m_model.selectedDiskID() == card->disk().bsdName, animated);
}

void ChooseDriveColumn::step(DriveCard* from, int direction)
{
    auto at = std::ranges::find(m_cards, from);
    if (at == m_cards.end())
        return;
    // The direction is added to the card's index; stepping up from index 0 gives -1, which falls
    // outside the list and does nothing.
    std::ptrdiff_t index = (at - m_cards.begin()) + direction;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_cards.size()))
        return;
    DriveCard* next = m_cards[static_cast<std::size_t>(index)];
    next->setFocus(Qt::TabFocusReason);
    // click() takes the same press path as a mouse click, so the neighbour selects itself through
    // the model.
    next->click();
}

void ChooseDriveColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The cards' shadows, drawn here because they reach past the cards and the list.
    for (DriveCard* card : m_cards) {
        // Cards that are hidden or show no selection cast no shadow.
        if (!card->isVisible() || card->selectionProgress() <= 0)
            continue;
        // Cards live inside the drive list, so their origin is mapped into the column's
        // coordinates.
        QRectF frame(card->mapTo(this, QPoint(0, 0)), card->size());
        // Shadow opacity scales with the spring's progress: 0.12 when fully selected, 0.06 halfway
        // there.
        sourcelook::paintElevation(painter, frame, 14, 0.12 * card->selectionProgress());
    }
}

}
