// What the source renderer does to the signal: the pre-filter's response, an impulse through
// a static source, and a sine that comes out the same whatever the host's block lengths.

#include "engine/DrivingFunction.h"
#include "engine/Source.h"
#include "engine/WFSlayout.h"
#include "tests/support/RendererHarness.h"
#include "tests/support/SquareLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace sorvane::test;

//==============================================================================
// The pre-filter's amplitude response at 48 kHz, read from the lines in steady state.
struct FilterRow
{
    double frequency;
    double eqAmplitude, lowAmplitude; // lowAmplitude < 0: not specified
};

const FilterRow filterRows[] = {
    { 10.0, 0.13, 0.13 },
    { 1000.0, 0.61, 0.03 },
    { 10000.0, 0.92, -1.0 },
};

// Amplitude of the sine of the given frequency in the last `count` samples of a line that
// was last written just before `writePos` (a least-squares fit over whole periods).
double lineAmplitude (const std::vector<float>& line, int lineLength, int writePos, int count, double frequency)
{
    double a = 0.0, b = 0.0;
    for (int j = 0; j < count; ++j)
    {
        const float v = line[(size_t) ((writePos - count + j) & (lineLength - 1))];
        a += v * std::sin (2.0 * pi * frequency * j / 48000.0);
        b += v * std::cos (2.0 * pi * frequency * j / 48000.0);
    }
    return 2.0 / count * std::hypot (a, b);
}

TEST (Renderer, PreFilterAmplitudesAt48kHz)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 8192); // lines of 16384: room for a 10 Hz period

    for (const auto& row : filterRows)
    {
        SCOPED_TRACE (std::to_string (row.frequency) + " Hz");
        Source source (settings);
        ASSERT_EQ (source.lineLength, 16384);
        SourceTarget target;
        setTarget (target, 0.0f, 5.0f, 1.0f);
        const auto input = sine (48000 * 2, row.frequency, 1.0);
        renderAll (source, target, input, 16, { 512 });

        constexpr int count = 4800; // whole periods of 10 Hz, 1 kHz and 10 kHz
        EXPECT_NEAR (lineAmplitude (source.eqLine, source.lineLength, source.writePos, count, row.frequency), row.eqAmplitude, 0.01);
        if (row.lowAmplitude >= 0.0)
        {
            EXPECT_NEAR (lineAmplitude (source.lowLine, source.lineLength, source.writePos, count, row.frequency), row.lowAmplitude, 0.01);
        }

        // And the duplicate of element 0.
        EXPECT_EQ (source.eqLine[(size_t) source.lineLength], source.eqLine[0]);
        EXPECT_EQ (source.lowLine[(size_t) source.lineLength], source.lowLine[0]);
    }
}

//==============================================================================
// An impulse through a static source comes out of every loudspeaker at the record's delay
// with the record's gains (after the fade-in, in Hold).
struct ImpulseRow
{
    const char* what;
    float x, y, gain;
    std::vector<int> speakers; // at least one with gains, and one without
};

