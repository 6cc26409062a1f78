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

/// False while reduced motion is asked for: then selection changes apply at once. Read when a change
/// starts, so a switch of the desktop's setting holds from the next change on.
bool animationsEnabled();

/// Records whether the desktop asks for reduced motion (AppearanceFollower keeps it, tests set it).
void setReduceMotion(bool reduce);

}

}
