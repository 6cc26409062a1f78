#pragma once

#include <QWidget>

namespace tarnwick {

/// Stands in for a screen not built yet: the name of its stage, centred.
class StagePlaceholder final : public QWidget {
    Q_OBJECT

public:
    StagePlaceholder(const QString& stageName, QWidget* parent = nullptr);

    QString stageName() const { return m_stageName; }

private:
    QString m_stageName;
};

}
