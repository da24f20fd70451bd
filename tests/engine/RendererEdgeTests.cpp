// The source renderer at its edges: line lengths for every sample rate and block size, sources
// exactly on loudspeakers and at the origin, outputs the host does not have or the renderer
// does not own, delays up to the longest path, input samples that are no signal, record
// counters across their wrap, and a renderer started again.

#include "engine/DrivingFunction.h"
#include "engine/InputGuard.h"
#include "engine/Source.h"
#include "engine/WFSlayout.h"
#include "tests/support/ReferenceRenderer.h"
#include "tests/support/RendererHarness.h"
#include "tests/support/SquareLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace sorvane::test;

//==============================================================================
// Line lengths.
struct LineRow
{
    float fs;
    int blockSize;
    float maxDistance, addDistance;
    int expectedU, expectedL;
};

const LineRow lineRows[] = {
    { 48000.0f, 512, 17.0f, 3.0f, 2798, 4096 },  { 48000.0f, 512, 10.0f, 3.0f, 1819, 4096 }, // square-16: 1819 + 512 does not fit 2048
    { 48000.0f, 4096, 17.0f, 3.0f, 2798, 8192 }, { 48000.0f, 8192, 17.0f, 3.0f, 2798, 16384 }, { 44100.0f, 256, 10.0f, 3.0f, 1671, 2048 },
    { 96000.0f, 64, 10.0f, 3.0f, 3638, 4096 },   { 48000.0f, 512, 0.0f, 0.0f, 0, 512 },
};

TEST (Renderer, LineLengthIsAPowerOfTwoHoldingTheLongestPathAndABlock)
{
    for (const auto& row : lineRows)
    {
        SCOPED_TRACE ("fs " + std::to_string (row.fs) + " block " + std::to_string (row.blockSize) + " distance " +
                      std::to_string (row.maxDistance + row.addDistance));
        auto layout = square16();
        layout.maxDistance = row.maxDistance;
        layout.addDistance = row.addDistance;
        const auto settings = makeSettings (layout, row.fs, row.blockSize);

        EXPECT_EQ ((int) ((row.maxDistance + row.addDistance) * row.fs / 343.0f), row.expectedU);
        EXPECT_EQ (Source::lineLengthFor (settings), row.expectedL);

        Source source (settings);
        EXPECT_EQ (source.lineLength, row.expectedL);
        EXPECT_EQ (source.eqLine.size(), (size_t) row.expectedL + 1);
        EXPECT_EQ (source.lowLine.size(), (size_t) row.expectedL + 1);
        EXPECT_EQ (ReferenceSource (settings).lineLength, row.expectedL);

        // The rest of the set-up.
        EXPECT_EQ (source.written, 0u);
        EXPECT_EQ (source.read, 0u);
        EXPECT_EQ (source.writePos, 0);
        EXPECT_EQ (source.rampLeft, 0);
        EXPECT_EQ (source.rampMode, Source::Silent);
        EXPECT_FALSE (source.hasPrevRecord);
        EXPECT_EQ (source.curRecord, nullptr);
        EXPECT_FLOAT_EQ (source.coefA, 10681.1f / row.fs);
        EXPECT_FLOAT_EQ (source.coefB, 10681.1f / row.fs * 0.25f);
        EXPECT_FLOAT_EQ (source.coefC, 10681.1f / row.fs * 0.0625f);
        EXPECT_FLOAT_EQ (source.coefLow, 314.15f / row.fs);
    }
}

//==============================================================================
// No NaN or infinity for sources passing exactly through loudspeakers, segment vertices
// and the origin.
TEST (Renderer, LinesForPathsOfNoSizeOrBeyondTheLimitStayBounded)
{
    // The reader refuses such layouts; a renderer given one anyway must still size its lines
    // sanely (a negative path once overflowed the sample count). At 48 kHz, blocks of 512.
    struct Row
    {
        float maxDistance, addDistance;
        int expectedL;
    };
    for (const auto row :
         { Row { -2147483647.2f, 3.0f, 512 }, Row { -5.0f, 3.0f, 512 }, Row { 1e9f, 0.0f, 131072 }, Row { 480.0f, 20.0f, 131072 } })
    {
        SCOPED_TRACE (std::to_string (row.maxDistance) + " + " + std::to_string (row.addDistance));
        auto layout = square16();
        layout.maxDistance = row.maxDistance;
        layout.addDistance = row.addDistance;
        EXPECT_EQ (Source::lineLengthFor (makeSettings (layout, 48000.0f, 512)), row.expectedL);
    }
}

