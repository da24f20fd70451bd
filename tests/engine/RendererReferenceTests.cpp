// The source renderer against the reference renderer (tests/support/ReferenceRenderer.h)
// over a long render: four moving sources, random automation, random block lengths.

#include "engine/DrivingFunction.h"
#include "engine/Source.h"
#include "engine/WFSlayout.h"
#include "tests/support/Automation.h"
#include "tests/support/ReferenceRenderer.h"
#include "tests/support/RendererHarness.h"
#include "tests/support/SquareLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace sorvane::test;

//==============================================================================
// The long render: production against the reference.
TEST (Renderer, MatchesReferenceUnderRandomAutomationAndBlockLengths)
{
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    ASSERT_EQ (settings._noutp, 16);

    constexpr int numSources = 4;
    constexpr int numOutputs = 16;
    constexpr int totalSamples = 20 * 48000;
    constexpr int frame = 1024;
    constexpr int numFrames = totalSamples / frame + 1;

    std::vector<std::unique_ptr<Source>> production;
    std::vector<std::unique_ptr<ReferenceSource>> reference;
    std::vector<Automation> automation;
    std::vector<ProgrammeSignal> signal;
    std::vector<SourceTarget> targets (numSources);

    for (int i = 0; i < numSources; ++i)
    {
        production.push_back (std::make_unique<Source> (settings));
        reference.push_back (std::make_unique<ReferenceSource> (settings));
        automation.emplace_back (1000u + (std::uint32_t) i);
        signal.emplace_back (2000u + (std::uint32_t) i);
        ASSERT_EQ (production.back()->lineLength, 4096);
        ASSERT_EQ (reference.back()->lineLength, 4096);
    }

    Outputs prodOut (numOutputs, 512), refOut (numOutputs, 512);
    std::vector<std::vector<float>> inputs (numSources, std::vector<float> (512));

    // Per channel and 1024-sample frame: the reference's peak and the largest difference.
    std::vector<std::vector<float>> framePeak (numOutputs, std::vector<float> (numFrames, 0.0f));
    std::vector<std::vector<float>> frameError (numOutputs, std::vector<float> (numFrames, 0.0f));
    std::vector<std::vector<int>> frameErrorAt (numOutputs, std::vector<int> (numFrames, 0));

    std::mt19937 rng (77);
    std::uniform_int_distribution<int> anyLength (1, 512);
    std::uniform_real_distribution<double> coin (0.0, 1.0);
    int modeSeen[4] = {};
    int blocks = 0;
    int stateMismatches = 0;

    for (int pos = 0; pos < totalSamples; ++blocks)
    {
        // A quarter of the blocks are exactly the prepared size; some stretches use tiny blocks.
        int n = coin (rng) < 0.25 ? 512 : anyLength (rng);
        if ((pos / 48000) % 5 == 3)
            n = std::min (n, 1 + (int) (coin (rng) * 16));
        n = std::min (n, totalSamples - pos);

        for (int i = 0; i < numSources; ++i)
        {
            automation[(size_t) i].advance (n, targets[(size_t) i]);
            for (int t = 0; t < n; ++t)
                inputs[(size_t) i][(size_t) t] = signal[(size_t) i].next();
        }

        prodOut.clear (n);
        refOut.clear (n);

        for (int i = 0; i < numSources; ++i)
        {
            production[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), prodOut.get(), numOutputs, n);
            reference[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), refOut.get(), numOutputs, n);
        }

        // The scheduling state must agree exactly, the applied values closely.
        for (int i = 0; i < numSources && stateMismatches < 5; ++i)
        {
            const auto& p = *production[(size_t) i];
            const auto& r = *reference[(size_t) i];
            ++modeSeen[p.rampMode];
            std::ostringstream where;
            where << "source " << i << " block " << blocks << " (samples " << pos << " .. " << pos + n - 1 << ")";

            const bool same = p.rampMode == r.rampMode && p.rampLeft == r.rampLeft && p.read == r.read && p.written == r.written &&
                p.writePos == r.writePos && p.hasPrevRecord == r.hasPrevRecord && (p.curRecord == nullptr) == (r.curRecord == nullptr);
            EXPECT_TRUE (same) << where.str() << ": mode " << p.rampMode << "/" << r.rampMode << " rampLeft " << p.rampLeft << "/"
                               << r.rampLeft << " read " << p.read << "/" << r.read << " written " << p.written << "/" << r.written
                               << " writePos " << p.writePos << "/" << r.writePos;
            stateMismatches += same ? 0 : 1;

            for (int m = 0; m < numOutputs; ++m)
            {
                const auto& ps = p.outState[(size_t) m];
                const auto& rs = r.outState[(size_t) m];
                const bool close = std::abs (ps.delay - rs.delay) <= 1e-3f &&
                    std::abs (ps.gainEq - rs.gainEq) <= 1e-6f * std::max (1.0f, std::abs (rs.gainEq)) &&
                    std::abs (ps.gainLow - rs.gainLow) <= 1e-6f * std::max (1.0f, std::abs (rs.gainLow));
                if (! close && stateMismatches < 5)
                {
                    ADD_FAILURE() << where.str() << " output " << m << ": outState delay/gainEq/gainLow " << ps.delay << "/" << ps.gainEq
                                  << "/" << ps.gainLow << " reference " << rs.delay << "/" << rs.gainEq << "/" << rs.gainLow;
                    ++stateMismatches;
                }
            }
        }

        for (int m = 0; m < numOutputs; ++m)
        {
            for (int t = 0; t < n; ++t)
            {
                const float pv = prodOut.data[(size_t) m][(size_t) t];
                const float rv = refOut.data[(size_t) m][(size_t) t];
                const int f = (pos + t) / frame;
                ASSERT_TRUE (std::isfinite (pv)) << "output " << m << " sample " << pos + t;
                framePeak[(size_t) m][(size_t) f] = std::max (framePeak[(size_t) m][(size_t) f], std::abs (rv));
                if (std::abs (pv - rv) > frameError[(size_t) m][(size_t) f])
                {
                    frameError[(size_t) m][(size_t) f] = std::abs (pv - rv);
                    frameErrorAt[(size_t) m][(size_t) f] = pos + t;
                }
            }
        }

        pos += n;
    }

    // Criterion. Each output sample must be within 1e-5 of the level that output has around
    // that moment: the peak of the reference output over the sample's 1024-sample frame and
    // its two neighbours, with an absolute floor of 1e-7 where that is (near) silent.
    // - Relative to a level, not to the sample itself: outputs cross zero, where any relative
    //   comparison fails, and what matters is the error against what is being played.
    // - A local level (not the peak of the whole render): a source passing close to a
    //   loudspeaker drives that output's gains up by orders of magnitude for a moment, which
    //   would make a whole-render peak a meaningless yardstick for the rest of the render.
    // - 1e-5 (-100 dB) leaves room for float rounding in a different order of operations
    //   (vectorised kernels, fused multiply-adds) and for the float precision of the delays
    //   in FullRamp (a delay near 1800 samples holds about 1e-4 sample, so an interpolated
    //   read may differ by 1e-4 of the signal's change per sample), while any real difference
    //   of scheduling, delay, gain or interpolation shows up at 1e-3 or more. Measured: the
    //   largest difference is about 3 % of this tolerance with this programme signal, and
    //   about 25 % with white noise as input.
    // - 1e-7 absolute covers frames where the output is silent or faded to almost nothing.
    float worstRatio = 0.0f;
    int failures = 0;

    for (int m = 0; m < numOutputs; ++m)
    {
        for (int f = 0; f < numFrames; ++f)
        {
            float level = framePeak[(size_t) m][(size_t) f];
            if (f > 0)
                level = std::max (level, framePeak[(size_t) m][(size_t) f - 1]);
            if (f + 1 < numFrames)
                level = std::max (level, framePeak[(size_t) m][(size_t) f + 1]);

            const float tolerance = std::max (1e-5f * level, 1e-7f);
            const float error = frameError[(size_t) m][(size_t) f];
            worstRatio = std::max (worstRatio, error / tolerance);

            if (error > tolerance && failures++ < 10)
                ADD_FAILURE() << "output " << m << " sample " << frameErrorAt[(size_t) m][(size_t) f] << ": differs by " << error
                              << ", local level " << level;
        }
    }

    RecordProperty ("worstErrorOverTolerance", std::to_string (worstRatio));
    std::cout << "[          ] worst error / tolerance: " << worstRatio << std::endl;

    // The render covered what it was meant to.
    EXPECT_GT (modeSeen[Source::Hold], 0);
    EXPECT_GT (modeSeen[Source::GainRamp], 0);
    EXPECT_GT (modeSeen[Source::FullRamp], 0);
    for (const auto& a : automation)
    {
        EXPECT_TRUE (a.insideVisited);
        EXPECT_TRUE (a.outsideVisited);
    }
}

