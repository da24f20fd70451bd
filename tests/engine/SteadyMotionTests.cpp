// Steady motion: each step of a moving source's target is spread over the records until the
// next step is due, so that its delays move at a steady rate instead of in a move-and-hold
// staircase; a source that stands still renders exactly as without it.

#include "engine/Source.h"
#include "engine/SteadyMotion.h"
#include "tests/support/RendererHarness.h"
#include "tests/support/SquareLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace sorvane::test;
using Glide = sorvane::motion::SteadyMotion;

TEST (SteadyMotion, EachStepIsSpreadOverTwoRecordsAndEndsOnTheTarget)
{
    constexpr float jumpDistance = 10.0f;
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Step
    {
        sorvane::Point<float> target, expected;
    };
    struct Row
    {
        const char* what;
        std::vector<Step> steps;
    };

    const Row rows[] = {
        { "the first target is taken as it is", { { { 1, 2 }, { 1, 2 } }, { { 1, 2 }, { 1, 2 } } } },
        { "a step: half way, then on the target, then held",
          { { { 0, 0 }, { 0, 0 } }, { { 2, -4 }, { 1, -2 } }, { { 2, -4 }, { 2, -4 } }, { { 2, -4 }, { 2, -4 } } } },
        { "steps at the rate the records glide: a straight line at a steady pace",
          { { { 0, 0 }, { 0, 0 } },
            { { 1, 0 }, { 0.5f, 0 } },
            { { 1, 0 }, { 1, 0 } },
            { { 2, 0 }, { 1.5f, 0 } },
            { { 2, 0 }, { 2, 0 } } } },
        { "targets on a curve at the motion's pace: the half-way record on the parabola through the last three",
          { { { 0, 0 }, { 0, 0 } },
            { { 0, 0 }, { 0, 0 } },
            { { 1, 1 }, { 0.5f, 0.5f } },
            { { 1, 1 }, { 1, 1 } },
            { { 4, 2 }, { 2.25f, 1.5f } },
            { { 4, 2 }, { 4, 2 } },
            { { 9, 3 }, { 6.25f, 2.5f } } } },
        { "off the motion's pace the glide runs straight",
          { { { 0, 0 }, { 0, 0 } },
            { { 0, 0 }, { 0, 0 } },
            { { 1, 1 }, { 0.5f, 0.5f } },
            { { 1, 1 }, { 1, 1 } },
            { { 1, 1 }, { 1, 1 } },
            { { 4, 2 }, { 2.5f, 1.5f } } } },
        { "a step before the last is reached glides on from where the records are",
          { { { 0, 0 }, { 0, 0 } }, { { 4, 0 }, { 2, 0 } }, { { 8, 0 }, { 5, 0 } }, { { 8, 0 }, { 8, 0 } } } },
        { "a step longer than the jump distance is a jump, taken at once",
          { { { 0, 0 }, { 0, 0 } }, { { 6, 8.5f }, { 6, 8.5f } }, { { 6, 8.5f }, { 6, 8.5f } }, { { 6, 7.5f }, { 6, 8 } } } },
        { "a target that is not a number passes through, and the next is taken at once",
          { { { 0, 0 }, { 0, 0 } }, { { nan, 1 }, { nan, 1 } }, { { 3, 3 }, { 3, 3 } }, { { 5, 3 }, { 4, 3 } } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Glide glide;
        for (size_t k = 0; k < row.steps.size(); ++k)
        {
            const auto& step = row.steps[k];
            const auto got = glide.next (step.target, jumpDistance);
            if (std::isnan (step.expected.x))
            {
                EXPECT_TRUE (std::isnan (got.x)) << "record " << k;
                continue;
            }
            // Exact: the last record of a glide lands on the target itself.
            EXPECT_EQ (got.x, step.expected.x) << "record " << k;
            EXPECT_EQ (got.y, step.expected.y) << "record " << k;
        }
    }
}

//==============================================================================
// A source drifting straight away from a loudspeaker of the top side at 6 m/s (so that its
// delay there grows at a constant rate), its target stepped as the motion does: once
// per parameter period of audio (the offline clock), or every 42 ms of a wall clock that runs
// ahead of the audio (the real-time timer at 48 kHz). The change of that loudspeaker's delay
// over each 1024-sample ramp, once the ring has filled.
std::vector<float> delayChangePerRamp (bool steady, double tickSamples)
{
    const auto layout = square16();
    auto settings = makeSettings (layout, fs48k, 32);
    settings.steadyMotion = steady;
    Source source (settings);
    SourceTarget target;

    constexpr int block = 32, ramp = 1024, ramps = 56;
    constexpr int output = 1; // the loudspeaker at (-0.5, 2), facing the path
    constexpr double speed = 6.0;
    const std::vector<float> input (block, 0.0f);
    Outputs out (16, block);

    std::vector<float> delays;
    int ticks = 0;
    for (int pos = 0; pos < ramps * ramp; pos += block)
    {
        if (pos >= (int) std::ceil (ticks * tickSamples))
        {
            const auto seconds = ticks * 2048.0 / 48000.0; // a step of the motion law
            setTarget (target, -0.5f, (float) (2.6 + speed * seconds), 1.0f);
            ++ticks;
        }
        if (pos % ramp == 0)
            delays.push_back (source.outState[(size_t) output].delay);
        out.clear (block);
        source.renderBlock (target, input.data(), out.get(), 16, block);
    }

    std::vector<float> changes;
    for (size_t k = 8; k < delays.size(); ++k)
        changes.push_back (delays[k] - delays[k - 1]);
    return changes;
}

TEST (SteadyMotion, TheDelaysOfAMovingSourceChangeAtASteadyRate)
{
    struct Row
    {
        const char* what;
        double tickSamples;
    };
    for (const auto& row : { Row { "motion on the audio clock", 2048.0 }, Row { "motion on a 42 ms wall clock", 0.042 * 48000.0 } })
    {
        SCOPED_TRACE (row.what);
        const auto changes = delayChangePerRamp (true, row.tickSamples);
        double mean = 0.0;
        for (auto c : changes)
            mean += c;
        mean /= (double) changes.size();
        ASSERT_GT (std::abs (mean), 5.0) << "the source must move";

        // Every ramp moves the delay by about the same amount (records hold whole samples, so
        // up to one either way). The wall clock's ticks come a little faster than the periods,
        // so now and then a step starts before the last has ended, and two ramps share one and
        // a half steps.
        const double tolerance = row.tickSamples == 2048.0 ? 1.0 : 0.5 * std::abs (mean) + 1.0;
        for (size_t k = 0; k < changes.size(); ++k)
            EXPECT_NEAR (changes[k], mean, tolerance) << "ramp " << k;

        // Without the glide the same motion is a staircase: every other ramp holds still.
        const auto staircase = delayChangePerRamp (false, row.tickSamples);
        int held = 0;
        for (auto c : staircase)
            held += std::abs (c) < 0.25 * std::abs (mean) ? 1 : 0;
        EXPECT_GT (held, (int) staircase.size() / 3);
    }
}

TEST (SteadyMotion, AStaticSourceRendersExactlyAsWithoutIt)
{
    const auto layout = square16();
    for (const auto& row : { StaticRow { "outside", 0.3f, 4.5f, 0.7f }, StaticRow { "focused", 0.4f, -1.0f, 0.8f } })
    {
        SCOPED_TRACE (row.what);
        std::vector<std::vector<float>> outputs;
        for (bool steady : { true, false })
        {
            auto settings = makeSettings (layout, fs48k, 512);
            settings.steadyMotion = steady;
            Source source (settings);
            SourceTarget target;
            setTarget (target, row.x, row.y, row.gain);
            const auto rendered = renderAll (source, target, sine (48000, 440.0, 0.5), 16, { 512, 100, 7 });
            for (const auto& channel : rendered)
                outputs.push_back (channel);
        }
        const auto half = outputs.size() / 2;
        for (size_t m = 0; m < half; ++m)
            EXPECT_EQ (outputs[m], outputs[m + half]) << "output " << m;
    }
}
} // namespace
