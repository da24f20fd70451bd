// The motion follows the audio clock, live as offline: the audio thread advances it at the
// first sample rendered after a preparation and every parameter period of audio after that,
// with one computation, and the timer only reports. So every speed is exact at every rate and
// block size, each record of a long block is computed where it is due, and a scene renders the
// same samples live as offline.

#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "engine/DrivingFunction.h"
#include "engine/Motion.h"
#include "engine/SteadyMotion.h"
#include "engine/Units.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
void set (MarivoAudioProcessor& p, int source, const char* stem, float plainValue)
{
    auto* parameter = p.core().parameters().valueTreeState().getParameter (stem + juce::String (source));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Source 1 at x = -4 m, y = 4 m in the square's 10 m area, drifting right at 2 m/s.
void driftingSource (MarivoAudioProcessor& p)
{
    namespace motion = sorvane::motion;
    set (p, 0, "XPos", 10.0f);
    set (p, 0, "YPos", 90.0f);
    set (p, 0, "XSpeed", (float) motion::knobFromSpeed (2.0, motion::driftSpeedLimit (25.0)));
}

// A processor with the square layout, prepared as a host does at 48 kHz in blocks of 512,
// offline or not, and with its own timer stopped: the tests tick it by hand.
void prepare (MarivoAudioProcessor& p, bool offline)
{
    p.setNonRealtime (offline);
    prepareLikeAHost (p, 48000.0, 512);
    loadQuietly (p, exampleLayout ("square-16.xml"));
    p.stopTimer();
    driftingSource (p);
}

void process (MarivoAudioProcessor& p, int samples)
{
    juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), samples);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

float drift (MarivoAudioProcessor& p) { return p.core().parameters().sourceControls()[0].offsetX; }
} // namespace

TEST (AudioClock, TheAudioAdvancesTheMotionLiveAndOfflineAndSwitchingModesMovesNothing)
{
    // The same source ticked by hand: the reference for n ticks.
    TestProcessor reference;
    prepare (reference, false);
    std::vector<float> afterTicks { drift (reference) };
    for (int n = 1; n <= 8; ++n)
    {
        sorvane::ProcessorCoreTesting (reference.core()).advanceMotion();
        afterTicks.push_back (drift (reference));
    }
    ASSERT_NE (afterTicks[1], afterTicks[0]);

    for (const bool offline : { false, true })
    {
        SCOPED_TRACE (offline ? "offline" : "live");
        TestProcessor processor;
        prepare (processor, offline);
        EXPECT_EQ (drift (processor), afterTicks[0]) << "nothing moves before the first block";

        process (processor, 512);
        EXPECT_EQ (drift (processor), afterTicks[1]) << "the first sample rendered advances the motion";
        process (processor, 1536);
        EXPECT_EQ (drift (processor), afterTicks[1]);
        process (processor, 1);
        EXPECT_EQ (drift (processor), afterTicks[2]) << "and every 2048 samples after it";

        // The timer only reports where the sources are.
        processor.timerCallback();
        EXPECT_EQ (drift (processor), afterTicks[2]);
        EXPECT_EQ (processor.changeCode.load(), WfsChangeBroadcaster::sourcesMoved);

        // Blocks of any length: the motion advances where each period begins.
        process (processor, 333 * 6); // samples 2049 .. 4046
        EXPECT_EQ (drift (processor), afterTicks[2]);
        process (processor, 4096 + 3); // through samples 4096 and 6144
        EXPECT_EQ (drift (processor), afterTicks[4]);

        // The host switching between live and offline mid-stream moves nothing out of turn.
        processor.setNonRealtime (! offline);
        process (processor, 46); // up to the sample before the next period
        EXPECT_EQ (drift (processor), afterTicks[4]);
        process (processor, 1);
        EXPECT_EQ (drift (processor), afterTicks[5]);
        processor.setNonRealtime (offline);
        process (processor, 2047);
        EXPECT_EQ (drift (processor), afterTicks[5]);
        process (processor, 1);
        EXPECT_EQ (drift (processor), afterTicks[6]);

        // A new preparation starts a new period at its first sample.
        prepareLikeAHost (processor, 48000.0, 512);
        process (processor, 1);
        EXPECT_EQ (drift (processor), afterTicks[7]);
        process (processor, 2047);
        EXPECT_EQ (drift (processor), afterTicks[7]);
    }
}

