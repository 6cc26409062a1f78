#pragma once

#include <QEasingCurve>

namespace tarnwick {

/// A spring animation: response (seconds for one undamped period) and damping fraction (1 = no overshoot).
struct Spring {
    double response = 0;
    double dampingFraction = 1;
    double blendDuration = 0;

    /// Position 0 → 1 of the spring at t seconds after its start (overshoots above 1 when under-damped).
    double valueAt(double seconds) const;
    /// Time until the spring stays within 0.1 % of its target, in milliseconds: the animation's duration.
    int durationMs() const;
    /// A QEasingCurve over durationMs() that follows the spring, for QPropertyAnimation/QVariantAnimation.
    QEasingCurve easingCurve() const;
};

/// The two springs of the design system.
namespace Motion {

Spring selection();  ///< 0.28 s, 0.82: selection changes of drive cards, sidebar rows and result tiles
Spring photoStack(); ///< 0.7 s, 0.62: the done screen's photo stack

/// False while reduced motion is asked for: then selection changes apply at once. Qt 6.4 reads no
/// reduce-motion setting of Linux desktops, so this is true unless setReduceMotion(true) was called.
bool animationsEnabled();

/// Records whether the desktop asks for reduced motion (for the shell, where it can learn it, and tests).
void setReduceMotion(bool reduce);

}

}
