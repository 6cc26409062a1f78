#pragma once

#include "DesignWidgets/Components.hpp"

#include <QFont>
#include <QString>
#include <QWidget>

#include <vector>

namespace tarnwick {

/// One line of text made of runs in their own font and colour. Its size hint is the whole text; given less
/// room it cuts the text at the end with "…", never mid-glyph and never onto a second line.
class ElidedLine : public QWidget {
    Q_OBJECT
public:
    struct Run {
        QString text;
        QFont font;
        ColorToken color;
    };

    explicit ElidedLine(QWidget* parent = nullptr);
    ElidedLine(const QString& text, const QFont& font, ColorToken color, QWidget* parent = nullptr);

    void setRuns(std::vector<Run> runs);
    /// The whole text, as read to accessibility.
    QString text() const;
    /// The text as drawn at the current width, ending in "…" when cut.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The runs cut to `width`: the last kept run ends in "…" when anything was cut.
    std::vector<Run> fitted(qreal width) const;
    qreal naturalWidth() const;

    std::vector<Run> m_runs;
};

}
