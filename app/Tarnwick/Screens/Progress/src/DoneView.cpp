/*
 * Builds the screen shown after a recovery run: a source header over a scrolling, fixed-width,
 * centred column with the photo stack, the headline, the saved-to line, three count cards, the
 * buttons and any notes. The static text helpers derive every string from a RecoveryOutcome alone,
 * so they can be called without a view. The folder and report are reached through a Desktop that
 * is made on first use when none was passed. "Back to results" hands control back to the model by
 * clearing the outcome and then setting the results stage.
 */
#include "TarnwickProgressScreens/DoneView.hpp"

#include "Keys.hpp"
#include "Look.hpp"
#include "TarnwickProgressScreens/PhotoStack.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ProgressViews/BigNumber.hpp"
#include "Desktop/Desktop.hpp"
#include "System/DestinationPath.hpp"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The column's fixed width; the count cards and the wrapped texts all share it.
constexpr int kContentWidth = 560;
constexpr int kStackHeight = 150;
/// How far the fanned frames and their shadows reach above and below the stack's place.
constexpr int kStackOverflow = 40;

/// Holds the photo stack's place in the column and lays the stack over it, a little larger, so that the
/// tilted frames and their shadows are not cut at its edges.
class StackSlot final : public QWidget {
public:
    // The stack is not owned here. The slot and the stack share the content widget as parent, so
    // the slot's geometry is already in the stack's coordinates.
    StackSlot(PhotoStack* stack, QWidget* parent)
        : QWidget(parent)
        , m_stack(stack)
    {
        setFixedHeight(kStackHeight);
    }

protected:
    // The slot can move without resizing when the column is laid out again, so both events
    // re-place the stack.
    void resizeEvent(QResizeEvent*) override { place(); }
    void moveEvent(QMoveEvent*) override { place(); }

private:
    // For example, a slot at (0, 40) that is 560 × 150 puts the stack at (0, 0), 560 × 230: 40
    // extra points above and below.
    void place() { m_stack->setGeometry(geometry().adjusted(0, -kStackOverflow, 0, kStackOverflow)); }

    PhotoStack* m_stack;
};

// The phrase that ends the saved-to line; a value outside the three cases gives an empty phrase.
QString arrangement(RecoveryLayout layout)
{
    switch (layout) {
    case RecoveryLayout::byDate: return QStringLiteral("sorted by date");
    case RecoveryLayout::byType: return QStringLiteral("sorted by type");
    case RecoveryLayout::flat: return QStringLiteral("all in one folder");
    }
    return {};
}

// Texts of the centred column wrap onto as many lines as they need.
QLabel* centred(QLabel* label)
{
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

// The card takes its accessible name from the BigNumber, so the number and its label are read as
// one static text.
QWidget* countCard(std::int64_t value, const QString& label, ColorToken color, const QString& name, QWidget* parent)
{
    auto* card = new QWidget(parent);
    card->setObjectName(name);
    cardSurface(*card, 14, Palette::card, Palette::hairline, 1, true);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* number = new BigNumber(value, label, BrandRole {38}, std::move(color), Typeface::body(), Palette::ink2, card);
    setAccessibility(*card, QAccessible::StaticText, number->accessibleName());
    layout->addWidget(number);
    return card;
}

}

