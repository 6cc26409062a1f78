#pragma once

#include <QAbstractButton>

namespace tarnwick {

/// Previous or Next on the preview stage: a chevron on a faint disc, dimmed to 0.3 when disabled; the disc
/// is the hit area.
class StageNavButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSide = 36;

    StageNavButton(QString symbolName, const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString m_symbolName;
};

}
