/*
 * Plays a sine through the whole processor, first at a fixed position and then along a line or
 * circle, and returns the loudspeaker signals with a function giving the source's expected
 * position. Setup and the block loop are the same in both modes; what differs is the thread that
 * runs the loop. Unpaced, that is the calling thread, with the processor's timer stopped. Paced,
 * it is a thread of its own while the caller dispatches messages, so the caller must be the
 * message thread.
 */
#include "tests/support/MovingTone.h"
#include "core/ProcessorCoreTesting.h"
#include "tests/support/TestProcessor.h"

#include "core/LayoutFile.h"
#include "core/PluginProcessor.h"
#include "engine/Motion.h"
#include "engine/Units.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <thread>

namespace sorvane::test
{
namespace
{
constexpr double rate = 48000.0;

void set (MarivoAudioProcessor& p, const char* stem, double plain)
{
    // The index 0 is appended, so "XPos" becomes "XPos0". The stem must name an existing
    // parameter, since getParameter gives null for an unknown id.
    auto* parameter = p.core().parameters().valueTreeState().getParameter (stem + juce::String (0));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) plain));
}

// Reads a value back through the parameter's own conversion, so callers compute with what the
// parameter holds, not what they asked for.
double plain (MarivoAudioProcessor& p, const char* stem)
{
    auto* parameter = p.core().parameters().valueTreeState().getParameter (stem + juce::String (0));
    return parameter->convertFrom0to1 (parameter->getValue());
}
} // namespace

MovingTone renderMovingTone (Path path, bool steadyMotion, double seconds)
{
    Rendering rendering;
    rendering.steadyMotion = steadyMotion;
    return renderMovingTone (path, rendering, seconds);
}