TEST (AudioClock, EverySpeedIsExactAtEveryRateAndBlockSizeLiveAndOffline)
{
    // A circle at a third of the top speed: its angle after K whole periods of audio must be
    // K periods of its angular speed, whatever the rate, the host's block size or the mode.
    namespace motion = sorvane::motion;
    struct Row
    {
        double rate;
        int block;
    };
    std::vector<Row> rows;
    for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto block : { 64, 512, 4096 })
            rows.push_back ({ rate, block });
    constexpr int periods = 40;

    for (const auto& row : rows)
        for (const bool offline : { false, true })
        {
            SCOPED_TRACE (juce::String (row.rate) + " Hz, blocks of " + juce::String (row.block) + (offline ? ", offline" : ", live"));
            TestProcessor p;
            p.setNonRealtime (offline);
            prepareLikeAHost (p, row.rate, row.block);
            loadQuietly (p, exampleLayout ("square-16.xml"));
            p.stopTimer();
            set (p, 0, "AngSpeed", 60.0f);
            set (p, 0, "Radius", 50.0f);
            const auto omega = motion::speedFromKnob (60.0, motion::maxAngularSpeed);
            ASSERT_GT (omega, 0.0);

            double turned = 0.0;
            double last = p.core().parameters().sourceControls()[0].angle;
            for (int done = 0, total = periods * 2048; done < total;)
            {
                const auto n = std::min (row.block, total - done);
                process (p, n);
                done += n;
                const double now = p.core().parameters().sourceControls()[0].angle;
                auto step = now - last;
                if (step < -motion::twoPi / 2)
                    step += motion::twoPi; // wrapped round
                turned += step;
                last = now;
            }

            const auto seconds = periods * 2048.0 / row.rate;
            EXPECT_NEAR (turned / seconds / omega, 1.0, 0.001);
        }
}

