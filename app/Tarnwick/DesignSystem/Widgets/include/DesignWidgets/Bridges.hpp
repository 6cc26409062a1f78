#pragma once

#include <QLineEdit>
#include <QPoint>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

/// An empty area that moves its window when dragged and zooms (maximises or restores) it on a double
/// click; a triple click starts a drag, not a second zoom. Placed behind other widgets, it fills its
/// parent and follows its size, so only the parent's empty parts reach it.
class WindowDragArea : public QWidget {
    Q_OBJECT
public:
    explicit WindowDragArea(QWidget* parent = nullptr);

signals:
    /// The window was zoomed or restored by a double click.
    void windowZoomed();
    /// A press started moving the window.
    void windowDragStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where a drag without the window system's help started: press point and window position, global.
    std::optional<std::pair<QPoint, QPoint>> m_manualDrag;
};

/// A search field bound to a text owned by the caller: placeholder (also its accessible name, kept from
/// creation), a search symbol, a clear button, and textEdited() after every keystroke.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(const QString& placeholder, QWidget* parent = nullptr);

    /// Shows `text` unless the field already shows it (a change made elsewhere, e.g. emptied by a reset).
    void updateText(const QString& text);
    /// Sets the placeholder again; the accessible name keeps its first value.
    void setPlaceholder(const QString& placeholder);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateSymbol();
};

/// A segmented control whose segments share its width equally and stretch to the width offered; one
/// segment is selected. Keyboard: Left/Right (and Home/End) choose the neighbouring segment while it has
/// focus. Labels are fixed at creation.
class FilledSegmentedControl : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QString label;
        QVariant value;
    };

    FilledSegmentedControl(std::vector<Option> options, const QVariant& selection, const QString& accessibilityLabel,
                           QWidget* parent = nullptr);

    /// The selected option's value (invalid when nothing is selected).
    QVariant selection() const;
    int selectedIndex() const { return m_selected; }
    /// Selects the first option whose value equals `value`; a value that matches no option keeps the
    /// current segment. Emits nothing (the caller owns the value).
    void setSelection(const QVariant& value);
    const std::vector<Option>& options() const { return m_options; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    /// The rectangle of segment `index`, for tests and hit testing.
    QRect segmentRect(int index) const;

signals:
    /// The user chose another segment; `value` is its option's value.
    void selectionChanged(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void choose(int index);
    int segmentAt(const QPoint& point) const;

    std::vector<Option> m_options;
    int m_selected = -1;
    int m_hovered = -1;
};

}
