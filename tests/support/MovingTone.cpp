#include "tests/support/MovingTone.h"

#include "core/LayoutFile.h"
#include "core/PluginProcessor.h"
#include "engine/motion.h"
#include "engine/units.h"

#include <cmath>
#include <iostream>

namespace sorvane::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void set (MarivoAudioProcessor& p, const char* stem, double plain)
{
    auto* parameter = p.parameters.valueTreeState.getParameter (stem + juce::String (0));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) plain));
}

double plain (MarivoAudioProcessor& p, const char* stem)
{
    auto* parameter = p.parameters.valueTreeState.getParameter (stem + juce::String (0));
    return parameter->convertFrom0to1 (parameter->getValue());
}
} // namespace

MovingTone renderMovingTone (Path path, bool steadyMotion, double seconds)
{
    namespace motion = sorvane::motion;
    namespace units = sorvane::units;

    const auto layoutFile = juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml");
    MovingTone result;
    result.layout = LayoutFile::read (layoutFile);

    MarivoAudioProcessor processor;
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, block);
    // The loader's progress lines, and its note that no layout was remembered yet.
    std::cout.setstate (std::ios::failbit);
    std::cerr.setstate (std::ios::failbit);
    processor.prepareToPlay (rate, block);
    processor.LoadConfiguration (layoutFile);
    std::cout.clear();
    std::cerr.clear();
    processor.stopTimer();
    processor.statics.steadyMotion = steadyMotion;

    const double width = processor.parameters.positionScale;
    const units::Point centre { path == Path::line ? -9.0 : 0.0, 6.0 };
    set (processor, "XPos", units::positionFromMetres (centre.x, width));
    set (processor, "YPos", units::positionFromMetres (centre.y, width));
    set (processor, "Gain", 0.0);

    const int channels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    auto play = [&] (int64_t first) {
        buffer.clear();
        for (int t = 0; t < block; ++t)
            buffer.setSample (0, t, (float) (0.5 * std::sin (motion::twoPi * result.tone * (double) (first + t) / rate)));
        processor.processBlock (buffer, midi);
    };

    // Through the silent seconds standing still, up to the start of a motion period.
    constexpr int period = 2048;
    const auto silentBlocks = (int) std::ceil (2.0 * rate / period) * (period / block);
    int64_t sample = 0;
    for (int b = 0; b < silentBlocks; ++b, sample += block)
        play (sample);

    // Then moving: the first period's tick (at the block's first sample) takes the first step.
    const double periodSeconds = period / rate;
    if (path == Path::line)
    {
        set (processor, "XSpeed", motion::knobFromSpeed (6.0, motion::driftSpeedLimit (plain (processor, "MaxSpeed"))));
        const auto speed = motion::speedFromKnob (plain (processor, "XSpeed"), motion::driftSpeedLimit (plain (processor, "MaxSpeed")));
        result.path = [centre, speed, periodSeconds] (double t) { return sorvane::field::Point { centre.x + speed * (t + periodSeconds), centre.y }; };
    }
    else
    {
        set (processor, "Radius", motion::radiusKnobFor (1.0, width));
        set (processor, "AngSpeed", 100.0);
        const auto omega = motion::speedFromKnob (plain (processor, "AngSpeed"), motion::maxAngularSpeed);
        const auto radius = motion::circleRadius (plain (processor, "Radius"), width);
        result.path = [centre, omega, radius, periodSeconds] (double t) {
            const auto angle = omega * (t + periodSeconds);
            return sorvane::field::Point { centre.x + radius * std::cos (angle), centre.y + radius * std::sin (angle) };
        };
    }

    const auto blocks = (int) std::ceil (seconds * rate / block);
    const auto outputs = std::min (processor.getTotalNumOutputChannels(), 192);
    result.outputs.setSize (outputs, blocks * block);
    for (int b = 0; b < blocks; ++b, sample += block)
    {
        play (sample);
        for (int m = 0; m < outputs; ++m)
            result.outputs.copyFrom (m, b * block, buffer, m, 0, block);
    }
    return result;
}
} // namespace sorvane::test
