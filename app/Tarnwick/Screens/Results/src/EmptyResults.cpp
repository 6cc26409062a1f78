/*
 * Shows the results screen's empty state: a symbol, a line of text and a "Clear filters" button
 * centred in a column. Symbol and text follow the app model's finds and scan state; refresh runs
 * once at construction and again whenever finds are replaced or appended or scanning starts or
 * stops.
 */
#include "ResultsScreen/EmptyResults.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

EmptyResults::EmptyResults(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("emptyResults"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    // Equal stretches above and below keep the three widgets vertically centred.
    column->addStretch(1);
    m_symbol = new QLabel(this);
    m_symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_text = new QLabel(this);
    m_text->setFont(Typeface::cardTitle());
    setTextColor(*m_text, Palette::ink1);
    m_text->setAlignment(Qt::AlignCenter);
    column->addWidget(m_text, 0, Qt::AlignHCenter);
    m_clear = TarnwickButtonStyle::create(QStringLiteral("Clear filters"), TarnwickButtonStyle::Kind::plainCard, this);
    column->addWidget(m_clear, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_clear, &QPushButton::clicked, this, [this] {
        // Starts from default filters but carries over the two switches, so clearing resets the
        // facets without touching the duplicate and small-image choices.
        ResultsFilters cleared;
        cleared.hideDuplicates = m_model.filters().hideDuplicates;
        cleared.showSmallImages = m_model.filters().showSmallImages;
        m_model.setFilters(cleared);
    });
    connect(&m_model, &AppModel::itemsChanged, this, &EmptyResults::refresh);
    connect(&m_model, &AppModel::itemsAppended, this, &EmptyResults::refresh);
    connect(&m_model, &AppModel::isScanRunningChanged, this, &EmptyResults::refresh);
    refresh();
}

QString EmptyResults::text() const { return m_text->text(); }

void EmptyResults::refresh()
{
    // With finds present, emptiness can only come from the filters; without any, the message
    // depends on whether a scan may still add some.
    const bool anyFinds = !m_model.items().empty();
    m_symbolName = anyFinds ? QStringLiteral("line.3.horizontal.decrease.circle") : QStringLiteral("photo.on.rectangle.angled");
    m_symbol->setPixmap(Symbol::pixmap(m_symbolName, Glyph::empty(), Palette::ink3(), devicePixelRatioF()));
    if (anyFinds)
        m_text->setText(QStringLiteral("No files match these filters."));
    else if (m_model.isScanRunning())
        m_text->setText(QStringLiteral("Nothing found yet — keep going."));
    else
        m_text->setText(QStringLiteral("No photos or videos were found."));
    // Clearing filters cannot help when there are no finds at all, so the button shows only when
    // some exist.
    m_clear->setVisible(anyFinds);
}

}
