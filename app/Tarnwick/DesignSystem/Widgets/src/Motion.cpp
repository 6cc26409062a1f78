/*
 * Models spring motion as a closed-form step response from 0 to 1 and turns it into a duration and
 * a QEasingCurve for Qt animations. The two named springs in Motion get exact custom curves, and
 * any other spring gets a stock curve of similar character. A process-wide atomic flag lets
 * callers turn animations off for reduced motion.
 */
#include "DesignWidgets/Motion.hpp"

#include <atomic>
#include <cmath>
#include <numbers>

namespace tarnwick {

double Spring::valueAt(double t) const
{
    if (response <= 0)
        return 1.0;
    // The response is the undamped period in seconds, so omega is its angular frequency; at t = 0
    // both branches return 0.
    double omega = 2.0 * std::numbers::pi / response;
    double zeta = dampingFraction;
    if (zeta < 1.0) {
        double damped = omega * std::sqrt(1.0 - zeta * zeta);
        double envelope = std::exp(-zeta * omega * t);
        return 1.0 - envelope * (std::cos(damped * t) + (zeta * omega / damped) * std::sin(damped * t));
    }
    // Critically damped (and stiffer springs treated alike).
    return 1.0 - std::exp(-omega * t) * (1.0 + omega * t);
}

int Spring::durationMs() const
{
    if (response <= 0)
        return 0;
    double omega = 2.0 * std::numbers::pi / response;
    double decay = std::min(dampingFraction, 1.0) * omega;
    // Time for the envelope to fall to 1/1000, in milliseconds; for selection, omega = 2π/0.28 ≈
    // 22.44, decay ≈ 18.40, ln 1000 / 18.40 ≈ 0.3754 s, so 376 ms.
    return static_cast<int>(std::ceil(std::log(1000.0) / decay * 1000.0));
}

namespace {

// QEasingCurve takes plain function pointers, so each spring gets its own.
qreal selectionEasing(qreal progress)
{
    Spring spring = Motion::selection();
    // Progress 0 to 1 is mapped onto the spring's full duration in seconds, so the curve ends
    // where the envelope is 1/1000.
    return spring.valueAt(progress * spring.durationMs() / 1000.0);
}

qreal photoStackEasing(qreal progress)
{
    Spring spring = Motion::photoStack();
    return spring.valueAt(progress * spring.durationMs() / 1000.0);
}

}

QEasingCurve Spring::easingCurve() const
{
    QEasingCurve curve;
    // The match is by exact equality of both parameters, so only springs built from these same
    // values get the custom curves.
    if (response == Motion::selection().response && dampingFraction == Motion::selection().dampingFraction)
        curve.setCustomType(selectionEasing);
    else if (response == Motion::photoStack().response && dampingFraction == Motion::photoStack().dampingFraction)
        curve.setCustomType(photoStackEasing);
    else
        curve.setType(dampingFraction < 1.0 ? QEasingCurve::OutBack : QEasingCurve::OutCubic);
    return curve;
}

namespace Motion {

Spring selection() { return {0.28, 0.82, 0}; }
Spring photoStack() { return {0.7, 0.62, 0}; }

namespace {

std::atomic<bool>& reduceMotion()
{
    // Atomic, so the flag can be set and read from different threads.
    static std::atomic<bool> reduce {false};
    return reduce;
}

}

bool animationsEnabled()
{
    return !reduceMotion().load();
}

void setReduceMotion(bool reduce)
{
    reduceMotion().store(reduce);
}

}

}
