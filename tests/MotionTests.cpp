/*
 * Checks how parameter values become source positions and gains, by calling the processor's
 * timerCallback by hand instead of letting a timer run. Each test first fixes the sample rate and
 * area width, then sets parameters, ticks, and reads two results: the control state (position in 0
 * to 100 units, offset, angle) and the target (metres from the centre, linear gain). Expected
 * values are computed here from the tick length T.
 */
#include "core/BuildVariant.h"
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

// A processor at 48 kHz (T = 2048 / 48000 s per tick) with an area `width` metres wide.
struct Motion : testing::Test
{
    MarivoAudioProcessor processor;
    const double T = 2048.0 / 48000.0;

    void useArea (float width)
    {
        // The framework's rate and the processor's own sampleRate field are separate. Motion per
        // tick follows the field: DriftSpeeds sets only that one and still gets steps of T.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.sampleRate = 48000.0;
        processor.parameters.positionScale = width;
    }

    // Sets a parameter by its plain value; the ID is the stem plus the source index, so "XPos" and
    // 0 give "XPos0". The stem must name an existing parameter, since the lookup result is used
    // without a null check.
    void set (int source, const char* stem, float plainValue)
    {
        auto* p = processor.parameters.valueTreeState.getParameter (stem + juce::String (source));
        // setValueNotifyingHost takes a normalised 0 to 1 value, hence the conversion.
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    const SourceControl& control (int source) { return processor.parameters.sourceControls[(size_t) source]; }
    float targetX (int source) { return processor.sourceTargets[(size_t) source].x.load(); }
    float targetY (int source) { return processor.sourceTargets[(size_t) source].y.load(); }
    float gain (int source) { return processor.sourceTargets[(size_t) source].gain.load(); }
};
} // namespace

TEST_F (Motion, StandstillKeepsTheBasePosition)
{
    useArea (10.0f);
    set (0, "XPos", 80.0f);
    set (0, "YPos", 25.0f);

    // Several ticks, so that an offset building up from tick to tick would show.
    for (int tick = 0; tick < 5; ++tick)
        processor.timerCallback();

    EXPECT_FLOAT_EQ (control (0).currentX, 80.0f);
    EXPECT_FLOAT_EQ (control (0).currentY, 25.0f);
    EXPECT_FLOAT_EQ (targetX (0), 3.0f);   // (80 - 50) × 0.01 × 10
    EXPECT_FLOAT_EQ (targetY (0), -2.5f);
    EXPECT_FLOAT_EQ (targetX (1), 0.0f);   // every other source sits at the centre
    EXPECT_EQ (processor.changeCode, 1);
}

TEST_F (Motion, DriftSpeeds)
{
    useArea (10.0f);
    struct Row
    {
        float xSpeed, maxSpeed;
        double metresPerSecond;
    };

    // Full deflection gives 0.36 m/s per unit of MaxSpeed: 25 gives 9, 100 gives 36. In between,
    // the speed is that maximum raised to the deflection: 51 is 1/50 off centre, so 9^0.02, about
    // 1.045 m/s. The centre itself must give exactly 0, not 36^0 = 1.
    for (const auto& row : { Row { 100, 25, 9.0 }, Row { 0, 25, -9.0 }, Row { 51, 25, std::pow (9.0, 0.02) },
                             Row { 49, 25, -std::pow (9.0, 0.02) }, Row { 100, 100, 36.0 }, Row { 50, 100, 0.0 } })
    {
        SCOPED_TRACE (row.xSpeed);
        // Offsets add up over ticks, so each row needs a new processor to measure a single tick
        // from zero.
        MarivoAudioProcessor fresh;
        fresh.sampleRate = 48000.0;
        fresh.parameters.positionScale = 10.0f;
        auto setOn = [&] (const char* stem, float v) {
            auto* p = fresh.parameters.valueTreeState.getParameter (stem + juce::String (0));
            p->setValueNotifyingHost (p->convertTo0to1 (v));
        };
        setOn ("XSpeed", row.xSpeed);
        setOn ("MaxSpeed", row.maxSpeed);

        fresh.timerCallback();
        const auto& c = fresh.parameters.sourceControls[0];
        // The offset is a fraction of the area's width, the target is in metres: at 9 m/s one tick
        // covers 0.384 m, which is an offset of 0.0384 in a 10 m area.
        EXPECT_NEAR (c.offsetX, row.metresPerSecond * T / 10.0, 1e-6);
        EXPECT_NEAR (fresh.sourceTargets[0].x.load(), row.metresPerSecond * T, 1e-5);
        EXPECT_EQ (c.offsetY, 0.0f);
    }
}

