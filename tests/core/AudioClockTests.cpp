// When the host renders offline the motion follows the audio: the audio thread advances it at
// the first sample rendered offline and every parameter period of audio after that, with the
// timer's own computation, and the timer only reports. Real time is unchanged.

#include "core/BuildVariant.h"
#include "core/PluginProcessor.h"
#include "engine/drivingfunction.h"
#include "engine/motion.h"
#include "engine/steadymotion.h"
#include "engine/units.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
void set (MarivoAudioProcessor& p, int source, const char* stem, float plainValue)
{
    auto* parameter = p.parameters.valueTreeState.getParameter (stem + juce::String (source));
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

float drift (MarivoAudioProcessor& p) { return p.parameters.sourceControls[0].offsetX; }
} // namespace

TEST (AudioClock, OfflineTheAudioAdvancesTheMotionAndSwitchingModesMovesNothing)
{
    // The same source ticked by the timer in real time: the reference for n ticks.
    MarivoAudioProcessor reference;
    prepare (reference, false);
    std::vector<float> afterTicks { drift (reference) };
    for (int n = 1; n <= 8; ++n)
    {
        reference.timerCallback();
        afterTicks.push_back (drift (reference));
    }
    ASSERT_NE (afterTicks[1], afterTicks[0]);

    MarivoAudioProcessor processor;
    prepare (processor, true);
    EXPECT_EQ (drift (processor), afterTicks[0]) << "nothing moves before the first block";

    process (processor, 512);
    EXPECT_EQ (drift (processor), afterTicks[1]) << "the first sample rendered offline advances the motion";
    process (processor, 1536);
    EXPECT_EQ (drift (processor), afterTicks[1]);
    process (processor, 1);
    EXPECT_EQ (drift (processor), afterTicks[2]) << "and every 2048 samples after it";

    // Offline the timer only reports where the sources are.
    processor.timerCallback();
    EXPECT_EQ (drift (processor), afterTicks[2]);
    EXPECT_EQ (processor.changeCode.load(), WfsChangeBroadcaster::sourcesMoved);

    // Blocks of any length: the motion advances where each period begins.
    process (processor, 333 * 6); // samples 2049 .. 4046
    EXPECT_EQ (drift (processor), afterTicks[2]);
    process (processor, 4096 + 3); // through samples 4096 and 6144
    EXPECT_EQ (drift (processor), afterTicks[4]);

    // Back in real time: the audio leaves the motion alone and the timer goes on from there.
    processor.setNonRealtime (false);
    process (processor, 8192);
    EXPECT_EQ (drift (processor), afterTicks[4]);
    processor.timerCallback();
    EXPECT_EQ (drift (processor), afterTicks[5]);

    // Offline again mid-stream: it advances at once, then every 2048 samples.
    processor.setNonRealtime (true);
    process (processor, 100);
    EXPECT_EQ (drift (processor), afterTicks[6]);
    process (processor, 1948); // the first period after the switch ends here
    EXPECT_EQ (drift (processor), afterTicks[6]);
    process (processor, 1);
    EXPECT_EQ (drift (processor), afterTicks[7]);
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

    MarivoAudioProcessor processor;
    prepare (processor, true);
    const auto& source = processor.parameters.sourceControls[0];
    const motion::Controls controls { plainValue (*source.XPos), plainValue (*source.YPos), plainValue (*source.XSpeed), plainValue (*source.YSpeed),
                                      plainValue (*source.MaxSpeed), plainValue (*source.AngSpeed), plainValue (*source.Radius) };
    const double width = processor.parameters.positionScale;
    const auto context = processor.statics.drivingContext();
    constexpr int period = 2048, half = period / 2, output = 1; // the loudspeaker at (-0.5, 2)
    constexpr int periods = 150, firstMeasured = 60;            // past the two silent seconds and the fade-in

    // The law, tick by tick, as the processor keeps it; the delays of the two records each
    // tick gives: the glide's half-way record and the one on the position.
    std::vector<int> delayOf, halfWayDelayOf;
    motion::State state;
    motion::SteadyMotion glide;
    ParameterRecord record;
    auto delayAt = [&] (motion::SteadyMotion::Point p) {
        computeParameterRecord (p.x, p.y, 1.0f, context, record);
        return record.out[output].delay;
    };
    for (int n = 0; n < periods; ++n)
    {
        const auto position = motion::tick (state, controls, (double) period / 48000.0, width);
        const motion::SteadyMotion::Point target { (float) units::metresFromPosition (position.x, width),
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
