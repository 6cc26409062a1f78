#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace tarnwick {

/// A one-point separator line in the hairline colour.
class Hairline final : public QWidget {
public:
    explicit Hairline(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_orientation;
};

/// A capsule label in the accent tone, with an optional leading dot.
class Pill final : public QWidget {
public:
    explicit Pill(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    void setDot(bool dot);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_dot = false;
};

/// A group title of the sidebar, in capitals.
class SectionLabel final : public QWidget {
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

}