TEST_F (Motion, DriftWrapsFromTheRightEdgeToTheLeft)
{
    useArea (10.0f);
    set (0, "XPos", 90.0f);
    set (0, "XSpeed", 100.0f); // 9 m/s: 0.384 m, 3.84 units per tick

    double expected = 90.0;
    bool wrapped = false;
    // Positions run 93.84, 97.68, then 101.52, which wraps to 1.52 on the third tick; the
    // remaining ticks show that drift goes on normally from the left edge.
    for (int tick = 0; tick < 6; ++tick)
    {
        processor.timerCallback();
        expected += 9.0 * T / 10.0 * 100.0;
        if (expected > 100.0)
        {
            expected -= 100.0;
            wrapped = true;
        }
        EXPECT_NEAR (control (0).currentX, expected, 1e-3) << "tick " << tick;
        EXPECT_GE (control (0).currentX, 0.0f);
        EXPECT_LE (control (0).currentX, 100.0f);
    }
    // Guards the test itself: without a crossing, the loop would pass without having tested the
    // wrap.
    EXPECT_TRUE (wrapped);
}

TEST_F (Motion, CircleOfOneTurnPerSecond)
{
    useArea (10.0f);
    set (0, "AngSpeed", 100.0f);
    set (0, "Radius", 0.0f); // 0.1 m

    double angle = 0.0;
    // One turn takes 1 / T = 23.4 ticks, so 30 ticks include the wrap: tick 24 reaches 6.434 rad,
    // which becomes 0.151.
    for (int tick = 1; tick <= 30; ++tick)
    {
        processor.timerCallback();
        angle += twoPi * T;
        if (angle > twoPi)
            angle -= twoPi;

        EXPECT_NEAR (control (0).angle, angle, 1e-5) << tick;
        EXPECT_NEAR (targetX (0), 0.1 * std::cos (angle), 1e-5) << tick;
        EXPECT_NEAR (targetY (0), 0.1 * std::sin (angle), 1e-5) << tick;
    }

    // Next to the centre value the circle turns at 1 rad/s, the other way round.
    MarivoAudioProcessor slow;
    slow.sampleRate = 48000.0;
    slow.parameters.positionScale = 10.0f;
    auto* p = slow.parameters.valueTreeState.getParameter ("AngSpeed0");
    p->setValueNotifyingHost (p->convertTo0to1 (49.999f));
    slow.timerCallback();
    // The deflection is 0.001 / 50 = 0.00002, so the speed is almost (2π)^0 = 1 rad/s. The angle
    // after one tick is about -0.0427 and is expected to stay negative, not to be moved up by a
    // full turn.
    EXPECT_NEAR (slow.parameters.sourceControls[0].angle, -std::pow (twoPi, 2 * 0.00001) * T, 1e-6);
}

TEST_F (Motion, GainMuteAndSolo)
{
    useArea (10.0f);
    set (0, "Gain", -72.0f);
    set (1, "Gain", -6.0f);
    set (2, "Gain", 0.0f);
    processor.timerCallback();
    // The bottom value, -72 dB, must be true silence, not the 0.00025 that the decibel formula
    // gives; -6 dB follows the formula, 10^(-6/20) = 0.501187.
    EXPECT_EQ (gain (0), 0.0f);
    EXPECT_NEAR (gain (1), 0.501187, 1e-6);
    EXPECT_FLOAT_EQ (gain (2), 1.0f);

    set (2, "Solo", 1.0f);
    processor.timerCallback();
    EXPECT_EQ (gain (1), 0.0f);
    EXPECT_FLOAT_EQ (gain (2), 1.0f);
    // Starts at 3 because source 0 is already silent through its own gain and sources 1 and 2 are
    // checked above.
    for (int i = 3; i < sorvane::build::sourceCount; ++i)
        EXPECT_EQ (gain (i), 0.0f) << i;

    // Mute wins over solo: with the soloed source muted every source is silent.
    set (2, "Mute", 1.0f);
    processor.timerCallback();
    for (int i = 0; i < sorvane::build::sourceCount; ++i)
        EXPECT_EQ (gain (i), 0.0f) << i;
}

TEST_F (Motion, AnAreaOfNoWidthHoldsSourcesAtTheCentre)
{
    // Drift offsets are metres divided by the width, so a width of 0 would give an infinite or
    // undefined offset if it were not handled apart. Drift and rotation are both at full speed
    // here to provoke that.
    useArea (0.0f);
    set (0, "XSpeed", 100.0f);
    set (0, "AngSpeed", 100.0f);
    set (0, "XPos", 70.0f);

    for (int tick = 0; tick < 3; ++tick)
        processor.timerCallback();

    EXPECT_TRUE (std::isfinite (control (0).currentX));
    EXPECT_TRUE (std::isfinite (control (0).offsetX));
    // The base position survives in units although the target collapses to the centre.
    EXPECT_FLOAT_EQ (control (0).currentX, 70.0f);
    EXPECT_EQ (targetX (0), 0.0f);
    EXPECT_EQ (targetY (0), 0.0f);
}
