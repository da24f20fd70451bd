/*
 * Converts knob values to speeds and radii and back, and steps a source's motion. Only tick
 * changes State: it advances the angle, then the wrapped drift, and adds circle and drift to the
 * base position. The conversions hold no state.
 */
#include "engine/Motion.h"

#include <algorithm>
#include <cmath>

namespace sorvane::motion
{
double speedFromKnob (double knob, double top)
{
    const auto s = knob * 0.01 - 0.5;
    if (s == 0.0)
        return 0.0;
    // With top = 36, knob 75 gives s = 0.25 and 36^0.5 = 6 m/s.
    return (s > 0.0 ? 1.0 : -1.0) * std::pow (top, 2.0 * std::abs (s));
}

double knobFromSpeed (double speed, double top)
{
    if (speed == 0.0)
        return 50.0;
    // The lower bound keeps a slow but nonzero speed off 50, which would mean standstill.
    const auto share = std::min (0.5, std::max (1.0e-5, std::log (std::abs (speed)) / (2.0 * std::log (top))));
    return 50.0 + std::copysign (100.0 * share, speed);
}

double driftSpeedLimit (double maxSpeedKnob) { return maxSpeedKnob * 0.01 * maxDriftSpeed; }

double circleRadius (double radiusKnob, double width) { return smallestCircle + radiusKnob * 0.01 * (width * 0.5 - smallestCircle); }

double radiusKnobFor (double radius, double width) { return 100.0 * (radius - smallestCircle) / (width * 0.5 - smallestCircle); }

double wrapOffset (double base, double offset)
{
    const auto drifted = base + 100.0 * offset;
    if (drifted < 0.0)
        return (drifted - base) * 0.01 + 1.0;
    // Base 90 with offset 0.15 drifts to 105; the offset becomes -0.85, placing the source at 5.
    if (drifted > 100.0)
        return (drifted - base) * 0.01 - 1.0;
    return offset;
}

Position tick (State& state, const Controls& c, double period, double width)
{
    const double perWidth = width > 0.0 ? 1.0 / width : 0.0;

    const auto omega = speedFromKnob (c.angSpeed, maxAngularSpeed);
    auto angle = (double) state.angle + omega * period;
    if (angle > twoPi)
        angle -= twoPi;
    else if (angle < -twoPi)
        angle += twoPi;
    state.angle = (float) angle;

    double circleX = 0.0, circleY = 0.0;
    // At zero angular speed the circle drops out, but state.angle is kept, so turning resumes at
    // the same phase.
    if (omega != 0.0)
    {
        const auto rho = circleRadius (c.radius, width);
        circleX = rho * std::cos (state.angle);
        circleY = rho * std::sin (state.angle);
    }

    const auto topSpeed = driftSpeedLimit (c.maxSpeed);
    const auto vx = speedFromKnob (c.xSpeed, topSpeed);
    const auto vy = speedFromKnob (c.ySpeed, topSpeed);

    state.offsetX = (float) wrapOffset (c.xPos, (double) state.offsetX + vx * period * perWidth);
    state.offsetY = (float) wrapOffset (c.yPos, (double) state.offsetY + vy * period * perWidth);

    // The circle is added after the wrap, so it can carry the position outside 0 .. 100.
    return { (float) ((circleX * perWidth + (double) state.offsetX) * 100.0 + c.xPos),
             (float) ((circleY * perWidth + (double) state.offsetY) * 100.0 + c.yPos) };
}
} // namespace sorvane::motion
