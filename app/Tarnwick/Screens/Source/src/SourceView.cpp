#include "SourceScreen/SourceView.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Components.hpp"
#include "Environment/WindowEnvironment.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ScreenLook.hpp"
#include "SourceScreen/ActionRow.hpp"
#include "SourceScreen/ChooseDriveColumn.hpp"
#include "SourceScreen/DriveCard.hpp"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace tarnwick {

namespace {

const QKeySequence kOpenImage(Qt::CTRL | Qt::Key_O);

/// The accent frame shown while files are dragged over the screen; it never takes a click or a drag.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintInnerRing(painter, QRectF(rect()).adjusted(8, 8, -8, -8), 14, Palette::accent(), 2);
    }
};

/// The footer's bar: the panel colour with a hairline over its top edge.
class FooterBar final : public QWidget {
public:
    explicit FooterBar(QWidget* parent)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Palette::panel());
        painter.fillRect(QRect(0, 0, width(), 1), Palette::hairline());
    }
};

/// Keeps the space above and below the chooser at 40 and 28 points, and the empty drive list's padding,
/// while the window has room for them, and lets them give way, down to a floor, before anything has to
/// scroll: the window's default size shows the whole chooser down to its footnote.
class ElasticColumnSpace final : public QObject {
public:
    ElasticColumnSpace(QScrollArea& scroll, QVBoxLayout& around, ChooseDriveColumn& column)
        : QObject(&column)
        , m_scroll(scroll)
        , m_around(around)
        , m_column(column)
    {
        scroll.viewport()->installEventFilter(this);
        column.installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            apply();
        return false;
    }

private:
    static constexpr int kAbove = 40;
    static constexpr int kBelow = 28;
    static constexpr int kFloor = 10;
    static constexpr int kCardFloor = 14;

    void apply()
    {
        NoDrivesCard* empty = m_column.noDrivesCard();
        const bool hasCard = empty && empty->isVisibleTo(&m_column);
        int needed = m_column.heightForWidth(m_column.width());
        if (needed < 0)
            needed = m_column.sizeHint().height();
        // The room left around the column drawn at its tightest; the outer space gives way first.
        const int cardGive = hasCard ? 2 * (NoDrivesCard::kVerticalPadding - kCardFloor) : 0;
        const int shownPadding = hasCard ? empty->layout()->contentsMargins().top() : kCardFloor;
        const int room = m_scroll.viewport()->height() - (needed - 2 * (shownPadding - kCardFloor));
        const int outer = std::clamp(room - cardGive, 2 * kFloor, kAbove + kBelow);
        const int cardExtra = std::clamp(room - outer, 0, cardGive);
        const int above = std::max(kFloor, outer * kAbove / (kAbove + kBelow));
        const int below = std::max(kFloor, outer - above);
        if (empty)
            empty->setVerticalPadding(hasCard ? kCardFloor + cardExtra / 2 : NoDrivesCard::kVerticalPadding);
        const QMargins margins(0, above, 0, below);
        if (m_around.contentsMargins() == margins)
            return;
        m_around.setContentsMargins(margins);
        // The scroll area weighs its bar again only when told: a bar shown for the taller spacing would stay.
        QCoreApplication::postEvent(&m_scroll, new QEvent(QEvent::LayoutRequest));
    }

    QScrollArea& m_scroll;
    QVBoxLayout& m_around;
    ChooseDriveColumn& m_column;
};

/// The header bar with the application's name at its leading end.
QWidget* headerBar(QWidget* parent)
{
    return new HeaderBar(new TextLabel(QStringLiteral("Tarnwick"), Typeface::windowTitle(), Palette::ink1), nullptr,
                         parent);
}

/// The drop's file, when the drag carries file URLs at all.
std::optional<std::filesystem::path> firstFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return std::nullopt;
    return std::filesystem::path(urls.front().toLocalFile().toStdString());
}

}

