// What a host may hand the processor that is no audio: samples that are not finite or far out
// of range, and preparations with no usable rate or block size. None may reach a loudspeaker
// as noise, cost more than the sample itself, or silence the processor for good.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Feeds processors unusable samples and preparations and compares what comes out with a reference
// render or with silence. Both tests share one scene: prepareScene loads and unmutes a processor,
// noise makes a repeatable input, render pushes it through processBlock piece by piece, and
// nonFinite and sameSamples judge the result. The scene has to be prepared before anything is
// rendered, since that is where the layout is loaded and the mute lifted.
constexpr int block = 512;

// A processor with the square layout at 48 kHz, its two silent seconds skipped, source 1
// behind the top side and source 2 circling inside the array.
void prepareScene (MarivoAudioProcessor& p, int preparedBlock = block)
{
    prepareLikeAHost (p, 48000.0, preparedBlock);
    loadQuietly (p, exampleLayout ("square-16.xml"));
    p.stopTimer();
    // A load mutes 187 blocks of 512 samples, 95744 in all, so without this line the 48000 samples
    // rendered below would be silent throughout.
    sorvane::ProcessorCoreTesting (p.core()).setMuteBlocks (0);
    auto set = [&p] (const char* id, float plain) {
        auto* parameter = p.core().parameters().valueTreeState().getParameter (id);
        // The setter takes a value from 0 to 1, so the plain value first goes through the
        // parameter's own range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    };
    set ("YPos0", 90.0f);
    set ("Gain0", 0.0f);
    set ("AngSpeed1", 80.0f);
    set ("Radius1", 30.0f);
}

// Renders `input` (one channel per source) in blocks, and returns the outputs.
juce::AudioBuffer<float> render (MarivoAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize = block)
{
    const auto total = input.getNumSamples();
    // Outputs replace inputs in the same buffer, so it needs the larger of the two channel counts.
    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> all (channels, total);
    all.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        all.copyFrom (c, 0, input, c, 0, total);

    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        // The view points into `all` without copying, so the outputs land in place. The last block
        // may be short: 48000 samples in blocks of 512 make 93 full blocks and one of 384.
        juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), channels, start, std::min (blockSize, total - start));
        p.processBlock (view, midi);
    }
    // The `true` keeps the rendered samples while channels beyond the outputs are dropped.
    all.setSize (p.getTotalNumOutputChannels(), total, true);
    return all;
}

juce::AudioBuffer<float> noise (int channels, int samples)
{
    juce::AudioBuffer<float> signal (channels, samples);
    // The fixed seed gives the same samples on every call with the same size.
    juce::Random random (21);
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < samples; ++t)
            signal.setSample (c, t, random.nextFloat() - 0.5f);
    return signal;
}

int nonFinite (const juce::AudioBuffer<float>& b)
{
    int count = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int t = 0; t < b.getNumSamples(); ++t)
            count += std::isfinite (b.getSample (c, t)) ? 0 : 1;
    return count;
}

// The bounds come from `a`, so `b` must be at least as large. A NaN is unequal even to itself, so
// one in either buffer gives false.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int t = 0; t < a.getNumSamples(); ++t)
            if (a.getSample (c, t) != b.getSample (c, t))
                return false;
    return true;
}
} // namespace

TEST (BadInput, ASampleThatIsNoSignalCostsNothingButItself)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto largest = std::numeric_limits<float>::max();
    struct Row
    {
        const char* what;
        float value;
        int channel, first, count; // the stretch of samples that carry it
    };
    // Channel -1 stands for both sources. The largest float and 3.0e6 are finite, so a check for
    // finiteness alone would let them pass; 120 dB is a factor of 10^6, and 3.0e6 lies at about
    // 129.5 dB.
    const Row rows[] = {
        { "one NaN on input 1", nan, 0, 10000, 1 },
        { "one infinity on input 1", inf, 0, 10000, 1 },
        { "one negative infinity on the circling source", -inf, 1, 20000, 1 },
        { "the largest float on input 1", largest, 0, 10000, 1 },
        { "a value past 120 dB over full scale", 3.0e6f, 1, 30000, 1 },
        { "a whole block of NaN on both sources", nan, -1, 3 * block, block },
    };

    const auto clean = noise (2, 48000);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto bad = clean;
        auto silent = clean;
        for (int c = 0; c < 2; ++c)
            if (row.channel < 0 || row.channel == c)
                for (int t = row.first; t < row.first + row.count; ++t)
                {
                    bad.setSample (c, t, row.value);
                    silent.setSample (c, t, 0.0f);
                }

        // Both processors are new for each row and prepared alike, so the input is all that can
        // make their outputs differ.
        TestProcessor withBad, withSilence;
        prepareScene (withBad);
        prepareScene (withSilence);
        const auto got = render (withBad, bad);
        const auto expected = render (withSilence, silent);

        EXPECT_EQ (nonFinite (got), 0);
        // Two silent renders would also be equal, so the comparison below proves something only if
        // there is sound.
        EXPECT_GT (got.getMagnitude (0, got.getNumSamples()), 0.01f) << "the sources must go on playing";
        EXPECT_TRUE (sameSamples (got, expected)) << "the outputs must be those of the input with the bad samples silent";
    }
}

TEST (BadInput, APreparationWithNoUsableRateOrBlockLeavesEveryOutputSilentUntilOneWithIt)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    struct Row
    {
        const char* what;
        double rate;
        int block;
    };
    // NaN compares false with any limit, so a check that merely refuses rates below or above a
    // bound would miss it.
    const Row rows[] = {
        { "no rate", 0.0, block },
        { "NaN", nan, block },
        { "an infinite rate", inf, block },
        { "a negative rate", -48000.0, block },
        { "above 768 kHz", 768001.0, block },
        { "below 8 kHz", 4000.0, block },
        { "a block of nothing", 48000.0, 0 },
        { "a negative block", 48000.0, -512 },
    };

    const auto input = noise (2, 8 * block);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        TestProcessor p;
        prepareScene (p);
        // Sound before the bad preparation shows that the silence after it comes from that
        // preparation.
        ASSERT_GT (render (p, input).getMagnitude (0, 8 * block), 0.01f);

        prepareLikeAHost (p, row.rate, row.block);
        // Blocks of 512 still arrive here, even where the row prepared for 0 or -512.
        const auto during = render (p, input);
        EXPECT_EQ (nonFinite (during), 0);
        EXPECT_EQ (during.getMagnitude (0, during.getNumSamples()), 0.0f);

        // A preparation the engine can render with brings the sound back.
        prepareLikeAHost (p, 48000.0, block);
        // Neither the layout nor the mute is set again, so the sound has to return by itself
        // within 16 blocks, 8192 samples.
        EXPECT_GT (render (p, noise (2, 16 * block)).getMagnitude (0, 16 * block), 0.01f);
    }
}