MovingTone renderMovingTone (Path path, const Rendering& rendering, double seconds)
{
    const auto block = rendering.block;
    namespace motion = sorvane::motion;
    namespace units = sorvane::units;

    const auto layoutFile = juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml");
    MovingTone result;
    result.layout = LayoutFile::read (layoutFile);

    TestProcessor processor;
    processor.setNonRealtime (! rendering.live);
    processor.setRateAndBufferSizeDetails (rate, block);
    // The loader's progress lines, and its note that no layout was remembered yet.
    std::cout.setstate (std::ios::failbit);
    std::cerr.setstate (std::ios::failbit);
    processor.prepareToPlay (rate, block);
    processor.LoadConfiguration (layoutFile);
    std::cout.clear();
    std::cerr.clear();
    if (! rendering.paced)
        processor.stopTimer(); // nothing would run it
    sorvane::ProcessorCoreTesting (processor.core()).setSteadyMotion (rendering.steadyMotion);

    const double width = processor.core().parameters().positionScale();
    const sorvane::Point<double> centre { path == Path::line ? -9.0 : 0.0, 6.0 };
    set (processor, "XPos", units::positionFromMetres (centre.x, width));
    set (processor, "YPos", units::positionFromMetres (centre.y, width));
    set (processor, "Gain", 0.0);

    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    auto play = [&] (int64_t first) {
        // The same buffer carries input and output, so the last block's output must be cleared
        // before the tone goes into channel 0.
        buffer.clear();
        // The phase comes from the absolute sample number, so the sine runs on unbroken from block
        // to block.
        for (int t = 0; t < block; ++t)
            buffer.setSample (0, t, (float) (0.5 * std::sin (motion::twoPi * result.tone * (double) (first + t) / rate)));
        processor.processBlock (buffer, midi);
    };

    // Through the silent seconds standing still, up to the start of a motion period.
    constexpr int period = 2048;
    // Rounded up to whole periods: 2 s is 46.875 periods, so 47 × 2048 = 96256 samples, or 188
    // blocks of 512. The block size must divide this exactly, or the motion would not start on a
    // period's start.
    const auto silentSamples = (int64_t) std::ceil (2.0 * rate / period) * period;
    int64_t sample = 0;
    const auto blocks = (int64_t) std::ceil (seconds * rate / block);
    const auto outputs = std::min (processor.getTotalNumOutputChannels(), 192);
    result.outputs.setSize (outputs, (int) (blocks * block));

    // Then moving: the first period's tick (at the first sample after the silent seconds, which
    // end on a period's start for every block size here) takes the first step.
    const double periodSeconds = period / rate;
    std::function<void()> startMoving;
    if (path == Path::line)
    {
        // The path uses the speed computed back from the knob, not the 6 m/s asked for, so the two
        // agree even where the conversion is inexact.
        const auto knob = motion::knobFromSpeed (6.0, motion::driftSpeedLimit (plain (processor, "MaxSpeed")));
        const auto speed = motion::speedFromKnob (knob, motion::driftSpeedLimit (plain (processor, "MaxSpeed")));
        startMoving = [&processor, knob] { set (processor, "XSpeed", knob); };
        // The path runs one period ahead of the outputs' clock: at 6 m/s the source has already
        // moved 2048 / 48000 × 6 = 0.256 m at t = 0, from x = -9 to -8.744. The captures are by
        // value because the path outlives this call.
        result.path = [centre, speed, periodSeconds] (double t) {
            return sorvane::field::Point { centre.x + speed * (t + periodSeconds), centre.y };
        };
    }
    else
    {
        set (processor, "Radius", motion::radiusKnobFor (1.0, width));
        const auto omega = motion::speedFromKnob (100.0, motion::maxAngularSpeed);
        const auto radius = motion::circleRadius (plain (processor, "Radius"), width);
        startMoving = [&processor] { set (processor, "AngSpeed", 100.0); };
        result.path = [centre, omega, radius, periodSeconds] (double t) {
            const auto angle = omega * (t + periodSeconds);
            return sorvane::field::Point { centre.x + radius * std::cos (angle), centre.y + radius * std::sin (angle) };
        };
    }

    // The audio: the silent seconds standing still, then the motion, set going between two
    // blocks as a host's automation would (on the audio thread when paced).
    auto audio = [&] {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        const auto blockDuration = std::chrono::duration<double> (block / rate);
        const auto silentBlocks = silentSamples / block;
        for (int64_t b = 0; b < silentBlocks + blocks; ++b, sample += block)
        {
            if (b == silentBlocks)
                startMoving();
            // Each deadline is counted from the start, so one late block does not push back the
            // rest: with blocks of 512, block 3 is due at 32 ms.
            if (rendering.paced)
                std::this_thread::sleep_until (start + std::chrono::duration_cast<clock::duration> (blockDuration * (double) b));
            play (sample);
            const auto written = b - silentBlocks;
            // Negative during the silent blocks, whose output is dropped, so the first moving
            // block lands at sample 0.
            if (written >= 0)
                for (int m = 0; m < outputs; ++m)
                    result.outputs.copyFrom (m, (int) (written * block), buffer, m, 0, block);
        }
    };

    if (! rendering.paced)
    {
        audio();
        return result;
    }

    // Paced: the audio thread plays while this, the message thread, runs the timers.
    std::atomic<bool> done { false };
    std::thread busy;
    if (rendering.underLoad)
        busy = std::thread ([&done] {
            volatile double sink = 0.0;
            for (std::uint64_t i = 0; ! done.load (std::memory_order_relaxed) && i < (std::uint64_t) 1e12; ++i)
                sink = sink + std::sqrt ((double) i);
        });
    std::thread player ([&] {
        audio();
        done.store (true);
    });
    // Past 120 s the timers are no longer run, but the join below still waits for the audio to
    // end.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    while (! done.load() && std::chrono::steady_clock::now() < limit)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (rendering.underLoad ? 140 : 20);
        if (rendering.underLoad)
            std::this_thread::sleep_for (std::chrono::milliseconds (60)); // the message thread stalls
    }
    // The player writes into result.outputs, so it must have ended before the result is returned.
    player.join();
    done.store (true);
    if (busy.joinable())
        busy.join();
    return result;
}
} // namespace sorvane::test