TEST (Renderer, ImpulseComesOutAtTheRecordsDelayWithItsGains)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    // The pre-filter's impulse responses (the equalised signal and its low-passed copy).
    std::vector<double> hEq, hLow;
    {
        PreFilter impulse (fs48k), quiet (fs48k); // both carry the silence offset, which cancels
        for (int j = 0; j < 400; ++j)
        {
            float e, l, eq, lq;
            impulse.process (j == 0 ? 1.0f : 0.0f, e, l);
            quiet.process (0.0f, eq, lq);
            hEq.push_back ((double) e - eq);
            hLow.push_back ((double) l - lq);
        }
    }

    const ImpulseRow rows[] = {
        { "outside above the top side", 0.3f, 4.5f, 1.0f, { 0, 1, 2, 3, 4, 15, 8 } },
        { "outside beyond the right side", 5.0f, -1.0f, 0.6f, { 4, 5, 6, 7, 2, 13 } },
        { "focused inside", 0.4f, -1.0f, 0.8f, { 8, 9, 10, 11, 1 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ParameterRecord record;
        computeParameterRecord (row.x, row.y, row.gain, settings.drivingContext(), record);

        Source source (settings);
        SourceTarget target;
        setTarget (target, row.x, row.y, row.gain);
        constexpr int impulseAt = 3000;
        std::vector<float> input (8192, 0.0f);
        input[impulseAt] = 1.0f;

        std::mt19937 rng (11);
        auto lengths = randomBlockLengths (rng, 100, 512);
        std::vector<std::vector<float>> out ((size_t) 16, std::vector<float> (input.size(), 0.0f));
        {
            Outputs block (16, 512);
            size_t pos = 0;
            for (size_t b = 0; pos < input.size(); ++b)
            {
                const int n = (int) std::min ((size_t) lengths[b % lengths.size()], input.size() - pos);
                block.clear (n);
                source.renderBlock (target, input.data() + pos, block.get(), 16, n);
                if ((int) pos >= 1024)
                {
                    ASSERT_EQ (source.rampMode, Source::Hold) << "block at " << pos;
                }
                for (int m = 0; m < 16; ++m)
                    std::copy_n (block.data[(size_t) m].begin(), n, out[(size_t) m].begin() + (std::ptrdiff_t) pos);
                pos += (size_t) n;
            }
        }

        bool someAudible = false, someSilent = false;
        for (int m : row.speakers)
        {
            SCOPED_TRACE ("loudspeaker " + std::to_string (m));
            const auto& entry = record.out[(size_t) m];
            const bool audible = entry.gainEq != 0.0f;
            if (audible)
            {
                ASSERT_GE (entry.delay, 0);
                ASSERT_LE (entry.delay + 512, source.lineLength); // the line still holds the sample read
            }
            someAudible |= audible;
            someSilent |= ! audible;

            const double peak = std::abs (hEq[0] * entry.gainEq + hLow[0] * entry.gainLow);
            const int arrival = impulseAt + entry.delay;

            // The impulse's own sample, right at the delay.
            EXPECT_NEAR (out[(size_t) m][(size_t) arrival] - out[(size_t) m][(size_t) arrival - 1],
                         hEq[0] * entry.gainEq + hLow[0] * entry.gainLow, 1e-6 * peak + 1e-7);

            // Nothing of it before; its response after, scaled by the record's gains. The
            // steady 1e-8 offset of the signal stage is taken out as the level just before.
            const float base = out[(size_t) m][(size_t) arrival - 1];
            EXPECT_LT (std::abs (base), 1e-7f);
            for (int j = -200; j < 400; ++j)
            {
                const double expected = j < 0 ? 0.0 : hEq[(size_t) j] * entry.gainEq + hLow[(size_t) j] * entry.gainLow;
                const double actual = out[(size_t) m][(size_t) (arrival + j)] - base;
                ASSERT_NEAR (actual, expected, 1e-6 * peak + 1e-7) << "at delay + " << j;
            }

            if (audible)
            {
                // The loudest output sample is the one at the delay.
                const auto it = std::max_element (out[(size_t) m].begin(), out[(size_t) m].end(),
                                                  [] (float a, float b) { return std::abs (a) < std::abs (b); });
                EXPECT_EQ ((int) (it - out[(size_t) m].begin()), arrival);
            }
        }
        EXPECT_TRUE (someAudible);
        EXPECT_TRUE (someSilent);
    }
}

//==============================================================================
// A sine through a static source: random block lengths give the same output as fixed
// 512-sample blocks once the first ramp is over, and the output has no jumps.
TEST (Renderer, SineWithRandomBlocksEqualsFixedBlocksAndIsContinuous)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    const StaticRow rows[] = {
        { "outside", 0.7f, 3.1f, 1.0f },
        { "focused", 0.5f, -0.8f, 0.7f },
        { "transition", -2.1f, 0.4f, 0.5f },
    };
    const double frequency = 1000.0;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        SourceTarget target;
        setTarget (target, row.x, row.y, row.gain);
        const auto input = sine (48000 * 2, frequency, 0.8);

        Source fixed (settings);
        const auto expected = renderAll (fixed, target, input, 16, { 512 });

        std::mt19937 rng (21);
        Source varied (settings);
        const auto actual = renderAll (varied, target, input, 16, randomBlockLengths (rng, 1000, 512));

        for (int m = 0; m < 16; ++m)
        {
            SCOPED_TRACE ("output " + std::to_string (m));
            const auto& e = expected[(size_t) m];
            const auto& a = actual[(size_t) m];
            float peak = 0.0f;
            for (size_t t = 1024; t < e.size(); ++t)
                peak = std::max (peak, std::abs (e[t]));

            float maxDiff = 0.0f;
            for (size_t t = 1024; t < e.size(); ++t)
                maxDiff = std::max (maxDiff, std::abs (a[t] - e[t]));
            EXPECT_LE (maxDiff, 1e-6f * std::max (peak, 1.0f));

            // A sine of amplitude A changes by at most 2 A sin(π f / fs) per sample; the
            // fade-in adds at most A / 1024 per sample. 10 % for rounding and the filters'
            // start-up transient.
            const float maxStep = (float) (1.1 * (2.0 * peak * std::sin (pi * frequency / 48000.0) + peak / 1024.0)) + 1e-7f;
            for (size_t t = 1; t < a.size(); ++t)
                ASSERT_LE (std::abs (a[t] - a[t - 1]), maxStep) << "jump at sample " << t;
        }
    }
}
} // namespace
