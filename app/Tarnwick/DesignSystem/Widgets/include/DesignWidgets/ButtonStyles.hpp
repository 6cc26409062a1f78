#pragma once

#include <QFont>
#include <QString>

#include <optional>

class QAbstractButton;
class QPushButton;
class QWidget;

namespace tarnwick {

/// The platform's control sizes; a solid button reads the nearest one set on it or an ancestor.
enum class ControlSize { mini, small, regular, large };

/// Sets the control size for `widget` and everything inside it.
void setControlSize(QWidget& widget, ControlSize size);
/// The control size set on `widget` or its nearest ancestor; regular when none is set.
ControlSize controlSize(const QWidget& widget);

/// Makes every solid button inside `container` (and added later) 40 points tall with a 14-point label.
void tallButtons(QWidget& container, bool tall = true);
/// True when tallButtons() was set on `widget` or an ancestor.
bool hasTallButtons(const QWidget& widget);

/// The solid buttons: a raised amber or ink face with a gradient, a top highlight and a lip, or a flat card
/// face with a hairline ring. Pressed moves the button 1 point down; disabled draws it at opacity 0.4;
/// pointing-hand cursor while enabled; a focus ring while it has keyboard focus.
class TarnwickButtonStyle {
public:
    enum class Kind { amber, ink, plainCard };

    /// Label font size, padding on each side and minimum height, in points.
    struct Metrics {
        int fontSize;
        int horizontalPadding;
        int minimumHeight;
    };

    /// The metrics for an environment: tall buttons win over any control size.
    static Metrics metrics(bool tall, ControlSize size);

    /// Gives `button` this style (its size hint, painting, cursor and fade). Call again to change the kind.
    /// For QPushButton: other buttons do not paint through the push-button element the style draws.
    static void apply(QAbstractButton& button, Kind kind);

    /// A new QPushButton with `text` in this style.
    static QPushButton* create(const QString& text, Kind kind, QWidget* parent = nullptr);

    /// The kind a button was given, if any.
    static std::optional<Kind> kindOf(const QAbstractButton& button);

    /// The label font of a button in its current environment (system font, semibold).
    static QFont labelFont(const QWidget& button);
};

/// Buttons that look like links: semibold accent text or regular quiet (ink3) text in the widget's own font
/// family and size; opacity 0.7 while pressed, 0.4 while disabled; pointing-hand cursor while enabled.
class TextLinkStyle {
public:
    enum class Tone { accent, quiet };

    /// Gives a QPushButton the link look; call again to change the tone.
    static void apply(QAbstractButton& button, Tone tone);
    static QPushButton* create(const QString& text, Tone tone, QWidget* parent = nullptr);
    static std::optional<Tone> toneOf(const QAbstractButton& button);
};

}