TEST (Renderer, SourcesThroughLoudspeakersAndTheOriginStayFinite)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    // The stops: every loudspeaker, then the origin, each visited exactly, with straight
    // paths between them sampled every block.
    std::vector<std::pair<float, float>> stops;
    for (const auto& c : layout.channels)
    {
        stops.push_back ({ c.x, c.y });
        stops.push_back ({ 0.0f, 0.0f });
    }
    stops.push_back ({ 6.0f, 0.0f });
    stops.push_back ({ -6.0f, 0.0f }); // straight through the origin along an axis
    stops.push_back ({ 0.0f, 6.0f });
    stops.push_back ({ 0.0f, -6.0f });

    constexpr int numSources = 3;
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<std::unique_ptr<ReferenceSource>> references;
    std::vector<SourceTarget> targets (numSources);
    for (int i = 0; i < numSources; ++i)
    {
        sources.push_back (std::make_unique<Source> (settings));
        references.push_back (std::make_unique<ReferenceSource> (settings));
    }

    std::mt19937 rng (31);
    std::uniform_int_distribution<int> length (1, 512);
    ProgrammeSignal signal (41);
    Outputs out (16, 512), refOut (16, 512);
    std::vector<float> input (512);

    for (size_t s = 0; s + 1 < stops.size(); ++s)
    {
        const auto [x0, y0] = stops[s];
        const auto [x1, y1] = stops[s + 1];
        constexpr int steps = 24;

        // Each source follows the path at its own pace; source 2 stands still at the stops.
        for (int step = 0; step <= steps; ++step)
        {
            const int n = step == steps ? 512 : length (rng);
            for (int i = 0; i < numSources; ++i)
            {
                float u = (float) step / (float) steps;
                if (i == 1)
                    u = std::min (1.0f, u * 2.0f);
                if (i == 2)
                    u = u < 0.5f ? 0.0f : 1.0f;
                setTarget (targets[(size_t) i], step == steps || u == 1.0f ? x1 : x0 + (x1 - x0) * u,
                           step == steps || u == 1.0f ? y1 : y0 + (y1 - y0) * u, 1.0f);
            }
            for (int t = 0; t < n; ++t)
                input[(size_t) t] = signal.next();

            out.clear (n);
            refOut.clear (n);
            for (int i = 0; i < numSources; ++i)
            {
                sources[(size_t) i]->renderBlock (targets[(size_t) i], input.data(), out.get(), 16, n);
                references[(size_t) i]->renderBlock (targets[(size_t) i], input.data(), refOut.get(), 16, n);
            }

            for (int m = 0; m < 16; ++m)
                for (int t = 0; t < n; ++t)
                    ASSERT_TRUE (std::isfinite (out.data[(size_t) m][(size_t) t]))
                        << "output " << m << " on the way from (" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ")";

            for (const auto& source : sources)
                for (int m = 0; m < 16; ++m)
                {
                    const auto& st = source->outState[(size_t) m];
                    ASSERT_TRUE (std::isfinite (st.delay) && std::isfinite (st.gainEq) && std::isfinite (st.gainLow));
                }
        }
    }
}

