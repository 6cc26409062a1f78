/*
 * Builds the results screen's top bar. It has a leading group (back button, source title, count
 * pill) and a trailing group (search field, Grid/List picker), and both are handed to a HeaderBar.
 * User input flows out: the back button calls the model's reset, search typing rewrites only the
 * search field of the model's filters, and the picker is re-emitted as viewModeRequested for an
 * owner to act on. Model signals flow back through showFound and showSearch, which the constructor
 * also calls once so the bar is filled before any signal arrives.
 */
#include "ResultsScreen/ResultsHeader.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/Bridges.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ProgressViews/SourceTitle.hpp"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Makes a holder with a zero-margin horizontal row spaced 8 apart; callers reach that row through
// layout() and a static_cast, which holds only because this function installed a QHBoxLayout.
QWidget* group(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return holder;
}

}

ResultsHeader::ResultsHeader(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The header's height is pinned to the bar's constant so the column layout cannot stretch it.
    setFixedHeight(HeaderBar::kHeight);

    QWidget* leading = group(this);
    auto* leadingRow = static_cast<QHBoxLayout*>(leading->layout());
    m_back = new QToolButton(leading);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setAutoRaise(true);
    m_back->setFixedSize(22, 22);
    // The icon size is taken from the glyph's own side, so the pixmap is drawn at its natural size
    // inside the fixed 22×22 button.
    const int side = Symbol::side(Glyph::back());
    m_back->setIcon(QIcon(Symbol::pixmap(QStringLiteral("chevron.left"), Glyph::back(), Palette::ink2(), devicePixelRatioF())));
    m_back->setIconSize(QSize(side, side));
    m_back->setToolTip(QStringLiteral("Choose another drive"));
    m_back->setAccessibleName(QStringLiteral("Choose another drive"));
    m_back->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    pointingHandCursor(*m_back);
    // The button only asks the model to reset; any change of screen follows from the model, not
    // from this header.
    connect(m_back, &QToolButton::clicked, this, [this] { m_model.reset(); });
    leadingRow->addWidget(m_back);
    leadingRow->addWidget(new SourceTitle(m_model, leading));
    // The pill starts with empty text and is first filled by the showFound call at the end of the
    // constructor.
    m_found = new Pill(QString(), Pill::Tone::accent, QString(), false, leading);
    m_found->setObjectName(QStringLiteral("foundPill"));
    leadingRow->addWidget(m_found);

    QWidget* trailing = group(this);
    auto* trailingRow = static_cast<QHBoxLayout*>(trailing->layout());
    m_search = new SearchField(QStringLiteral("Search camera or date"), trailing);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setFixedWidth(200);
    // textEdited, unlike textChanged, fires only for user edits, so only typing reaches the model.
    // The handler copies the whole filters and replaces just the search string, so the other
    // facets survive.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        ResultsFilters filters = m_model.filters();
        filters.search = text.toStdString();
        m_model.setFilters(std::move(filters));
    });
    trailingRow->addWidget(m_search);
    // Segment values are 0 for Grid and 1 for List, with Grid selected at start; setViewMode and
    // the handler below share this numbering.
    m_picker = new FilledSegmentedControl({{QStringLiteral("Grid"), 0}, {QStringLiteral("List"), 1}}, 0,
                                          QStringLiteral("View"), trailing);
    m_picker->setObjectName(QStringLiteral("viewModePicker"));
    m_picker->setFixedSize(m_picker->sizeHint());
    connect(m_picker, &FilledSegmentedControl::selectionChanged, this, [this](const QVariant& value) {
        // Only value 1 maps to list; any other value, including an invalid QVariant that converts
        // to 0, means grid.
        emit viewModeRequested(value.toInt() == 1 ? ResultsView::ViewMode::list : ResultsView::ViewMode::grid);
    });
    trailingRow->addWidget(m_picker);
    // Both ends are given at construction: the bar's replacement of an end is not used here.
    m_bar = new HeaderBar(leading, trailing, this);
    column->addWidget(m_bar);

    // Both a full replacement and an append change the count, so both refresh the pill.
    connect(&m_model, &AppModel::itemsChanged, this, &ResultsHeader::showFound);
    connect(&m_model, &AppModel::itemsAppended, this, &ResultsHeader::showFound);
    connect(&m_model, &AppModel::filtersChanged, this, &ResultsHeader::showSearch);
    showFound();
    showSearch();
}

QString ResultsHeader::foundText() const
{
    // The pill reads the size of the model's whole items list, converted to the signed 64-bit type
    // Fmt::count takes, followed by " found".
    return Fmt::count(static_cast<std::int64_t>(m_model.items().size())) + QStringLiteral(" found");
}

void ResultsHeader::setViewMode(ResultsView::ViewMode mode)
{
    // Uses the inverse of the picker's numbering: list selects segment 1, anything else segment 0.
    m_picker->setSelection(mode == ResultsView::ViewMode::list ? 1 : 0);
}

void ResultsHeader::showFound() { m_found->setText(foundText()); }

void ResultsHeader::showSearch() { m_search->updateText(QString::fromStdString(m_model.filters().search)); }

}
