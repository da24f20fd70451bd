// The domain rules every part of the system shares: the motion law, the units of position and
// the plan view, and the array geometry. Plain tables against the engine; no processor.

#include "engine/Geometry.h"
#include "engine/Motion.h"
#include "engine/Units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace motion = sorvane::motion;
namespace units = sorvane::units;
namespace geometry = sorvane::geometry;

namespace
{
// One motion step at 48 kHz: the parameter period of 2048 samples.
constexpr double T = 2048.0 / 48000.0;

motion::Controls at (double xPos, double yPos)
{
    motion::Controls c;
    c.xPos = xPos;
    c.yPos = yPos;
    return c;
}
} // namespace

TEST (MotionLaw, SpeedKnobs)
{
    struct Row
    {
        double knob, top, speed;
    };

    // 0 at the centre, ±1 right next to it, ±top at the ends, exponential in between.
    for (const auto& row : { Row { 100, 9, 9.0 }, Row { 0, 9, -9.0 }, Row { 51, 9, std::pow (9.0, 0.02) },
                             Row { 49, 9, -std::pow (9.0, 0.02) }, Row { 100, motion::maxDriftSpeed, 36.0 },
                             Row { 50, motion::maxDriftSpeed, 0.0 }, Row { 75, motion::twoPi, std::sqrt (motion::twoPi) },
                             Row { 49.999, motion::maxAngularSpeed, -std::pow (motion::twoPi, 2 * 0.00001) } })
    {
        SCOPED_TRACE (row.knob);
        EXPECT_NEAR (motion::speedFromKnob (row.knob, row.top), row.speed, 1e-9);
        if (row.speed != 0.0 && std::abs (row.speed) >= 1.0)
        {
            EXPECT_NEAR (motion::knobFromSpeed (row.speed, row.top), row.knob, 1e-6);
        }
    }

    // Speeds the knob cannot express round to what it can: the slowest, or the end.
    EXPECT_NEAR (motion::knobFromSpeed (0.5, 36.0), 50.001, 1e-9);
    EXPECT_NEAR (motion::knobFromSpeed (-100.0, 36.0), 0.0, 1e-9);
    EXPECT_EQ (motion::knobFromSpeed (0.0, 36.0), 50.0);

    EXPECT_DOUBLE_EQ (motion::driftSpeedLimit (25.0), 9.0);
    EXPECT_DOUBLE_EQ (motion::driftSpeedLimit (100.0), motion::maxDriftSpeed);
}

TEST (MotionLaw, CircleRadius)
{
    // 0.1 m at 0, half the area's width at 100, and the knob for a radius is the inverse.
    EXPECT_DOUBLE_EQ (motion::circleRadius (0.0, 10.0), motion::smallestCircle);
    EXPECT_DOUBLE_EQ (motion::circleRadius (100.0, 10.0), 5.0);
    EXPECT_DOUBLE_EQ (motion::circleRadius (50.0, 10.0), 2.55);
    for (const double radius : { 0.1, 1.0, 2.0, 4.9 })
        EXPECT_NEAR (motion::circleRadius (motion::radiusKnobFor (radius, 10.0), 10.0), radius, 1e-12) << radius;
}

TEST (MotionLaw, StandstillKeepsTheBasePosition)
{
    motion::State state;
    for (int tick = 0; tick < 5; ++tick)
    {
        const auto p = motion::tick (state, at (80.0, 25.0), T, 10.0);
        EXPECT_FLOAT_EQ (p.x, 80.0f);
        EXPECT_FLOAT_EQ (p.y, 25.0f);
    }
    EXPECT_EQ (state.offsetX, 0.0f);
    EXPECT_EQ (state.angle, 0.0f);
}

TEST (MotionLaw, DriftOfOneTick)
{
    struct Row
    {
        double xSpeed, maxSpeed, metresPerSecond;
    };

    for (const auto& row : { Row { 100, 25, 9.0 }, Row { 0, 25, -9.0 }, Row { 51, 25, std::pow (9.0, 0.02) },
                             Row { 49, 25, -std::pow (9.0, 0.02) }, Row { 100, 100, 36.0 }, Row { 50, 100, 0.0 } })
    {
        SCOPED_TRACE (row.xSpeed);
        auto controls = at (50.0, 50.0);
        controls.xSpeed = row.xSpeed;
        controls.maxSpeed = row.maxSpeed;

        motion::State state;
        const auto p = motion::tick (state, controls, T, 10.0);
        EXPECT_NEAR (state.offsetX, row.metresPerSecond * T / 10.0, 1e-6);
        EXPECT_NEAR (units::metresFromPosition (p.x, 10.0), row.metresPerSecond * T, 1e-5);
        EXPECT_EQ (state.offsetY, 0.0f);
    }
}

TEST (MotionLaw, DriftWrapsAroundEveryEdge)
{
    // 9 m/s on a 10 m area: 3.84 units per tick. A source leaving the area on one side comes
    // back in on the opposite one, along x and along y, in both directions.
    struct Row
    {
        const char* edge;
        double base, speedKnob;
        bool alongX;
    };

    for (const auto& row : { Row { "right", 90.0, 100.0, true }, Row { "left", 10.0, 0.0, true }, Row { "top", 90.0, 100.0, false },
                             Row { "bottom", 10.0, 0.0, false } })
    {
        SCOPED_TRACE (row.edge);
        auto controls = row.alongX ? at (row.base, 50.0) : at (50.0, row.base);
        (row.alongX ? controls.xSpeed : controls.ySpeed) = row.speedKnob;
        const double step = (row.speedKnob > 50.0 ? 1.0 : -1.0) * 9.0 * T / 10.0 * 100.0;

        motion::State state;
        double expected = row.base;
        bool wrapped = false;
        for (int tick = 0; tick < 6; ++tick)
        {
            const auto p = motion::tick (state, controls, T, 10.0);
            expected += step;
            if (expected > 100.0 || expected < 0.0)
            {
                expected -= std::copysign (100.0, expected);
                wrapped = true;
            }
            const auto moved = row.alongX ? p.x : p.y;
            EXPECT_NEAR (moved, expected, 1e-3) << "tick " << tick;
            EXPECT_GE (moved, 0.0f);
            EXPECT_LE (moved, 100.0f);
            EXPECT_FLOAT_EQ (row.alongX ? p.y : p.x, 50.0f);
        }
        EXPECT_TRUE (wrapped);
    }
}

