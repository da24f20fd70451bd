// How the source renderer moves from one parameter record to the next: Hold for a source
// that stands still, the ramp mode a change calls for, the fades in and out, the ring of
// records, and a ramp split over short blocks.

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
// A static source with constant gain is in Hold after its first ramp; its outputs are
// integer-delayed copies of the equalised signal and its low-passed copy, times constant gains.
const StaticRow staticRows[] = {
    { "outside, behind the top side", 0.3f, 4.5f, 0.7f },
    { "outside, beyond a corner", -4.0f, -3.5f, 1.0f },
    { "in the transition zone", 1.9f, 0.2f, 0.5f },
    { "focused, inside", 0.4f, -1.0f, 0.8f },
};

TEST (Renderer, StaticSourceIsHeldWithIntegerDelaysAndConstantGains)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);

    for (const auto& row : staticRows)
    {
        SCOPED_TRACE (row.what);
        Source source (settings);
        SourceTarget target;
        setTarget (target, row.x, row.y, row.gain);

        ParameterRecord record;
        computeParameterRecord (row.x, row.y, row.gain, settings.drivingContext(), record);

        ProgrammeSignal signal (5);
        PreFilter filter (fs48k);
        std::vector<float> eqHistory, lowHistory;
        std::mt19937 rng (9);
        const auto lengths = randomBlockLengths (rng, 400, 512);
        Outputs out (16, 512);
        int pos = 0;
        int holdBlocks = 0;
        float maxDiff = 0.0f, peak = 0.0f;

        for (int n : lengths)
        {
            std::vector<float> input ((size_t) n);
            for (auto& v : input)
            {
                v = signal.next();
                float e, l;
                filter.process (v, e, l);
                eqHistory.push_back (e);
                lowHistory.push_back (l);
            }

            out.clear (n);
            source.renderBlock (target, input.data(), out.get(), 16, n);

            if (pos + n > 1024 + 1) // past the first (fade-in) ramp and rescheduled
            {
                ASSERT_EQ (source.rampMode, Source::Hold) << "block at " << pos;
                ++holdBlocks;
            }

            for (int t = 0; t < n; ++t)
            {
                const int T = pos + t;
                if (T < 1024)
                    continue;

                for (int m = 0; m < 16; ++m)
                {
                    const auto& entry = record.out[(size_t) m];
                    ASSERT_LE (entry.delay + 512, source.lineLength); // the line still holds the sample read
                    // A focused source farther than addDistance from this loudspeaker would need a
                    // negative delay; the record holds 0 instead, the newest sample. Before the
                    // first input sample the line holds silence.
                    ASSERT_GE (entry.delay, 0);
                    const int from = T - entry.delay;
                    const float expected =
                        from < 0 ? 0.0f : eqHistory[(size_t) from] * entry.gainEq + lowHistory[(size_t) from] * entry.gainLow;
                    const float actual = out.data[(size_t) m][(size_t) t];
                    maxDiff = std::max (maxDiff, std::abs (actual - expected));
                    peak = std::max (peak, std::abs (expected));
                }
            }

            pos += n;
        }

        EXPECT_GT (holdBlocks, 300);
        EXPECT_GT (peak, 0.0f);
        // Integer delays and constant gains: the same products, so equal up to rounding.
        EXPECT_LE (maxDiff, 1e-6f * peak) << "peak " << peak;

        // The applied state is the record's.
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_EQ (source.outState[(size_t) m].delay, (float) record.out[(size_t) m].delay);
            EXPECT_EQ (source.outState[(size_t) m].gainEq, record.out[(size_t) m].gainEq);
            EXPECT_EQ (source.outState[(size_t) m].gainLow, record.out[(size_t) m].gainLow);
        }
    }
}

//==============================================================================
// The ramp mode chosen for a record, against the previous record.
struct ModeRow
{
    const char* what;
    float dx, dy, gainFactor;
    Source::RampMode expected;
};

const ModeRow modeRows[] = {
    { "gain +0.5 %", 0.0f, 0.0f, 1.005f, Source::Hold },
    { "gain -0.5 %", 0.0f, 0.0f, 0.995f, Source::Hold },
    { "gain +2 %", 0.0f, 0.0f, 1.02f, Source::GainRamp },
    { "gain -2 %", 0.0f, 0.0f, 0.98f, Source::GainRamp },
    { "move 0.5 mm", 0.0005f, 0.0f, 1.0f, Source::Hold },
    { "move 0.5 mm diagonally", 0.00035f, -0.00035f, 1.0f, Source::Hold },
    { "move 0.5 mm and gain +2 %", 0.0f, 0.0005f, 1.02f, Source::GainRamp },
    { "move 0.5 mm and gain +0.5 %", 0.0f, 0.0005f, 1.005f, Source::Hold },
    { "move 2 mm", 0.002f, 0.0f, 1.0f, Source::FullRamp },
    { "move 2 mm diagonally", -0.0015f, 0.0015f, 1.0f, Source::FullRamp },
    { "move 2 mm and gain +0.5 %", 0.0f, 0.002f, 1.005f, Source::FullRamp },
};