SourceView::SourceView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setAcceptDrops(true);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(headerBar(this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar only when there is something to scroll, as the overlay indicators of other desktops show.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    auto* content = new QWidget(m_scroll);
    auto* centred = new QVBoxLayout(content);
    // The column's shadow room sits inside its own width; the space above and below is the column's.
    centred->setContentsMargins(0, 40, 0, 28);
    centred->setSpacing(0);
    m_column = new ChooseDriveColumn(model, content);
    // Stretches, not alignment, centre the column: an aligned item would get its size hint's height instead
    // of the height its wrapped texts need at its width.
    auto* across = new QHBoxLayout;
    across->setSpacing(0);
    across->addStretch(1);
    across->addWidget(m_column);
    across->addStretch(1);
    centred->addLayout(across);
    centred->addStretch(1);
    m_scroll->setWidget(content);
    new ElasticColumnSpace(*m_scroll, *centred, *m_column);
    // The screen paints the window colour itself, so that it follows a change of appearance.
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_scroll, 1);

    auto* footer = new FooterBar(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(14);
    m_version = new TextLabel({}, Typeface::monoSmall(), Palette::ink3, footer);
    row->addWidget(m_version);
    row->addItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_checkUpdates = TextLinkStyle::create(QStringLiteral("Check for updates"), TextLinkStyle::Tone::quiet, footer);
    m_checkUpdates->setFont(Typeface::caption());
    row->addWidget(m_checkUpdates);
    stack->addWidget(footer);
    connect(m_checkUpdates, &QPushButton::clicked, this, [this] {
        UpdateActions actions = WindowEnvironment::updateActionsFor(this);
        if (actions.canCheck && actions.checkForUpdates)
            actions.checkForUpdates();
    });
    showEnvironment();

    m_dropHighlight = new DropHighlight(this);

    auto* primary = new QShortcut(QKeySequence(Qt::Key_Return), this);
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    // The window's default action: Return presses the primary button wherever the focus is.
    for (QShortcut* shortcut : {primary, enter}) {
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { m_column->actionRow()->pressPrimary(); });
    }

    m_ticker.setInterval(kPollMilliseconds);
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, &SourceView::tick);
}

void SourceView::showEnvironment()
{
    m_version->setText(QStringLiteral("Tarnwick ") + WindowEnvironment::appInfoFor(this).version);
    m_checkUpdates->setEnabled(WindowEnvironment::updateActionsFor(this).canCheck);
}

void SourceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (WindowEnvironment* environment = WindowEnvironment::of(this); environment != m_environment) {
        if (m_environment)
            disconnect(m_environment, nullptr, this, nullptr);
        m_environment = environment;
        if (environment)
            connect(environment, &WindowEnvironment::changed, this, &SourceView::showEnvironment);
    }
    showEnvironment();
    installImageShortcut();
    m_model.refreshDevices();
    m_ticker.start();
}

void SourceView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_ticker.stop();
    setDropTarget(false);
}

void SourceView::installImageShortcut()
{
    if (m_imageShortcut)
        return;
    // The window's own "Open Disk Image…" item carries Ctrl+O already; a second binding would make the key
    // ambiguous and neither would fire.
    for (QAction* action : window()->findChildren<QAction*>()) {
        if (action->shortcuts().contains(kOpenImage))
            return;
    }
    m_imageShortcut = new QShortcut(kOpenImage, this);
    m_imageShortcut->setContext(Qt::WindowShortcut);
    connect(m_imageShortcut, &QShortcut::activated, this, [this] { m_model.openDiskImage(); });
}

void SourceView::tick()
{
    // A tick that comes after the stage has moved on, before the screen is replaced, does nothing.
    if (m_model.stage() == AppModel::Stage::source)
        m_model.refreshDevices();
}

void SourceView::setDropTarget(bool target)
{
    if (target == m_isDropTarget)
        return;
    m_isDropTarget = target;
    m_dropHighlight->setVisible(target);
    if (target)
        m_dropHighlight->raise();
}

void SourceView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!firstFile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setDropTarget(true);
}

void SourceView::dragMoveEvent(QDragMoveEvent* event)
{
    if (!firstFile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void SourceView::dragLeaveEvent(QDragLeaveEvent* event)
{
    QWidget::dragLeaveEvent(event);
    setDropTarget(false);
}

void SourceView::dropEvent(QDropEvent* event)
{
    setDropTarget(false);
    std::optional<std::filesystem::path> file = firstFile(event->mimeData());
    if (!file) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Only the first item counts; the scan starts once the drop has been answered.
    QMetaObject::invokeMethod(
        this, [this, path = *file] { m_model.startScan(path); }, Qt::QueuedConnection);
}

void SourceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::window());
}

void SourceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_dropHighlight->setGeometry(rect());
}

}