TEST (MotionLaw, CircleOfOneTurnPerSecond)
{
    auto controls = at (50.0, 50.0);
    controls.angSpeed = 100.0;
    controls.radius = 0.0; // 0.1 m

    motion::State state;
    double angle = 0.0;
    for (int tick = 1; tick <= 30; ++tick)
    {
        const auto p = motion::tick (state, controls, T, 10.0);
        angle += motion::twoPi * T;
        if (angle > motion::twoPi)
            angle -= motion::twoPi;

        EXPECT_NEAR (state.angle, angle, 1e-5) << tick;
        EXPECT_NEAR (units::metresFromPosition (p.x, 10.0), 0.1 * std::cos (angle), 1e-5) << tick;
        EXPECT_NEAR (units::metresFromPosition (p.y, 10.0), 0.1 * std::sin (angle), 1e-5) << tick;
    }

    // Next to the centre value the circle turns at 1 rad/s, the other way round.
    controls.angSpeed = 49.999;
    motion::State slow;
    motion::tick (slow, controls, T, 10.0);
    EXPECT_NEAR (slow.angle, -std::pow (motion::twoPi, 2 * 0.00001) * T, 1e-6);
}

TEST (MotionLaw, AnAreaOfNoWidthHoldsSourcesAtTheirBase)
{
    auto controls = at (70.0, 50.0);
    controls.xSpeed = 100.0;
    controls.angSpeed = 100.0;

    motion::State state;
    for (int tick = 0; tick < 3; ++tick)
    {
        const auto p = motion::tick (state, controls, T, 0.0);
        EXPECT_TRUE (std::isfinite (p.x));
        EXPECT_TRUE (std::isfinite (state.offsetX));
        EXPECT_FLOAT_EQ (p.x, 70.0f);
    }
}

TEST (Units, PositionsMetresAndTheView)
{
    struct Row
    {
        double position, width, metres, normalised;
    };

    for (const auto& row :
         { Row { 50, 10, 0, 0 }, Row { 80, 10, 3, 0.6 }, Row { 25, 10, -2.5, -0.5 }, Row { 0, 24, -12, -1 }, Row { 100, 24, 12, 1 } })
    {
        SCOPED_TRACE (row.position);
        EXPECT_NEAR (units::metresFromPosition (row.position, row.width), row.metres, 1e-12);
        EXPECT_NEAR (units::positionFromMetres (row.metres, row.width), row.position, 1e-12);
        EXPECT_NEAR (units::normalisedFromPosition (row.position), row.normalised, 1e-12);
        EXPECT_NEAR (units::positionFromNormalised (row.normalised), row.position, 1e-12);
    }

    // Turned by a quarter, the view's x runs along -y and its y along x; both ways invert.
    const sorvane::Point<double> east { 1.0, 0.0 }, north { 0.0, 1.0 };
    EXPECT_DOUBLE_EQ (units::toView (east, true).y, 1.0);
    EXPECT_DOUBLE_EQ (units::toView (north, true).x, -1.0);
    for (const bool rotated : { false, true })
    {
        const auto back = units::fromView (units::toView ({ 2.0, -3.0 }, rotated), rotated);
        EXPECT_DOUBLE_EQ (back.x, 2.0) << rotated;
        EXPECT_DOUBLE_EQ (back.y, -3.0) << rotated;
    }
}

TEST (Geometry, InsideTheArrayAndTheAliasingFrequency)
{
    // A 4 m square array polygon, clockwise from the top left, as the square-16 layout's.
    WFSlayout layout;
    const float corners[][2] = { { -2.0f, 2.0f }, { 2.0f, 2.0f }, { 2.0f, -2.0f }, { -2.0f, -2.0f } };
    for (const auto& [x, y] : corners)
    {
        SpeakerSegment s;
        s.x = x;
        s.y = y;
        layout.segments.push_back (s);
        SpeakerChannel c;
        c.x = x;
        c.y = y;
        layout.channels.push_back (c);
    }

    struct Row
    {
        double x, y;
        bool inside;
    };
    for (const auto& row :
         { Row { 0, 0, true }, Row { 1.9, -1.9, true }, Row { 0, 2.5, false }, Row { -3, 0, false }, Row { 5, 5, false } })
        EXPECT_EQ (geometry::insideArray (layout, { row.x, row.y }), row.inside) << row.x << ", " << row.y;
    EXPECT_FALSE (geometry::insidePolygon ({}, { 0, 0 }));

    // The widest gap is a side, 4 m: c / (2 × 4 m).
    EXPECT_DOUBLE_EQ (geometry::largestSpacing (layout), 4.0);
    EXPECT_NEAR (geometry::aliasingFrequency (0.18), 952.78, 0.01);
    EXPECT_EQ (geometry::aliasingFrequency (0.0), 0.0);
}