//==============================================================================
// The outputs rendered: 0 .. min(_noutp, numOutputs) - 1; an output whose _cindex entry is -1
// stays silent; outputs beyond are never written.
TEST (Renderer, RendersOnlyTheMappedOutputsThereAre)
{
    auto layout = square16();
    layout.channels[5].renderer = 0; // an entry the file left empty: _cindex[5] = -1
    auto settings = makeSettings (layout, fs48k, 512);
    ASSERT_EQ (settings._cindex[5], -1);

    constexpr float untouched = 12345.0f;
    const auto input = sine (512, 440.0, 0.5);
    SourceTarget target;
    setTarget (target, 4.0f, -3.0f, 1.0f); // beyond the lower right corner: loudspeakers 4 .. 10 face it

    struct Case
    {
        int noutp, numOutputs, channels;
    };
    for (const auto c : { Case { 16, 8, 20 }, Case { 12, 16, 20 }, Case { 16, 16, 20 } })
    {
        SCOPED_TRACE ("_noutp " + std::to_string (c.noutp) + ", numOutputs " + std::to_string (c.numOutputs));
        settings._noutp = c.noutp;
        Source source (settings);
        Outputs out (c.channels, 512);
        for (auto& ch : out.data)
            std::fill (ch.begin(), ch.end(), untouched);

        for (int b = 0; b < 8; ++b)
        {
            for (int m = 0; m < std::min (c.noutp, c.numOutputs); ++m)
                std::fill (out.data[(size_t) m].begin(), out.data[(size_t) m].end(), 0.0f);
            source.renderBlock (target, input.data(), out.get(), c.numOutputs, 512);
        }

        const int rendered = std::min (c.noutp, c.numOutputs);
        for (int m = 0; m < c.channels; ++m)
        {
            const auto& ch = out.data[(size_t) m];
            if (m >= rendered)
            {
                EXPECT_TRUE (std::all_of (ch.begin(), ch.end(), [] (float v) { return v == untouched; })) << "output " << m;
            }
            else if (m == 5)
            {
                EXPECT_TRUE (std::all_of (ch.begin(), ch.end(), [] (float v) { return v == 0.0f; })) << "output " << m;
            }
            else if (m >= 4 && m <= 10)
            {
                EXPECT_GT (*std::max_element (ch.begin(), ch.end()), 0.0f) << "output " << m;
            }
        }
    }
}

//==============================================================================
// The signal stage writes the whole block before the mixing stage reads it, so the output at
// block sample k with delay d finds the delayed input only while d <= L - n + k. Lines of just
// the longest path U would let a delay between L - n and U read a sample written later in the
// same block (on the 16-loudspeaker square at 48 kHz with 512-sample blocks, U = 1819 and a
// 2048-sample line would play an impulse 367 samples before it arrives). The lines therefore
// hold U plus a whole block. A source at (-7, 5), 2 m beyond the area's edge and reachable
// with circular motion, gives loudspeakers 2, 3 and 12 delays between 1536 and U.
TEST (Renderer, DelaysUpToTheLongestPathReadTheDelayedInput)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    const int U = (int) ((layout.maxDistance + layout.addDistance) * fs48k / 343.0f);
    const float x = -7.0f, y = 5.0f;
    ParameterRecord record;
    computeParameterRecord (x, y, 1.0f, settings.drivingContext(), record);
    ASSERT_GT (record.out[3].delay, 2048 - 512);
    ASSERT_LE (record.out[3].delay, U);
    ASSERT_NE (record.out[3].gainEq, 0.0f);

    int checked = 0;
    for (int m = 0; m < 16; ++m)
    {
        const auto& entry = record.out[(size_t) m];
        if (entry.gainEq == 0.0f || entry.delay < 0 || entry.delay > U)
            continue;
        ++checked;

        // The impulse arrives on the first sample of a block, where the read reaches back furthest.
        Source source (settings);
        SourceTarget target;
        setTarget (target, x, y, 1.0f);
        const int arrival = 9 * 512;
        const int impulseAt = arrival - entry.delay;
        std::vector<float> input (8192, 0.0f);
        input[(size_t) impulseAt] = 1.0f;
        const auto out = renderAll (source, target, input, 16, { 512 });

        const auto& o = out[(size_t) m];
        const auto loudest = std::max_element (o.begin(), o.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ ((int) (loudest - o.begin()), arrival) << "loudspeaker " << m << ", delay " << entry.delay << " (U " << U << ", L "
                                                         << source.lineLength << "), impulse in at " << impulseAt;
    }
    EXPECT_GE (checked, 4);
}
} // namespace

