#include "Shell/SettingsView.hpp"

#include "AppModel/AppModel.hpp"
#include "Shell/Updater.hpp"
#include "System/DestinationPath.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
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

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
            fontMetrics().elidedText(text(), Qt::ElideLeft, area.width()));
    }
};

QFormLayout* addSection(QVBoxLayout* column, const QString& header, QWidget* parent)
{
    auto* box = new QGroupBox(header, parent);
    auto* form = new QFormLayout(box);
    column->addWidget(box);
    return form;
}

}

SettingsView::SettingsView(AppModel& model, Updater& updater, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_updater(updater)
{
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);

    auto* scanning = addSection(column, QStringLiteral("Scanning"), this);
    m_showJustFound = new QCheckBox(QStringLiteral("Show photos and videos as they\u2019re found"), this);
    scanning->addRow(m_showJustFound);
    connect(m_showJustFound, &QCheckBox::toggled, this, [this](bool on) { m_model.setShowJustFound(on); });

    auto* recovery = addSection(column, QStringLiteral("Recovery"), this);
    m_layout = new QComboBox(this);
    for (RecoveryLayout layout : kAllRecoveryLayouts)
        m_layout->addItem(QString::fromUtf8(rawValue(layout).data(), qsizetype(rawValue(layout).size())));
    recovery->addRow(QStringLiteral("Organize recovered files"), m_layout);
    connect(m_layout, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < int(kAllRecoveryLayouts.size()))
            m_model.setRecoveryLayout(kAllRecoveryLayouts[std::size_t(index)]);
    });

    auto* saveRow = new QHBoxLayout;
    m_saveTo = new HeadElidedLabel(this);
    m_saveTo->setMinimumWidth(1);
    m_saveTo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    saveRow->addWidget(m_saveTo, 1);
    m_change = new QPushButton(QStringLiteral("Change\u2026"), this);
    saveRow->addWidget(m_change);
    recovery->addRow(QStringLiteral("Save to"), saveRow);
    connect(m_change, &QPushButton::clicked, this, [this] { m_model.chooseRecoveryBase(); });

    auto* updates = addSection(column, QStringLiteral("Updates"), this);
    m_automaticChecks = new QCheckBox(QStringLiteral("Check for updates automatically"), this);
    updates->addRow(m_automaticChecks);
    connect(m_automaticChecks, &QCheckBox::toggled, this, [this](bool on) {
        m_updater.controller().setAutomaticallyChecksForUpdates(on);
        refresh();
    });

    // Changes made elsewhere (the recover sheet's picker and folder button) show here at once.
    connect(&m_model, &AppModel::showJustFoundChanged, this, &SettingsView::refresh);
    connect(&m_model, &AppModel::recoveryLayoutChanged, this, &SettingsView::refresh);
    connect(&m_model, &AppModel::recoveryBaseChanged, this, &SettingsView::refresh);
    refresh();
    setFixedHeight(sizeHint().height());
}

QString SettingsView::saveToText() const
{
    return DestinationPath::display(QString::fromStdString(m_model.recoveryBase().string()), QDir::homePath());
}

void SettingsView::refresh()
{
    {
        const QSignalBlocker blocker(m_showJustFound);
        m_showJustFound->setChecked(m_model.showJustFound());
    }
    {
        const QSignalBlocker blocker(m_layout);
        auto at = std::find(kAllRecoveryLayouts.begin(), kAllRecoveryLayouts.end(), m_model.recoveryLayout());
        m_layout->setCurrentIndex(int(at - kAllRecoveryLayouts.begin()));
    }
    {
        const QSignalBlocker blocker(m_automaticChecks);
        m_automaticChecks->setChecked(m_updater.controller().automaticallyChecksForUpdates());
    }
    m_saveTo->setText(saveToText());
    m_saveTo->setToolTip(saveToText());
}

}