//==============================================================================
// Many sources mixed output group by output group, as the processor drives them: each source
// plans its piece, every group of outputs takes every source's contribution, then the sources
// end the piece. The outputs must be exactly those of each source rendering its block on its
// own, and those the reference gives, whatever the groups and however many outputs there are:
// groups that split the outputs unevenly, fewer outputs than a group, more outputs than the
// layout drives, sources in different ramp modes within one group, and pieces longer than half
// the parameter period (mixed in more than one plan).
struct GroupedCase
{
    int numOutputs;
    int groupSize;
};

class RendererGrouped : public ::testing::TestWithParam<GroupedCase>
{};

TEST_P (RendererGrouped, MatchesSourcesRenderedOneByOneAndTheReference)
{
    const auto [numOutputs, groupSize] = GetParam();
    const auto layout = square16();
    const auto settings = makeSettings (layout, fs48k, 512);
    constexpr int numSources = 4;
    constexpr int longestPiece = 4096; // the line length: the longest call a source takes
    constexpr int totalSamples = 4 * 48000;

    std::vector<std::unique_ptr<Source>> grouped, single;
    std::vector<std::unique_ptr<ReferenceSource>> reference;
    std::vector<Automation> automation;
    std::vector<ProgrammeSignal> signal;
    std::vector<SourceTarget> targets (numSources);

    for (int i = 0; i < numSources; ++i)
    {
        grouped.push_back (std::make_unique<Source> (settings));
        single.push_back (std::make_unique<Source> (settings));
        reference.push_back (std::make_unique<ReferenceSource> (settings));
        automation.emplace_back (3000u + (std::uint32_t) i);
        signal.emplace_back (4000u + (std::uint32_t) i);
    }

    Outputs groupedOut (numOutputs, longestPiece), singleOut (numOutputs, longestPiece), refOut (numOutputs, longestPiece);
    std::vector<std::vector<float>> inputs (numSources, std::vector<float> (longestPiece));
    std::mt19937 rng (99);
    std::uniform_int_distribution<int> processorPiece (1, 1024), longPiece (2048, longestPiece);
    std::uniform_real_distribution<double> coin (0.0, 1.0);
    int mixedModeBlocks = 0, multiPlanBlocks = 0, failures = 0;

    for (int pos = 0; pos < totalSamples && failures < 5;)
    {
        const int n = std::min (coin (rng) < 0.1 ? longPiece (rng) : processorPiece (rng), totalSamples - pos);

        for (int i = 0; i < numSources; ++i)
        {
            automation[(size_t) i].advance (n, targets[(size_t) i]);
            for (int t = 0; t < n; ++t)
                inputs[(size_t) i][(size_t) t] = signal[(size_t) i].next();
        }

        groupedOut.clear (n);
        singleOut.clear (n);
        refOut.clear (n);

        for (int i = 0; i < numSources; ++i)
            grouped[(size_t) i]->beginPiece (targets[(size_t) i], inputs[(size_t) i].data(), numOutputs, n);

        bool pending = true;
        for (int plan = 0; pending; ++plan)
        {
            for (int first = 0; first < numOutputs; first += groupSize)
                for (int i = 0; i < numSources; ++i)
                    grouped[(size_t) i]->mixOutputs (groupedOut.get(), first, std::min (first + groupSize, numOutputs));

            pending = false;
            for (int i = 0; i < numSources; ++i)
                pending = grouped[(size_t) i]->planMore() || pending;
            multiPlanBlocks += plan == 1 ? 1 : 0;
        }

        for (int i = 0; i < numSources; ++i)
        {
            single[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), singleOut.get(), numOutputs, n);
            reference[(size_t) i]->renderBlock (targets[(size_t) i], inputs[(size_t) i].data(), refOut.get(), numOutputs, n);
        }

        bool modesDiffer = false;
        for (int i = 0; i < numSources; ++i)
        {
            const auto& g = *grouped[(size_t) i];
            const auto& s = *single[(size_t) i];
            modesDiffer = modesDiffer || g.rampMode != grouped[0]->rampMode;
            if (g.rampMode != s.rampMode || g.rampLeft != s.rampLeft || g.read != s.read || g.written != s.written ||
                g.writePos != s.writePos)
            {
                ADD_FAILURE() << "source " << i << " at sample " << pos << ": scheduling state differs";
                ++failures;
            }
        }
        mixedModeBlocks += modesDiffer ? 1 : 0;

        float peak = 0.0f;
        for (int m = 0; m < numOutputs; ++m)
            for (int t = 0; t < n; ++t)
                peak = std::max (peak, std::abs (refOut.data[(size_t) m][(size_t) t]));
        const float tolerance = std::max (1e-5f * peak, 1e-7f);

        for (int m = 0; m < numOutputs && failures < 5; ++m)
        {
            for (int t = 0; t < n; ++t)
            {
                const float g = groupedOut.data[(size_t) m][(size_t) t];
                if (g != singleOut.data[(size_t) m][(size_t) t] || std::abs (g - refOut.data[(size_t) m][(size_t) t]) > tolerance)
                {
                    ADD_FAILURE() << "output " << m << " sample " << pos + t << ": grouped " << g << ", one by one "
                                  << singleOut.data[(size_t) m][(size_t) t] << ", reference " << refOut.data[(size_t) m][(size_t) t];
                    ++failures;
                    break;
                }
            }
        }

        // Outputs beyond the layout's loudspeakers carry nothing.
        for (int m = settings._noutp; m < numOutputs; ++m)
            for (int t = 0; t < n; ++t)
                ASSERT_EQ (groupedOut.data[(size_t) m][(size_t) t], 0.0f) << "output " << m;

        pos += n;
    }

    // The render met what it was meant to.
    EXPECT_GT (mixedModeBlocks, 0);
    EXPECT_GT (multiPlanBlocks, 0);
}

INSTANTIATE_TEST_SUITE_P (OutputCountsAndGroups, RendererGrouped,
                          ::testing::Values (GroupedCase { 1, 4 }, GroupedCase { 7, 3 }, GroupedCase { 16, 16 }, GroupedCase { 16, 5 },
                                             GroupedCase { 17, 4 }, GroupedCase { 17, 1 }),
                          [] (const auto& test) {
                              return "outputs" + std::to_string (test.param.numOutputs) + "_groupsOf" +
                                  std::to_string (test.param.groupSize);
                          });
} // namespace