DoneView::DoneView(AppModel& model, RecoveryOutcome outcome, bool animatesStack, QWidget* parent,
                   std::shared_ptr<Desktop> desktop)
    : QWidget(parent)
    , m_model(model)
    , m_outcome(std::move(outcome))
    , m_desktop(std::move(desktop))
{
    look::fillWithWindow(*this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(look::sourceHeader(model, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    root->addWidget(scroll, 1);
    // The page and the viewport fill no background, so the window fill set above shows through the
    // scroll area.
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    scroll->setWidget(page);
    scroll->viewport()->setAutoFillBackground(false);
    // The page's top padding lies inside the content, so that the stack's frames may reach into it.
    auto* pageLayout = new QHBoxLayout(page);
    // Only the bottom margin is set here; the 40-point top sits in the column's margins, where the
    // stack may overflow into it.
    pageLayout->setContentsMargins(0, 0, 0, 40);
    auto* content = new QWidget(page);
    content->setFixedWidth(kContentWidth);
    pageLayout->addWidget(content, 0, Qt::AlignHCenter | Qt::AlignTop);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(0);

    // The stack is a child of the content widget but not an item of the column; the StackSlot
    // reserves its place.
    m_stack = new PhotoStack(m_outcome.stills, animatesStack, content);
    // Lowered so that the column's later widgets are drawn above the fanned frames where they
    // overlap.
    m_stack->lower();
    column->addWidget(new StackSlot(m_stack, content));
    column->addSpacing(18);
    QLabel* title = centred(new TextLabel(headline(m_outcome), Typeface::body(), Palette::ink1, content));
    brand(*title, BrandRole {38});
    title->setObjectName(QStringLiteral("headline"));
    setAccessibility(*title, QAccessible::Heading, title->text());
    column->addWidget(title);
    column->addSpacing(6);
    QLabel* saved
        = centred(new TextLabel(savedToLine(m_outcome, QDir::homePath()), Typeface::lead(), Palette::ink2, content));
    saved->setObjectName(QStringLiteral("savedTo"));
    column->addWidget(saved);
    column->addSpacing(22);

    // The three cards share the column's width equally, whatever their numbers and labels.
    auto* counts = new QHBoxLayout;
    counts->setSpacing(12);
    counts->addWidget(countCard(m_outcome.written, QStringLiteral("recovered"), Palette::ink1,
                                QStringLiteral("count.recovered"), content), 1);
    counts->addWidget(countCard(m_outcome.partial, QStringLiteral("partly damaged"), Palette::accentText,
                                QStringLiteral("count.partial"), content), 1);
    counts->addWidget(countCard(m_outcome.failed, QStringLiteral("failed"), Palette::ink3,
                                QStringLiteral("count.failed"), content), 1);
    column->addLayout(counts);
    column->addSpacing(24);

    auto* buttonRow = new QWidget(content);
    tallButtons(*buttonRow);
    auto* buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    QPushButton* reveal = TarnwickButtonStyle::create(QStringLiteral("Show in Files"), TarnwickButtonStyle::Kind::amber,
                                                      buttonRow);
    reveal->setObjectName(QStringLiteral("revealButton"));
    connect(reveal, &QPushButton::clicked, this, &DoneView::revealFolder);
    bindKeys(reveal, this, {Qt::Key_Return, Qt::Key_Enter});
    QPushButton* report
        = TarnwickButtonStyle::create(QStringLiteral("Open report"), TarnwickButtonStyle::Kind::plainCard, buttonRow);
    report->setObjectName(QStringLiteral("reportButton"));
    connect(report, &QPushButton::clicked, this, &DoneView::openReport);
    // Without a report path there is nothing to open; openReport checks the same thing again.
    report->setEnabled(!m_outcome.report.empty());
    QPushButton* back = TarnwickButtonStyle::create(QStringLiteral("Back to results"),
                                                    TarnwickButtonStyle::Kind::plainCard, buttonRow);
    back->setObjectName(QStringLiteral("backButton"));
    bindKeys(back, this, {Qt::Key_Escape});
    connect(back, &QPushButton::clicked, this, &DoneView::backToResults);
    buttons->addWidget(reveal);
    buttons->addWidget(report);
    buttons->addWidget(back);
    buttons->addStretch(1);
    column->addWidget(buttonRow);

    // The notes under the buttons, each 18 points below what comes before it; an empty text adds nothing.
    auto addNote = [&](const QString& text, const QFont& font, ColorToken color, const QString& name) {
        if (text.isEmpty())
            return;
        column->addSpacing(18);
        QLabel* note = centred(new TextLabel(text, font, std::move(color), content));
        note->setObjectName(name);
        column->addWidget(note);
    };
    // Notes are stacked in this order: the report failure in the danger colour, then the stopped
    // run, then the partial-damage warning.
    addNote(reportsNote(m_outcome), Typeface::body(), Palette::danger, QStringLiteral("reportsNote"));
    addNote(stoppedNote(m_outcome), Typeface::caption(), Palette::ink3, QStringLiteral("stoppedNote"));
    if (m_outcome.partial > 0)
        addNote(QStringLiteral("Partly damaged files were overwritten in places. They open, but parts may be grey."),
                Typeface::caption(), Palette::ink3, QStringLiteral("partialNote"));
}

DoneView::~DoneView() = default;

// A stopped run wins over the counts: 5 written and 2 not attempted still gives "Recovery
// stopped.". Otherwise partly damaged files count as saved, so 0 written and 1 partial gives "Your
// memories are back.".
QString DoneView::headline(const RecoveryOutcome& outcome)
{
    if (outcome.notAttempted > 0)
        return QStringLiteral("Recovery stopped.");
    if (outcome.written + outcome.partial > 0)
        return QStringLiteral("Your memories are back.");
    return QStringLiteral("Nothing could be saved.");
}

QString DoneView::savedToLine(const RecoveryOutcome& outcome, const QString& home)
{
    // For a byDate layout this reads "Saved to <folder as shown for home>, sorted by date.".
    return QStringLiteral("Saved to ") + DestinationPath::display(QString::fromStdString(outcome.folder.string()), home)
         + QStringLiteral(", ") + arrangement(outcome.layout) + QStringLiteral(".");
}

QString DoneView::stoppedNote(const RecoveryOutcome& outcome)
{
    // Zero or a negative count gives an empty note, which addNote skips.
    if (outcome.notAttempted <= 0)
        return {};
    // One untried find gets the singular sentence; 3 gives "Stopped early: 3 files were not
    // attempted.".
    if (outcome.notAttempted == 1)
        return QStringLiteral("Stopped early: 1 file was not attempted.");
    return QStringLiteral("Stopped early: ") + Fmt::count(outcome.notAttempted)
         + QStringLiteral(" files were not attempted.");
}

QString DoneView::reportsNote(const RecoveryOutcome& outcome)
{
    // The cases: no failed reports gives an empty note; no report path with two or more failures
    // means neither report was written; no report path with one failure means only the CSV one is
    // missing; a report path means the text summary is missing.
    if (outcome.reportsFailed <= 0)
        return {};
    // The shared closing advice, appended to each of the three messages.
    const QString remedy = QStringLiteral("make room on that drive, or recover again to another drive.");
    if (outcome.report.empty() && outcome.reportsFailed >= 2)
        return QStringLiteral("The recovery reports couldn’t be saved in the folder. The recovered files are "
                              "there; to get the reports, ")
             + remedy;
    if (outcome.report.empty())
        return QStringLiteral("The CSV report couldn’t be saved in the folder; the text summary is there. "
                              "To get both, ")
             + remedy;
    return QStringLiteral("The text summary couldn’t be saved in the folder; the CSV report is there. To get both, ")
         + remedy;
}

Desktop& DoneView::desktop()
{
    // The first call with no desktop makes a session desktop and keeps it for later calls.
    if (!m_desktop)
        m_desktop = std::make_shared<SessionDesktop>();
    return *m_desktop;
}

void DoneView::revealFolder()
{
    // Reveals the recovery folder, as a string, through the desktop.
    desktop().revealInFiles(QString::fromStdString(m_outcome.folder.string()));
}

void DoneView::openReport()
{
    if (m_outcome.report.empty())
        return;
    // Opens the report as a local file URL, which leaves the choice of application to the desktop.
    desktop().openUrl(QUrl::fromLocalFile(QString::fromStdString(m_outcome.report.string())));
}

void DoneView::backToResults()
{
    // Clearing the outcome may already replace this screen.
    AppModel& model = m_model;
    model.setRecoveryOutcome(std::nullopt);
    // The stage is set after the outcome is cleared, so the results screen does not see a stale
    // outcome.
    model.setStage(AppModel::Stage::results);
}

}