TEST (AudioClock, ASceneRendersTheSameSamplesLiveAsOfflineAndLongBlocksComputeEachRecordWhereItIsDue)
{
    // A drifting source and a circling one with noise on both, rendered in blocks of 512 and of
    // 4096 (longer than a record lasts), live and offline.
    auto render = [] (bool offline, int block) {
        TestProcessor p;
        p.setNonRealtime (offline);
        prepareLikeAHost (p, 48000.0, block);
        loadQuietly (p, exampleLayout ("square-16.xml"));
        p.stopTimer();
        sorvane::ProcessorCoreTesting (p.core()).setMuteBlocks (0);
        driftingSource (p);
        set (p, 1, "AngSpeed", 90.0f);
        set (p, 1, "Radius", 40.0f);
        set (p, 1, "Gain", 0.0f);

        constexpr int total = 24 * 2048;
        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> all (channels, total);
        all.clear();
        juce::Random noise (11);
        for (int c = 0; c < 2; ++c)
            for (int t = 0; t < total; ++t)
                all.setSample (c, t, noise.nextFloat() - 0.5f);

        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += block)
        {
            juce::AudioBuffer<float> view (all.getArrayOfWritePointers(), channels, start, std::min (block, total - start));
            p.processBlock (view, midi);
        }
        all.setSize (p.getTotalNumOutputChannels(), total, true);
        return all;
    };

    auto largestDifference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b) {
        float largest = 0.0f;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int t = 0; t < a.getNumSamples(); ++t)
                largest = std::max (largest, std::abs (a.getSample (c, t) - b.getSample (c, t)));
        return largest;
    };

    const auto live512 = render (false, 512), offline512 = render (true, 512);
    const auto live4096 = render (false, 4096), offline4096 = render (true, 4096);
    ASSERT_GT (live512.getMagnitude (0, live512.getNumSamples()), 0.01f);
    ASSERT_GT (live4096.getMagnitude (0, live4096.getNumSamples()), 0.01f);

    EXPECT_EQ (largestDifference (live512, offline512), 0.0f);
    EXPECT_EQ (largestDifference (live4096, offline4096), 0.0f);

    // One block of 4096 samples holds four records and two motion steps: each record is
    // computed where it is due, from the motion as it stands there (the first two on the
    // position of the first step, then half way to the second and on it), not all four from
    // the motion as the block ends.
    TestProcessor reference;
    prepare (reference, false);
    sorvane::ProcessorCoreTesting (reference.core()).advanceMotion();
    const auto first = sorvane::ProcessorCoreTesting (reference.core()).sourceTarget (0).x.load();
    sorvane::ProcessorCoreTesting (reference.core()).advanceMotion();
    const auto second = sorvane::ProcessorCoreTesting (reference.core()).sourceTarget (0).x.load();
    ASSERT_GT (std::abs (second - first), 0.01f);

    for (const bool offline : { false, true })
    {
        TestProcessor p;
        prepare (p, offline);
        prepareLikeAHost (p, 48000.0, 4096);
        sorvane::ProcessorCoreTesting (p.core()).setMuteBlocks (0);
        process (p, 4096);
        const auto& ring = sorvane::ProcessorCoreTesting (p.core()).renderers()[0]->ring;
        EXPECT_EQ (sorvane::ProcessorCoreTesting (p.core()).renderers()[0]->written, 4u);
        EXPECT_FLOAT_EQ (ring[0].x, first);
        EXPECT_FLOAT_EQ (ring[1].x, first);
        EXPECT_NEAR (ring[2].x, 0.5f * (first + second), 0.01f * std::abs (second - first));
        EXPECT_FLOAT_EQ (ring[3].x, second);
    }
}

