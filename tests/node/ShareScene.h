#pragma once

// What the tests of the output shares play: the 192-loudspeaker layout (layouts/default-192.xml)
// with every source of the variant sounding, standing on a grid 8 across and 4 deep in the
// middle of the array, or each circling its grid point at 2 rad/s on a 2 m radius by the
// processor's own motion law. The inputs are fixed noise, so that two scenes of the same kind
// render the same samples.

#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "engine/Motion.h"
#include "engine/Units.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/TestProcessor.h"

#include <memory>

namespace sorvane::test
{
class ShareScene
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int outputs = 192;

    ShareScene (int samplesPerBlock, bool moving)
        : blockSize (samplesPerBlock),
          buffer (outputs, samplesPerBlock)
    {
        prepareLikeAHost (processor, sampleRate, blockSize);
        loadQuietly (processor, exampleLayout ("default-192.xml"));
        ProcessorCoreTesting (processor.core()).setMuteBlocks (0);

        const double width = processor.core().parameters().positionScale();
        const auto set = [&] (int source, const char* idStem, double plain) {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (
                processor.core().parameters().valueTreeState().getParameter (stored::parameterId (idStem, source)));
            if (p != nullptr)
                p->setValueNotifyingHost (p->convertTo0to1 ((float) plain));
        };
        for (int i = 0; i < sources(); ++i)
        {
            set (i, "XPos", units::positionFromMetres (-3.5 + (i % 8), width));
            set (i, "YPos", units::positionFromMetres (1.5 - (i / 8) % 4, width));
            set (i, "Gain", -6.0);
            if (moving)
            {
                set (i, "MaxSpeed", 100.0);
                set (i, "AngSpeed", motion::knobFromSpeed (2.0, motion::maxAngularSpeed));
                set (i, "Radius", motion::radiusKnobFor (2.0, width));
            }
        }
    }

    static int sources() { return plugin::variant().sources; }

    // Renders block `index` of the scene: the same noise for the same index in every scene.
    // Returns the host's buffer, the outputs in its 192 channels.
    const juce::AudioBuffer<float>& render (int index)
    {
        juce::Random random (1000 + index);
        for (int c = 0; c < sources(); ++c)
            for (int t = 0; t < blockSize; ++t)
                buffer.setSample (c, t, random.nextFloat() - 0.5f);
        for (int c = sources(); c < outputs; ++c)
            buffer.clear (c, 0, blockSize);
        processor.processBlock (buffer, midi);
        return buffer;
    }

    // Where source 0's renderer reads it now, in metres.
    std::pair<float, float> firstSourceAt()
    {
        const auto& target = ProcessorCoreTesting (processor.core()).sourceTarget (0);
        return { target.x.load(), target.y.load() };
    }

    TestProcessor processor;
    const int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace sorvane::test
