#include "ResultsScreen/ResultsHeader.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Parts.hpp"
#include "SourceTitleSlot.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace tarnwick {

namespace {

constexpr int kHeaderHeight = 52;

QString segmentTitle(ResultsView::ViewMode mode)
{
    return mode == ResultsView::ViewMode::grid ? QStringLiteral("Grid") : QStringLiteral("List");
}

}

ResultsHeader::ResultsHeader(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 1);
    row->setSpacing(8);

    m_back = new QToolButton(this);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAutoRaise(true);
    m_back->setFixedSize(22, 22);
    m_back->setIcon(QIcon(Symbol::pixmap(QStringLiteral("chevron.left"), Glyph::back(), Palette::ink2(), devicePixelRatioF())));
    m_back->setIconSize(QSize(Symbol::side(Glyph::back()), Symbol::side(Glyph::back())));
    m_back->setToolTip(QStringLiteral("Choose another drive"));
    m_back->setAccessibleName(QStringLiteral("Choose another drive"));
    m_back->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    pointingHandCursor(*m_back);
    connect(m_back, &QToolButton::clicked, this, [this] { m_model.reset(); });
    row->addWidget(m_back);

    row->addWidget(makeSourceTitle(m_model, this));

    m_found = new Pill(this);
    m_found->setObjectName(QStringLiteral("foundPill"));
    row->addWidget(m_found);
    row->addStretch(1);
    row->addSpacing(12 - 8);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search camera or date"));
    m_search->setAccessibleName(QStringLiteral("Search camera or date"));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(200);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        const std::string search = text.toStdString();
        if (search == m_model.filters().search)
            return;
        ResultsFilters filters = m_model.filters();
        filters.search = search;
        m_model.setFilters(std::move(filters));
    });
    row->addWidget(m_search);

    m_picker = new ViewModePicker(this);
    connect(m_picker, &ViewModePicker::modeRequested, this, &ResultsHeader::viewModeRequested);
    row->addWidget(m_picker);

    connect(&m_model, &AppModel::itemsChanged, this, &ResultsHeader::showFound);
    connect(&m_model, &AppModel::itemsAppended, this, &ResultsHeader::showFound);
    connect(&m_model, &AppModel::filtersChanged, this, &ResultsHeader::showSearch);
    showFound();
    showSearch();
}

QString ResultsHeader::foundText() const
{
    return Fmt::count(static_cast<std::int64_t>(m_model.items().size())) + QStringLiteral(" found");
}

void ResultsHeader::setViewMode(ResultsView::ViewMode mode) { m_picker->setMode(mode); }

void ResultsHeader::showFound() { m_found->setText(foundText()); }

void ResultsHeader::showSearch()
{
    const QString search = QString::fromStdString(m_model.filters().search);
    if (m_search->text() != search)
        m_search->setText(search);
}

void ResultsHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::panel());
    painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::hairline());
}

ViewModePicker::ViewModePicker(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewModePicker"));
    setAccessibleName(QStringLiteral("View"));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ViewModePicker::setMode(ResultsView::ViewMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    update();
}

QSize ViewModePicker::sizeHint() const
{
    QFontMetricsF metrics(Typeface::body());
    qreal segment = std::max(metrics.horizontalAdvance(segmentTitle(ResultsView::ViewMode::grid)),
                             metrics.horizontalAdvance(segmentTitle(ResultsView::ViewMode::list)))
        + 24;
    return QSize(qCeil(segment * 2 + 4), 26);
}

QRect ViewModePicker::segmentRect(ResultsView::ViewMode mode) const
{
    const int half = (width() - 4) / 2;
    return mode == ResultsView::ViewMode::grid ? QRect(2, 2, half, height() - 4)
                                               : QRect(2 + half, 2, width() - 4 - half, height() - 4);
}

void ViewModePicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), Palette::hairline());
    painter.setFont(Typeface::body());
    for (ResultsView::ViewMode mode : {ResultsView::ViewMode::grid, ResultsView::ViewMode::list}) {
        QRectF segment = segmentRect(mode);
        const bool chosen = mode == m_mode;
        if (chosen)
            paintCardSurface(painter, segment, 5, Palette::card(), Palette::hairline(), 0.5);
        painter.setPen(chosen ? Palette::ink1() : Palette::ink2());
        painter.drawText(segment, Qt::AlignCenter, segmentTitle(mode));
    }
}

void ViewModePicker::mousePressEvent(QMouseEvent* event)
{
    for (ResultsView::ViewMode mode : {ResultsView::ViewMode::grid, ResultsView::ViewMode::list}) {
        if (segmentRect(mode).contains(event->position().toPoint()) && mode != m_mode) {
            emit modeRequested(mode);
            return;
        }
    }
}

void ViewModePicker::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Left)
        emit modeRequested(ResultsView::ViewMode::grid);
    else if (event->key() == Qt::Key_Right)
        emit modeRequested(ResultsView::ViewMode::list);
    else
        QWidget::keyPressEvent(event);
}

}
