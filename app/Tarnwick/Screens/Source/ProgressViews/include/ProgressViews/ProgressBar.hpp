#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace tarnwick {

/// A thin capsule filled from the leading edge with the amber gradient; a fill never narrower than the bar
/// is tall, so that no progress still shows a stub. The caller passes a finite fraction from 0 to 1.
class ProgressBar final : public QWidget {
    Q_OBJECT

public:
    explicit ProgressBar(double fraction = 0, QWidget* parent = nullptr);

    double fraction() const { return m_fraction; }
    void setFraction(double fraction);
    /// The track's colour token, Palette::panel unless set; a bar on a panel needs a track that stands out.
    void setTrack(QColor (*track)());

    /// The fill's width on a bar `width` wide.
    static double fillWidth(double fraction, double width);
    /// What assistive technology reads as the bar's value: "42 percent".
    static QString percentText(double fraction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
    QColor (*m_track)() = nullptr;
};

}
