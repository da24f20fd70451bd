#pragma once

// The source motion law: a base position, a drift that wraps around the square area, and a
// circle around the drifting point. Positions are in parameter units (0 .. 100 across the area),
// speeds come from the knobs of the source's parameters. Framework-free: the processor's motion
// step (on the audio thread, once per parameter period), the mixer strips' knob texts, the
// command-line tool and the tests all use these.

namespace sorvane::motion
{
inline constexpr double twoPi = 6.283185307179586;
inline constexpr double maxDriftSpeed = 36.0;    // m/s, with "Max Speed" at 100
inline constexpr double maxAngularSpeed = twoPi; // rad/s, with "Ang speed" at either end
inline constexpr double smallestCircle = 0.1;    // m, the circle's radius with "Radius" at 0

// A speed knob's value (0 .. 100) as a signed speed: 0 at 50, ±1 next to it and ±`top` at the
// ends, exponential in between so that slow motion stays finely adjustable.
double speedFromKnob (double knob, double top);

// The knob value that gives `speed` with the knob's `top`; speeds between 0 and 1 in size
// round to the slowest the knob expresses, speeds beyond `top` to the end.
double knobFromSpeed (double speed, double top);

// The drift speed limit (m/s) that a "Max Speed" knob value sets.
double driftSpeedLimit (double maxSpeedKnob);

// The circle's radius in metres for a "Radius" knob value on an area `width` metres wide:
// 0.1 m at 0, half the area's width at 100.
double circleRadius (double radiusKnob, double width);
// The "Radius" knob value for a radius in metres, the inverse of circleRadius.
double radiusKnobFor (double radius, double width);

// A drift offset (in area widths) whose drifted base position left 0 .. 100 re-enters on the
// opposite side.
double wrapOffset (double base, double offset);

// The knob values of one source's motion, as the host sees them.
struct Controls
{
    double xPos = 50.0, yPos = 50.0;
    double xSpeed = 50.0, ySpeed = 50.0, maxSpeed = 25.0;
    double angSpeed = 50.0, radius = 25.0;
};

// What a source's motion accumulates from tick to tick. Kept in single precision between
// ticks, each tick computes in double precision.
struct State
{
    float angle = 0.0f;   // phase of the circular motion, radians
    float offsetX = 0.0f; // accumulated drift, in area widths
    float offsetY = 0.0f;
};

struct Position
{
    float x = 50.0f, y = 50.0f; // parameter units
};

// Advances `state` by one tick of `periodSeconds` on an area `width` metres wide and returns
// the source's position then. An area of no width (a layout that could not be used) holds the
// source at its base position.
Position tick (State& state, const Controls& controls, double periodSeconds, double width);
} // namespace sorvane::motion