TEST (Renderer, RampModeFollowsChangeOfPositionAndGain)
{
    const auto layout = square16();
    // One record against the next: without the glide of steady motion, which would put a
    // record half way between the two targets.
    auto settings = makeSettings (layout, fs48k, 512);
    settings.steadyMotion = false;
    const float x0 = 1.0f, y0 = 4.0f, g0 = 0.5f;

    for (const auto& row : modeRows)
    {
        SCOPED_TRACE (row.what);
        Source source (settings);
        SourceTarget target;
        setTarget (target, x0, y0, g0);
        const auto input = sine (512, 440.0, 0.5);
        Outputs out (16, 512);

        // Settle: the fade-in, then Hold.
        for (int b = 0; b < 10; ++b)
            source.renderBlock (target, input.data(), out.get(), 16, 512);
        ASSERT_EQ (source.rampMode, Source::Hold);

        const float x1 = x0 + row.dx, y1 = y0 + row.dy, g1 = g0 * row.gainFactor;
        setTarget (target, x1, y1, g1);

        // Render until the first record of the new target is being ramped towards.
        bool reached = false;
        for (int b = 0; b < 20 && ! reached; ++b)
        {
            source.renderBlock (target, input.data(), out.get(), 16, 512);
            const auto* cur = source.curRecord;
            reached = cur != nullptr && cur->x == x1 && cur->y == y1 && cur->gain == g1 * 0.2f;
        }
        ASSERT_TRUE (reached);
        ASSERT_TRUE (source.hasPrevRecord);
        EXPECT_EQ (source.prevRecord.x, x0);
        EXPECT_EQ (source.prevRecord.y, y0);
        EXPECT_EQ (source.prevRecord.gain, g0 * 0.2f);
        EXPECT_EQ (source.rampMode, row.expected);

        // The next record of the same target is held.
        for (int b = 0; b < 2; ++b)
            source.renderBlock (target, input.data(), out.get(), 16, 512);
        EXPECT_EQ (source.rampMode, Source::Hold);
    }
}

//==============================================================================
// After set-up the first 1024 samples fade in, linearly from 0, at the record's delays.
TEST (Renderer, FirstRecordFadesInOver1024Samples)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    const float x = -0.6f, y = 3.2f, g = 0.9f;

    for (int blockSize : { 512, 256, 100, 1 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        Source source (settings);
        SourceTarget target;
        setTarget (target, x, y, g);
        ParameterRecord record;
        computeParameterRecord (x, y, g, settings.drivingContext(), record);

        const auto input = sine (3000, 700.0, 0.5);
        const auto history = filterWhole (input);
        const auto& eqHistory = history.eq;
        const auto& lowHistory = history.low;

        const auto out = renderAll (source, target, input, 16, { blockSize });

        float peak = 0.0f, maxDiff = 0.0f;
        for (int m = 0; m < 16; ++m)
        {
            const auto& entry = record.out[(size_t) m];
            for (int T = 0; T < 2048; ++T)
            {
                const float ramp = std::min (1.0f, (float) T / 1024.0f);
                const int from = T - entry.delay;
                const float expected =
                    from < 0 ? 0.0f : (eqHistory[(size_t) from] * entry.gainEq + lowHistory[(size_t) from] * entry.gainLow) * ramp;
                maxDiff = std::max (maxDiff, std::abs (out[(size_t) m][(size_t) T] - expected));
                peak = std::max (peak, std::abs (expected));
            }
        }

        EXPECT_GT (peak, 0.0f);
        // The fade's gains are the state moved by c / rampLeft of what is left, chunk after
        // chunk, in float: with blocks of one sample that is 1024 roundings, a few 1e-6.
        EXPECT_LE (maxDiff, 1e-5f * peak);
        EXPECT_EQ (source.rampMode, Source::Hold);
    }
}