//==============================================================================
// A focused source farther than addDistance from a loudspeaker that makes it would need a
// negative delay: a sample the line has not received yet. The loudspeaker plays it at once
// (delay 0) rather than reading the line modulo its length, which put a copy of the signal
// most of a line length late.
TEST (Renderer, DelaysStayWithinWhatTheLinesHold)
{
    auto layout = square16();
    layout.addDistance = 0.5f; // the far loudspeakers are 2 to 3 m from a focus near the centre
    const auto settings = makeSettings (layout, fs48k, 512);
    const auto context = settings.drivingContext();

    Source source (settings);
    SourceTarget target;
    setTarget (target, 0.4f, -1.0f, 1.0f);

    // Unlimited, the driving function asks for negative delays here; the renderer's context
    // keeps every delay between the newest sample and the longest the lines hold.
    auto unlimited = context;
    unlimited.shortestDelay = std::numeric_limits<std::int32_t>::min();
    unlimited.longestDelay = std::numeric_limits<std::int32_t>::max();
    ParameterRecord wanted, rendered;
    computeParameterRecord (0.4f, -1.0f, 1.0f, unlimited, wanted);
    computeParameterRecord (0.4f, -1.0f, 1.0f, context, rendered);
    int negative = 0;
    for (int m = 0; m < 16; ++m)
    {
        const auto w = wanted.out[(size_t) m].delay, r = rendered.out[(size_t) m].delay;
        negative += w < 0 && (wanted.out[(size_t) m].gainEq != 0.0f || wanted.out[(size_t) m].gainLow != 0.0f) ? 1 : 0;
        EXPECT_EQ (r, std::clamp (w, 0, context.longestDelay)) << m;
        EXPECT_LE (r + 512, source.lineLength) << m;
    }
    ASSERT_GT (negative, 0) << "the geometry must call for negative delays";

    // An impulse after the fade-in comes out within the delays the record asks for, and
    // nothing of it comes back a line length later.
    constexpr int impulseAt = 3000;
    const int total = impulseAt + 3 * source.lineLength;
    Outputs out (16, 512);
    std::vector<std::vector<float>> played (16);
    for (int pos = 0; pos < total; pos += 512)
    {
        std::vector<float> input (512, 0.0f);
        if (impulseAt >= pos && impulseAt < pos + 512)
            input[(size_t) (impulseAt - pos)] = 1.0f;
        out.clear (512);
        source.renderBlock (target, input.data(), out.get(), 16, 512);
        for (int m = 0; m < 16; ++m)
            played[(size_t) m].insert (played[(size_t) m].end(), out.data[(size_t) m].begin(), out.data[(size_t) m].begin() + 512);
    }

    for (int m = 0; m < 16; ++m)
    {
        const auto& p = played[(size_t) m];
        float peak = 0.0f, late = 0.0f;
        for (size_t t = impulseAt; t < p.size(); ++t)
        {
            const auto a = std::abs (p[t]);
            peak = std::max (peak, a);
            // The pre-filter's tail has died away (below 1 %) by 800 samples after the impulse.
            if ((int) t > impulseAt + rendered.out[(size_t) m].delay + 800)
                late = std::max (late, a);
        }
        if (peak == 0.0f)
            continue;
        EXPECT_LT (late, 0.01f * peak) << "loudspeaker " << m << " plays a late copy";
    }
}

//==============================================================================
// What the renderer takes of its input, how long it runs, and how it starts again.

namespace
{
// White noise from -0.5 to 0.5, the same for the same seed.
std::vector<float> noiseOf (size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> signal (length);
    for (auto& v : signal)
        v = noise (rng);
    return signal;
}
} // namespace

