/*
 * Draws a fixed-height horizontal bar as two capsules: a full-width track in a swappable palette
 * colour, and an amber gradient fill whose width follows the fraction but never drops below a
 * round stub. The first bar constructed installs an accessibility factory once per process, which
 * presents every bar as one progress element valued at its whole percentage. setFraction repaints
 * and announces that value to assistive technology on each change.
 */
#include "ProgressViews/ProgressBar.hpp"

#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// The bar's height in points, which is also the stub's width: a 10 by 10 capsule is a circle.
constexpr int kHeight = 10;

/// One element for assistive technology: "Progress" and its percentage, the two capsules unread.
class AccessibleProgressBar final : public QAccessibleWidget {
public:
    explicit AccessibleProgressBar(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::ProgressBar)
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        // The cast holds because the factory below builds this interface only for objects whose
        // class name is tarnwick::ProgressBar.
        auto* bar = static_cast<ProgressBar*>(widget());
        if (kind == QAccessible::Name)
            return QStringLiteral("Progress");
        if (kind == QAccessible::Value)
            return ProgressBar::percentText(bar->fraction());
        return QAccessibleWidget::text(kind);
    }
    // With no children reported, the track and fill are never read as separate elements.
    int childCount() const override { return 0; }
};

// Returning nullptr for any other class leaves that object to Qt's other accessibility factories.
QAccessibleInterface* progressBarAccessibility(const QString& className, QObject* object)
{
    if (className != QLatin1String("tarnwick::ProgressBar") || !object || !object->isWidgetType())
        return nullptr;
    return new AccessibleProgressBar(static_cast<QWidget*>(object));
}

void capsule(QPainter& painter, const QRectF& rect, const QBrush& brush)
{
    // A corner radius of half the height makes the ends semicircles, so the rectangle becomes a
    // capsule.
    painter.fillPath(continuousRoundedRect(rect, rect.height() / 2), brush);
}

}

ProgressBar::ProgressBar(double fraction, QWidget* parent)
    : QWidget(parent)
    , m_fraction(fraction)
    , m_track(Palette::panel)
{
    // A function-local static is initialised once per process, so only the first constructor
    // installs the factory.
    static const bool installed = [] {
        QAccessible::installFactory(progressBarAccessibility);
        return true;
    }();
    (void)installed;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

void ProgressBar::setTrack(QColor (*track)())
{
    m_track = track;
    update();
}

void ProgressBar::setFraction(double fraction)
{
    // An exact comparison skips the repaint and the announcement for a repeated value; a NaN never
    // equals itself, so it is always announced again.
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    update();
    // The announced text is the same one the interface returns for its Value.
    QAccessibleValueChangeEvent event(this, percentText(fraction));
    QAccessible::updateAccessibility(&event);
}

double ProgressBar::fillWidth(double fraction, double width)
{
    // At width 300, a fraction of 0.02 gives 6, which is raised to the 10-point stub; 0.5 gives
    // 150.
    return std::max(fraction * width, static_cast<double>(kHeight));
}

QString ProgressBar::percentText(double fraction)
{
    // Truncation rather than rounding: 0.999 gives 99.9, then 99, so "100 percent" shows only at a
    // full bar. NaN or infinity becomes 0.
    double percent = std::trunc(fraction * 100);
    if (!std::isfinite(percent))
        percent = 0;
    return QString::number(static_cast<long long>(percent)) + QStringLiteral(" percent");
}

QSize ProgressBar::sizeHint() const
{
    return {200, kHeight};
}

QSize ProgressBar::minimumSizeHint() const
{
    return {kHeight, kHeight};
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF track(0, 0, width(), kHeight);
    capsule(painter, track, m_track());

    // A fraction that is not a number would draw nothing sensible: the stub stands for it.
    double fraction = std::isfinite(m_fraction) ? m_fraction : 0;
    QRectF fill(0, 0, fillWidth(fraction, width()), kHeight);
    // The gradient spans only the fill, not the track, so its whole colour range shows at any fill
    // width.
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, Palette::amberTop());
    gradient.setColorAt(1, Palette::amberBottom());
    capsule(painter, fill, gradient);
}

}
