/*
 * Shows the given stage name centred in one label that fills the widget, and keeps the name in
 * m_stageName.
 */
#include "Shell/StagePlaceholder.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick {

StagePlaceholder::StagePlaceholder(const QString& stageName, QWidget* parent)
    : QWidget(parent)
    , m_stageName(stageName)
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(stageName, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}