TEST (AudioClock, AnOfflineRenderPutsAMovingSourceWhereTheMotionLawSaysAtEverySample)
{
    // Clicks on source 1, one per parameter period, timed so that each arrives in the second
    // half of a period. The delay each click arrives with on a loudspeaker of the top side must
    // be the one the renderer glides through at that sample: steady motion spreads each step
    // of the motion law over two records (half way, then the position itself), and a record
    // reaches the loudspeakers two periods after its tick.
    namespace motion = sorvane::motion;
    namespace units = sorvane::units;

    TestProcessor processor;
    prepare (processor, true);
    const auto& source = processor.core().parameters().sourceControls()[0];
    const motion::Controls controls { plainValue (*source.XPos),   plainValue (*source.YPos),     plainValue (*source.XSpeed),
                                      plainValue (*source.YSpeed), plainValue (*source.MaxSpeed), plainValue (*source.AngSpeed),
                                      plainValue (*source.Radius) };
    const double width = processor.core().parameters().positionScale();
    const auto context = sorvane::ProcessorCoreTesting (processor.core()).statics().drivingContext();
    constexpr int period = 2048, half = period / 2, output = 1; // the loudspeaker at (-0.5, 2)
    constexpr int periods = 150, firstMeasured = 60;            // past the two silent seconds and the fade-in

    // The law, tick by tick, as the processor keeps it; the delays of the two records each
    // tick gives: the glide's half-way record and the one on the position.
    std::vector<int> delayOf, halfWayDelayOf;
    motion::State state;
    motion::SteadyMotion glide;
    ParameterRecord record;
    auto delayAt = [&] (sorvane::Point<float> p) {
        computeParameterRecord (p.x, p.y, 1.0f, context, record);
        return record.out[output].delay;
    };
    for (int n = 0; n < periods; ++n)
    {
        const auto position = motion::tick (state, controls, (double) period / 48000.0, width);
        const sorvane::Point<float> target { (float) units::metresFromPosition (position.x, width),
                                             (float) units::metresFromPosition (position.y, width) };
        halfWayDelayOf.push_back (delayAt (glide.next (target, 0.5f * (float) width)));
        delayOf.push_back (delayAt (glide.next (target, 0.5f * (float) width)));
    }
    const auto [fewest, most] = std::minmax_element (delayOf.begin() + firstMeasured, delayOf.end());
    ASSERT_GT (*most - *fewest, 100) << "the source must move";

    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> all (channels, periods * period);
    for (int n = firstMeasured; n < periods; ++n)
        all.setSample (0, n * period + 1280 - delayOf[(size_t) n], 1.0f);

    juce::MidiBuffer midi;
    for (int start = 0; start < periods * period; start += 512)
    {
        juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), channels, start, 512);
        processor.processBlock (block, midi);
    }

    // A record reaches the loudspeakers two periods after its tick: the renderer queues records
    // in its ring of four and plays each over half a period. The renderers start after the two
    // silent seconds (187 blocks of 512: 46 periods and 1536 samples), so their ramps begin 512
    // samples into each period, and the ramp from there glides from the half-way record of tick
    // n - 2 to its position's record, by the same share of the way at every sample; a click sent
    // at c arrives at the sample s = c + d(s) (the wrap of the drift round the area, a jump the
    // glide takes at once, included).
    auto rampStart = [] (int n) { return n * period + 512; };
    const auto* out = all.getReadPointer (output);
    for (int n = firstMeasured; n < periods; ++n)
    {
        const auto begin = n * period + 512, end = (n + 1) * period;
        const auto peak = std::max_element (out + begin, out + end, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - out;
        ASSERT_GT (std::abs (out[peak]), 0.0f) << "period " << n;
        const auto clickAt = n * period + 1280 - delayOf[(size_t) n];
        const double from = halfWayDelayOf[(size_t) n - 2], to = delayOf[(size_t) n - 2];
        const double slope = (to - from) / half;
        const double expected = (from + slope * (clickAt - rampStart (n))) / (1.0 - slope);
        EXPECT_NEAR ((int) peak - clickAt, expected, 1.0) << "period " << n;
    }
}

TEST (AudioClock, APreparationStartsTheNextRenderClean)
{
    // Two processors move their sources alike, one playing noise and one silence; prepared
    // again as before (hosts do so at every start of the transport), both then render the same
    // noise. Nothing of what played before (the lines' content, queued records, a glide under
    // way) may sound in what comes after: the two renders are the same.
    auto playThenPrepareThenPlay = [] (bool noiseBefore) {
        TestProcessor p;
        prepare (p, false);
        sorvane::ProcessorCoreTesting (p.core()).setMuteBlocks (0);
        set (p, 0, "Gain", 0.0f);
        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        juce::Random random (5);
        auto play = [&] (int blocks, bool withNoise) {
            juce::AudioBuffer<float> out (p.getTotalNumOutputChannels(), blocks * 512);
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                for (int t = 0; t < 512; ++t)
                    buffer.setSample (0, t, withNoise ? random.nextFloat() - 0.5f : 0.0f);
                p.processBlock (buffer, midi);
                for (int m = 0; m < out.getNumChannels(); ++m)
                    out.copyFrom (m, b * 512, buffer, m, 0, 512);
            }
            return out;
        };
        play (37, noiseBefore);
        random.setSeed (6);
        prepareLikeAHost (p, 48000.0, 512);
        return play (20, true);
    };

    const auto afterNoise = playThenPrepareThenPlay (true);
    const auto afterSilence = playThenPrepareThenPlay (false);
    ASSERT_GT (afterSilence.getMagnitude (0, afterSilence.getNumSamples()), 0.01f);
    for (int m = 0; m < afterNoise.getNumChannels(); ++m)
        for (int t = 0; t < afterNoise.getNumSamples(); ++t)
            ASSERT_EQ (afterNoise.getSample (m, t), afterSilence.getSample (m, t)) << "output " << m << ", sample " << t;
}
