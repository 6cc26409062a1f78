/*
 * Builds the About window's fixed-width column: icon, name, version line, an update row with a
 * status pill and a check link, and a row of four links. The buttons hold no state of their own;
 * at click time they look up the window's update actions or URL opener. WindowEnvironment::follow
 * hands the environment's app info and update actions to present, which is the only place the
 * version text, pill and check button's enabled state are set.
 */
#include "Shell/AboutView.hpp"

#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Environment/Support.hpp"
#include "Environment/WindowEnvironment.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

QPushButton* makeLink(const QString& title, QWidget* parent)
{
    QPushButton* button = TextLinkStyle::create(title, TextLinkStyle::Tone::accent, parent);
    button->setFont(Typeface::caption());
    return button;
}

// Adds the gap first, then a margin-free row centred horizontally, so callers set vertical rhythm
// and spacing between items in one call.
QHBoxLayout* addRow(QVBoxLayout* column, int spaceAbove, int spacing)
{
    column->addSpacing(spaceAbove);
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignHCenter);
    return row;
}

}

AboutView::AboutView(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(400);
    setBackgroundColor(*this, Palette::window);
    setTextColor(*this, Palette::ink1);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(28, 24, 28, 24);

    column->addWidget(new AppIconImage(88, this), 0, Qt::AlignHCenter);

    column->addSpacing(8);
    auto* name = new QLabel(QStringLiteral("Tarnwick"), this);
    brand(*name, BrandRole {28});
    setTextColor(*name, Palette::ink1);
    column->addWidget(name, 0, Qt::AlignHCenter);

    column->addSpacing(2);
    m_versionLine = new QLabel(this);
    m_versionLine->setFont(Typeface::monoSmall());
    setTextColor(*m_versionLine, Palette::ink2);
    m_versionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_versionLine->setAlignment(Qt::AlignCenter);
    m_versionLine->setWordWrap(true);
    column->addWidget(m_versionLine);

    QHBoxLayout* updateRow = addRow(column, 12, 8);
    m_status = new Pill(QString(), Pill::Tone::quiet, QString(), false, this);
    updateRow->addWidget(m_status, 0, Qt::AlignVCenter);
    m_checkButton = makeLink(QStringLiteral("Check for Updates\u2026"), this);
    // The update actions are fetched when clicked rather than captured here, so a click reaches
    // whatever actions the window's environment holds at that moment.
    connect(m_checkButton, &QAbstractButton::clicked, this,
        [this] { WindowEnvironment::updateActionsFor(this).checkForUpdates(); });
    updateRow->addWidget(m_checkButton, 0, Qt::AlignVCenter);

    QHBoxLayout* linkRow = addRow(column, 20, 14);
    const std::pair<QString, QUrl> links[] = {
        {Support::siteHost(), Support::site()},
        {QStringLiteral("Support"), Support::supportPage()},
        {QStringLiteral("Privacy"), Support::privacy()},
        {QStringLiteral("Terms"), Support::terms()},
    };
    for (const auto& [title, url] : links) {
        QPushButton* link = makeLink(title, this);
        // url is captured by value because the links array is local and ends with the constructor.
        connect(link, &QAbstractButton::clicked, this, [this, url] { WindowEnvironment::openUrlFrom(this, url); });
        linkRow->addWidget(link);
        m_links.append(link);
    }

    WindowEnvironment::follow(this, [this](const AppInfo& info, const UpdateActions& updates) { present(info, updates); });
}

QString AboutView::versionLine() const
{
    return m_versionLine->text();
}

QString AboutView::statusText() const
{
    return m_status->text();
}

bool AboutView::statusShowsCheckmark() const
{
    // Must match the symbol name present sets; changing one string without the other makes this
    // always false.
    return m_status->symbol() == QStringLiteral("checkmark");
}

void AboutView::present(const AppInfo& info, const UpdateActions& updates)
{
    // For example, version "2.1", build "340" and a universal build give "Version 2.1 (340) ·
    // Universal".
    QString line = QStringLiteral("Version %1 (%2)").arg(info.version, info.build);
    if (info.isUniversal)
        line += QStringLiteral(" \u00b7 Universal");
    m_versionLine->setText(line);

    m_status->setText(updates.status.label());
    // Only an upToDate status gets the checkmark; every other kind clears the symbol.
    m_status->setSymbol(updates.status.kind == UpdateStatus::Kind::upToDate ? QStringLiteral("checkmark") : QString());
    // Disabled whenever the environment says no check can start, so a click cannot request one
    // then.
    m_checkButton->setEnabled(updates.canCheck);
}

}