TEST (Renderer, AnInputSampleThatIsNoSignalIsTakenAsSilenceAndEveryOtherPassesUnchanged)
{
    namespace dsp = sorvane::dsp;
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto largest = std::numeric_limits<float>::max();
    const std::pair<float, float> rows[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { -std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { inf, 0.0f },
        { -inf, 0.0f },
        { largest, 0.0f },
        { -largest, 0.0f },
        { 1.0e30f, 0.0f },
        { std::nextafter (dsp::largestInputSample, inf), 0.0f },
        { dsp::largestInputSample, dsp::largestInputSample },
        { -dsp::largestInputSample, -dsp::largestInputSample },
        { 0.5f, 0.5f },
        { -1.0f, -1.0f },
        { 0.0f, 0.0f },
        { std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min() },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ (dsp::audibleSample (in), out) << in;

    // Through the renderer: one such sample costs nothing but itself. The outputs are those of
    // the same input with that sample silent, bit for bit, finite throughout.
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    SourceTarget target;
    setTarget (target, 0.5f, 7.0f, 1.0f);
    auto clean = noiseOf (48000, 3);
    clean[9000] = 0.0f;

    Source reference (settings);
    const auto expected = renderAll (reference, target, clean, 16, { 512 });

    for (const auto& [bad, ignored] : rows)
    {
        if (dsp::audibleSample (bad) != 0.0f)
            continue;
        SCOPED_TRACE (bad);
        auto input = clean;
        input[9000] = bad;
        Source source (settings);
        const auto got = renderAll (source, target, input, 16, { 512 });
        EXPECT_EQ (got, expected);
        EXPECT_TRUE (std::isfinite (source.stateA + source.stateB + source.stateC + source.stateLow));
    }
}

TEST (Renderer, RecordCountersWrapRoundWithoutASound)
{
    // The counters count records, one per 1024 samples: at 192 kHz they wrap after about 265
    // days. A renderer started just below the wrap plays exactly as one started at nothing.
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    SourceTarget target;
    setTarget (target, -2.0f, 6.0f, 1.0f);
    const auto input = noiseOf (20 * 1024, 7);

    Source fresh (settings);
    const auto expected = renderAll (fresh, target, input, 16, { 512, 333, 1024 });

    for (const std::uint32_t start : { 0xFFFFFFFFu - 2u, 0xFFFFFFFFu, 0x7FFFFFFFu - 1u })
    {
        SCOPED_TRACE (start);
        Source old (settings);
        old.written = old.read = start;
        const auto got = renderAll (old, target, input, 16, { 512, 333, 1024 });
        EXPECT_EQ (got, expected);
        EXPECT_NE (old.written, start) << "the counters must have moved across the wrap";
    }
}

TEST (Renderer, AResetRendererPlaysAsANewOne)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    SourceTarget target;
    setTarget (target, 1.0f, 6.0f, 1.0f);
    const auto before = noiseOf (7000, 9), after = noiseOf (9000, 10);

    Source fresh (settings);
    const auto expected = renderAll (fresh, target, after, 16, { 512 });

    Source used (settings);
    setTarget (target, -3.0f, 5.0f, 0.5f); // somewhere else while it played before
    renderAll (used, target, before, 16, { 300 });
    setTarget (target, 1.0f, 6.0f, 1.0f);
    used.reset();
    EXPECT_EQ (renderAll (used, target, after, 16, { 512 }), expected);
}

TEST (Renderer, ARecordOfUnchangedInputsIsACopyOfTheOneBefore)
{
    // Each step renders 1024 samples (one record) after setting the target; whether the driving
    // function ran for it, and in every case the queued record equals what it computes.
    struct Step
    {
        const char* what;
        float x, y, gain;
        bool computed;
    };

    const Step steps[] = {
        { "first record", 1.0f, 6.0f, 1.0f, true },    { "standing", 1.0f, 6.0f, 1.0f, false },
        { "still standing", 1.0f, 6.0f, 1.0f, false }, { "gain changed", 1.0f, 6.0f, 0.5f, true },
        { "moved by 1 mm", 1.001f, 6.0f, 0.5f, true }, { "standing there", 1.001f, 6.0f, 0.5f, false },
        { "focused", 0.5f, 0.5f, 0.5f, true },         { "standing focused", 0.5f, 0.5f, 0.5f, false },
    };

    const auto layout = square16();
    auto settings = makeSettings (layout, fs48k, 512);
    settings.steadyMotion = false; // each record at the target as set
    Source source (settings);
    SourceTarget target;
    Outputs out (16, 1024);
    const auto input = noiseOf (1024, 3);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        setTarget (target, step.x, step.y, step.gain);
        const auto before = source.recordsComputed;
        out.clear (1024);
        source.renderBlock (target, input.data(), out.get(), 16, 1024);
        EXPECT_EQ (source.recordsComputed - before, step.computed ? 1u : 0u);

        ParameterRecord expected;
        computeParameterRecord (step.x, step.y, step.gain, settings.drivingContext(), expected);
        const auto& queued = source.ring[(size_t) ((source.written - 1) & Source::ringMask)];
        EXPECT_EQ (queued.x, expected.x);
        EXPECT_EQ (queued.gain, expected.gain);
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_EQ (queued.out[(size_t) m].delay, expected.out[(size_t) m].delay) << "output " << m;
            EXPECT_EQ (queued.out[(size_t) m].gainEq, expected.out[(size_t) m].gainEq) << "output " << m;
            EXPECT_EQ (queued.out[(size_t) m].gainLow, expected.out[(size_t) m].gainLow) << "output " << m;
        }
    }

    // A reset renderer computes its first record afresh, even at the same place.
    source.reset();
    const auto before = source.recordsComputed;
    out.clear (1024);
    source.renderBlock (target, input.data(), out.get(), 16, 1024);
    EXPECT_EQ (source.recordsComputed - before, 1u);
}
