#include "Shell/AboutView.hpp"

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
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}

AboutView::AboutView(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(28, 50, 28, 24);
    setFixedWidth(400);

    auto* name = new QLabel(QStringLiteral("Tarnwick"), this);
    QFont nameFont = name->font();
    nameFont.setPointSizeF(28);
    name->setFont(nameFont);
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(2);

    m_versionLine = new QLabel(this);
    m_versionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_versionLine->setAlignment(Qt::AlignCenter);
    column->addWidget(m_versionLine, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    auto* updateRow = new QHBoxLayout;
    updateRow->setSpacing(8);
    m_status = new QLabel(this);
    updateRow->addWidget(m_status);
    auto* check = makeLink(QStringLiteral("Check for Updates\u2026"), this);
    connect(check, &QPushButton::clicked, this, [this] { WindowEnvironment::updateActionsFor(this).checkForUpdates(); });
    m_checkButton = check;
    updateRow->addWidget(check);
    column->addLayout(updateRow);
    column->setAlignment(updateRow, Qt::AlignHCenter);
    column->addSpacing(20);

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(14);
    const std::pair<QString, QUrl> links[] = {
        {Support::siteHost(), Support::site()},
        {QStringLiteral("Support"), Support::supportPage()},
        {QStringLiteral("Privacy"), Support::privacy()},
        {QStringLiteral("Terms"), Support::terms()},
    };
    for (const auto& [title, url] : links) {
        auto* link = makeLink(title, this);
        connect(link, &QPushButton::clicked, this, [this, url] { WindowEnvironment::openUrlFrom(this, url); });
        linkRow->addWidget(link);
        m_links.append(link);
    }
    column->addLayout(linkRow);
    column->setAlignment(linkRow, Qt::AlignHCenter);

    refresh();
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
    return m_statusCheckmark;
}

void AboutView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (auto* environment = WindowEnvironment::of(this))
        connect(environment, &WindowEnvironment::changed, this, &AboutView::refresh, Qt::UniqueConnection);
    refresh();
}

void AboutView::refresh()
{
    const AppInfo info = WindowEnvironment::appInfoFor(this);
    QString line = QStringLiteral("Version %1 (%2)").arg(info.version, info.build);
    if (info.isUniversal)
        line += QStringLiteral(" \u00b7 Universal");
    m_versionLine->setText(line);

    const UpdateActions updates = WindowEnvironment::updateActionsFor(this);
    m_statusCheckmark = updates.status.kind == UpdateStatus::Kind::upToDate;
    m_status->setText(updates.status.label());
    m_checkButton->setEnabled(updates.canCheck);
}

}
