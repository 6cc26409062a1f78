#pragma once

#include "DesignWidgets/BrandFont.hpp"

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPainter;

namespace tarnwick {

/// A colour looked up when painting, so that a change of appearance shows at once: pass a Palette
/// function (Palette::card) or a lambda.
using ColorToken = std::function<QColor()>;

/// Sets the brand face of `role` (with its tracking) as the widget's font; for labels showing headings.
void brand(QWidget& widget, BrandRole role);

/// Colours the text of a standard widget (QLabel, QCheckBox...) with a token, again whenever the
/// application palette changes, so labels follow a switch between light and dark.
void setTextColor(QWidget& widget, ColorToken color);

/// Fills the widget's background with a token, again whenever the application palette changes.
void setBackgroundColor(QWidget& widget, ColorToken color);

/// Keeps one role of the widget's palette in a token's colour across switches of appearance, for standard
/// widgets (tables, sliders) that paint from their palette.
void setPaletteColor(QWidget& widget, QPalette::ColorRole role, ColorToken color);

/// The text label of every screen: a font and a colour token that follows each switch between light and
/// dark. It never takes focus and, inside a button, keeps its own colour rather than the button's.
class TextLabel : public QLabel {
    Q_OBJECT
public:
    TextLabel(const QString& text, const QFont& font, ColorToken color, QWidget* parent = nullptr);

    void setColor(ColorToken color);
    /// Shows rich text that `html` builds, built again after each switch of appearance so that colours
    /// written into it follow too.
    void setRichText(std::function<QString()> html);

protected:
    void changeEvent(QEvent* event) override;

private:
    std::function<QString()> m_html;
};

/// Gives a painted widget an accessibility role and name (hidden: not exposed at all, for decoration).
void setAccessibility(QWidget& widget, QAccessible::Role role, const QString& name = {}, bool hidden = false);

/// A 1-point separator in Palette::hairline(): as wide as offered when horizontal, as tall when vertical.
/// Hidden from accessibility.
class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(bool vertical = false, QWidget* parent = nullptr);
    bool isVertical() const { return m_vertical; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_vertical;
};

/// A section heading: the text in capitals, Typeface::smallStrong, tracking 0.66, Palette::ink3; a heading
/// for accessibility.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    /// The text as shown (upper case).
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

/// A status capsule 22 points tall: optional accent dot, optional symbol (Glyph::pill), then the text in
/// Typeface::smallStrong; accent tone on Palette::highlight, quiet tone on Palette::panel. Keeps its natural
/// size: it never stretches or truncates (it overflows a narrower space).
class Pill : public QWidget {
    Q_OBJECT
public:
    enum class Tone { accent, quiet };

    explicit Pill(const QString& text, Tone tone = Tone::accent, const QString& symbol = {}, bool dot = false,
                  QWidget* parent = nullptr);

    void setText(const QString& text);
    void setTone(Tone tone);
    /// A symbol name, or empty for none.
    void setSymbol(const QString& symbol);
    void setDot(bool dot);

    QString text() const { return m_text; }
    Tone tone() const { return m_tone; }
    QString symbol() const { return m_symbol; }
    bool hasDot() const { return m_dot; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();

    QString m_text;
    Tone m_tone;
    QString m_symbol;
    bool m_dot;
};

/// A label and value row under a hairline: label in Typeface::body and ink3 at the leading edge, value in
/// Typeface::bodyMedium (Typeface::monoSmall when mono) and ink1 at the trailing edge, at most two lines and
/// shortened in the middle when longer. The row is as tall as its value's lines at the width it is given, in
/// every hint it gives a layout. One accessibility element "label, value".
class KeyValueRow : public QWidget {
    Q_OBJECT
public:
    KeyValueRow(const QString& label, const QString& value, bool mono = false, qreal verticalPadding = 8,
                QWidget* parent = nullptr);

    void setValue(const QString& value);
    void setLabel(const QString& label);
    QString label() const { return m_label; }
    QString value() const { return m_value; }

    /// The value's lines as drawn at the current width (one or two; middle-shortened when needed).
    QStringList shownValueLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont valueFont() const;
    QStringList valueLines(int width) const;
    int valueWidth(int width) const;
    void changed();

    QString m_label;
    QString m_value;
    bool m_mono;
    qreal m_padding;
};

/// A check line: "checkmark.circle.fill" in accentText when ok, "exclamationmark.triangle.fill" in danger
/// when not, then the text in Typeface::body and ink1, wrapped over as many lines as it needs. Reads to
/// accessibility as "Passed: text" or "Problem: text".
class CheckRow : public QWidget {
    Q_OBJECT
public:
    CheckRow(bool ok, const QString& text, QWidget* parent = nullptr);

    void setOk(bool ok);
    void setText(const QString& text);
    bool isOk() const { return m_ok; }
    QString text() const { return m_text; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void changed();
    QRect textRect(int width) const;

    bool m_ok;
    QString m_text;
};

/// The application icon from the resource bundle ("tarnwick-icon.png", loaded once), scaled to fit a
/// size × size square; the "camera.aperture" symbol in Palette::accent when the bundle has no icon. Hidden
/// from accessibility.
class AppIconImage : public QWidget {
    Q_OBJECT
public:
    explicit AppIconImage(qreal size, QWidget* parent = nullptr);

    /// The icon, or a null image when the bundle has none (then the fallback symbol is drawn).
    static QImage image();
    /// Draws the icon (or its fallback symbol) scaled to fit `rect`, for widgets that paint it themselves.
    static void paint(QPainter& painter, const QRectF& rect);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};

/// A symbol image as a widget: the named symbol in a Glyph font and colour token, centred; hidden from
/// accessibility (symbols are decoration).
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, QFont glyph, ColorToken color, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    void setGlyph(const QFont& glyph);
    void setColor(ColorToken color);
    QString symbol() const { return m_symbol; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QFont m_glyph;
    ColorToken m_color;
};

/// The bar along the top of a screen: leading view, flexible space, trailing view (14 points apart), 16
/// points of padding at each end, exactly 52 points tall, on
/// Palette::panel with a hairline along its bottom. Dragging its empty parts moves the window and a double
/// click zooms it.
class HeaderBar : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBar(QWidget* leading = nullptr, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    /// Replaces the leading or trailing view (the bar takes ownership; the old one is deleted).
    void setLeading(QWidget* leading);
    void setTrailing(QWidget* trailing);
    QWidget* leading() const { return m_leading; }
    QWidget* trailing() const { return m_trailing; }

    static constexpr int kHeight = 52;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void replace(QPointer<QWidget>& slot, QWidget* view, int index);

    QHBoxLayout* m_row;
    QPointer<QWidget> m_leading;
    QPointer<QWidget> m_trailing;
};

}