// With the ring empty the source fades out over 2048 samples, then stays silent until a
// record arrives. Blocks of 4096 samples (a prepared size the host may choose) produce one
// record per block but consume one per 1024 samples, so the ring runs empty in the natural
// course of rendering: fade in 0 .. 1023, fade out 1024 .. 3071, silent 3072 .. 4095 and
// (the silent period lasting 2048) 4096 .. 5119, fade in of the next record from 5120.
TEST (Renderer, EmptyRingFadesOutOver2048SamplesThenStaysSilent)
{
    auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 4096);
    const float x = 2.5f, y = -3.0f, g = 1.0f;

    Source source (settings);
    ASSERT_EQ (source.lineLength, 8192); // 1819 + 4096 samples
    SourceTarget target;
    setTarget (target, x, y, g);
    ParameterRecord record;
    computeParameterRecord (x, y, g, settings.drivingContext(), record);

    const auto input = sine (4096 * 2, 300.0, 0.5);
    const auto history = filterWhole (input);
    const auto& eqHistory = history.eq;
    const auto& lowHistory = history.low;

    Outputs out (16, 4096);
    std::vector<std::vector<float>> result (16);

    source.renderBlock (target, input.data(), out.get(), 16, 4096);
    for (int m = 0; m < 16; ++m)
        result[(size_t) m].assign (out.data[(size_t) m].begin(), out.data[(size_t) m].end());

    // After the first block: one record consumed, none waiting, in the silent period.
    EXPECT_EQ (source.written, 1u);
    EXPECT_EQ (source.read, 1);
    EXPECT_EQ (source.rampMode, Source::Silent);
    EXPECT_EQ (source.rampLeft, 1024);
    EXPECT_FALSE (source.hasPrevRecord);
    for (int m = 0; m < 16; ++m)
    {
        EXPECT_EQ (source.outState[(size_t) m].gainEq, 0.0f);
        EXPECT_EQ (source.outState[(size_t) m].gainLow, 0.0f);
        // the delay stays where the record put it
        EXPECT_EQ (source.outState[(size_t) m].delay, (float) record.out[(size_t) m].delay);
    }

    out.clear (4096);
    source.renderBlock (target, input.data() + 4096, out.get(), 16, 4096);
    for (int m = 0; m < 16; ++m)
        result[(size_t) m].insert (result[(size_t) m].end(), out.data[(size_t) m].begin(), out.data[(size_t) m].end());

    // The gain envelope: up over 1024, down over 2048, 2048 of silence, up again.
    auto envelope = [] (int T) {
        if (T < 1024)
            return (float) T / 1024.0f;
        if (T < 3072)
            return 1.0f - (float) (T - 1024) / 2048.0f;
        if (T < 5120)
            return 0.0f;
        if (T < 6144)
            return (float) (T - 5120) / 1024.0f;
        return 1.0f - (float) (T - 6144) / 2048.0f;
    };

    float peak = 0.0f, maxDiff = 0.0f;
    for (int m = 0; m < 16; ++m)
    {
        const auto& entry = record.out[(size_t) m];
        for (int T = 0; T < 8192; ++T)
        {
            const int from = T - entry.delay;
            const float expected =
                from < 0 ? 0.0f : (eqHistory[(size_t) from] * entry.gainEq + lowHistory[(size_t) from] * entry.gainLow) * envelope (T);
            const float actual = result[(size_t) m][(size_t) T];
            maxDiff = std::max (maxDiff, std::abs (actual - expected));
            peak = std::max (peak, std::abs (expected));
            if (T >= 3072 && T < 5120)
            {
                ASSERT_EQ (actual, 0.0f) << "output " << m << " sample " << T;
            }
        }
    }

    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (maxDiff, 1e-6f * peak);
}

// With blocks of at most 1024 samples the ring stays full: the record being ramped towards
// and three waiting.
TEST (Renderer, RingStaysFullWithShortBlocks)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    Source source (settings);
    SourceTarget target;
    setTarget (target, 0.0f, 5.0f, 1.0f);
    const auto input = sine (512, 440.0, 0.5);
    Outputs out (16, 512);
    std::mt19937 rng (3);

    int pos = 0;
    for (int n : randomBlockLengths (rng, 300, 512))
    {
        const int readBefore = source.read;
        source.renderBlock (target, input.data(), out.get(), 16, n);
        pos += n;
        // Full after the parameter stage; one less when a ramp ended (and handed its slot
        // back) later in the same block. Never less.
        if (pos > 4 * 512)
        {
            ASSERT_EQ (source.written - source.read, Source::ringSize - (source.read - readBefore)) << "at " << pos;
        }
        ASSERT_LE (source.read - readBefore, 1);
        ASSERT_NE (source.rampMode, Source::Silent) << "at " << pos;
        ASSERT_TRUE (source.hasPrevRecord || source.curRecord != nullptr) << "at " << pos;
    }
}

//==============================================================================
// A ramp of 1024 samples split over blocks of 64: sixteen chunks, each moving the state
// by its share of what is left, together one straight line that ends exactly on the record.
TEST (Renderer, RampSplitOverBlocksOf64IsOneStraightLineEndingOnTheRecord)
{
    const auto layout = square16();
    // One ramp from record A to record B, without steady motion's record half way between.
    auto settings = makeSettings (layout, fs48k, 64);
    settings.steadyMotion = false;
    const float xA = 0.5f, yA = 4.0f, xB = 0.8f, yB = 3.7f, g = 0.8f;

    ParameterRecord recA, recB;
    computeParameterRecord (xA, yA, g, settings.drivingContext(), recA);
    computeParameterRecord (xB, yB, g, settings.drivingContext(), recB);

    Source source (settings);
    SourceTarget target;
    setTarget (target, xA, yA, g);

    // A low sine, so that the float precision of a delay near 1000 samples does not matter.
    const auto input = sine (48000, 150.0, 0.5);
    const auto history = filterWhole<double> (input);
    const auto& eqHistory = history.eq;
    const auto& lowHistory = history.low;

    Outputs out (16, 64);
    int pos = 0;
    auto block = [&] {
        out.clear (64);
        source.renderBlock (target, input.data() + pos, out.get(), 16, 64);
        pos += 64;
    };

    for (int b = 0; b < 64; ++b)
        block();
    ASSERT_EQ (source.rampMode, Source::Hold);

    setTarget (target, xB, yB, g);
    for (int b = 0; b < 200 && ! (source.curRecord != nullptr && source.curRecord->x == xB); ++b)
        block();
    ASSERT_NE (source.curRecord, nullptr);
    ASSERT_EQ (source.curRecord->x, xB);
    ASSERT_EQ (source.rampMode, Source::FullRamp);
    ASSERT_EQ (source.rampLeft, 1024 - 64);
    const int rampStart = pos - 64;
    ASSERT_EQ (rampStart % 1024, 0);

    // The first chunk has been rendered; check this block and the fifteen that follow.
    float peak = 0.0f, maxDiff = 0.0f;
    for (int chunk = 1; chunk <= 16; ++chunk)
    {
        if (chunk > 1)
            block();

        const float share = (float) chunk * 64.0f / 1024.0f;
        for (int m = 0; m < 16; ++m)
        {
            const auto& a = recA.out[(size_t) m];
            const auto& b = recB.out[(size_t) m];
            const auto& state = source.outState[(size_t) m];
            // The state after `chunk` chunks, on the straight line from A to B.
            EXPECT_NEAR (state.delay, (float) a.delay + ((float) b.delay - (float) a.delay) * share, 1e-3f)
                << "chunk " << chunk << " output " << m;
            EXPECT_NEAR (state.gainEq, a.gainEq + (b.gainEq - a.gainEq) * share, 1e-6f) << "chunk " << chunk << " output " << m;
            EXPECT_NEAR (state.gainLow, a.gainLow + (b.gainLow - a.gainLow) * share, 1e-6f) << "chunk " << chunk << " output " << m;

            // Every sample of the chunk on the same straight line (delay and gains).
            for (int t = 0; t < 64; ++t)
            {
                const int T = pos - 64 + t;
                const double s = (double) (T - rampStart) / 1024.0;
                const double D = a.delay + (b.delay - a.delay) * s;
                const double gEq = a.gainEq + (b.gainEq - a.gainEq) * s;
                const double gLow = a.gainLow + (b.gainLow - a.gainLow) * s;
                const double whole = std::floor (D), phi = D - whole;
                const auto i = (size_t) (T - (int) whole);
                const double e = eqHistory[i - 1] * phi + eqHistory[i] * (1.0 - phi);
                const double l = lowHistory[i - 1] * phi + lowHistory[i] * (1.0 - phi);
                const double expected = e * gEq + l * gLow;
                maxDiff = std::max (maxDiff, (float) std::abs (out.data[(size_t) m][(size_t) t] - expected));
                peak = std::max (peak, (float) std::abs (expected));
            }
        }

        if (chunk < 16)
        {
            EXPECT_EQ (source.rampLeft, 1024 - 64 * chunk);
        }
    }

    // The ramp has ended exactly on the record (the last chunk used the fraction 1).
    EXPECT_EQ (source.rampLeft, 0);
    EXPECT_EQ (source.curRecord, nullptr);
    EXPECT_EQ (source.prevRecord.x, xB);
    EXPECT_EQ (source.prevRecord.y, yB);
    for (int m = 0; m < 16; ++m)
    {
        EXPECT_EQ (source.outState[(size_t) m].delay, (float) recB.out[(size_t) m].delay) << "output " << m;
        EXPECT_EQ (source.outState[(size_t) m].gainEq, recB.out[(size_t) m].gainEq) << "output " << m;
        EXPECT_EQ (source.outState[(size_t) m].gainLow, recB.out[(size_t) m].gainLow) << "output " << m;
    }

    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (maxDiff, 1e-5f * peak);

    // The next record is the same target: held.
    block();
    EXPECT_EQ (source.rampMode, Source::Hold);
}
} // namespace
