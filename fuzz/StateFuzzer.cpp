// The state chunk a host keeps in its project and hands back when the project is opened: any
// bytes at all, since projects get truncated, edited by other programs and mixed up between
// plug-ins. The processor, prepared like a host prepares it and with a layout loaded, takes the
// chunk, gives its state back as a host saving the project asks for it, advances its motion by
// one tick and renders a block of noise.
//
// The chunk it gives back must be one it can read again, and every output sample must be finite.

#include "core/PluginProcessor.h"
#include "core/PluginState.h"
#include "core/ProcessorCoreTesting.h"
#include "fuzz/FuzzCheck.h"
#include "plugin/PluginServices.h"
#include "plugin/PluginVariant.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;
// A short block: what is fuzzed is the chunk; the mixing at every block length is the unit
// tests' concern, and a long block would only slow each input down.
constexpr int blockSize = 128;

// One processor for the whole run: creating one builds a renderer per source and maps the
// shared memory region, far more than a chunk costs to read.
struct Rig
{
    Rig()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.LoadConfiguration (juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/square-16.xml"));
        SORVANE_FUZZ_CHECK (processor.core().currentLayout() != nullptr && processor.core().currentLayout()->nchannel == 16);

        // The motion is advanced by hand, once per input, and the blocks are rendered at once
        // rather than after the two silent seconds that follow a load.
        processor.stopTimer();
        sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);
    }

    // The processor, its parameters and its timer need the framework's message manager, as
    // they have a host's message thread.
    juce::ScopedJuceInitialiser_GUI framework;
    MarivoAudioProcessor processor { sorvane::plugin::variant(), sorvane::plugin::services() };
    juce::AudioBuffer<float> buffer { processor.getTotalNumInputChannels() > processor.getTotalNumOutputChannels()
                                          ? processor.getTotalNumInputChannels()
                                          : processor.getTotalNumOutputChannels(),
                                      blockSize };
    juce::MidiBuffer midi;
};

Rig* rig = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Lives until the process ends; the framework is never shut down under a running fuzzer.
    rig = new Rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = rig->processor;

    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    SORVANE_FUZZ_CHECK (PluginState::readChunk (chunk.getData(), (int) chunk.getSize()) != nullptr);

    // The motion starts from the positions the state sets, whatever earlier inputs did, so
    // that the input alone decides the block.
    for (auto& control : processor.core().parameters().sourceControls())
    {
        control.angle = 0.0f;
        control.offsetX = 0.0f;
        control.offsetY = 0.0f;
    }

    sorvane::ProcessorCoreTesting (processor.core()).advanceMotion();

    auto& buffer = rig->buffer;
    juce::Random noise (static_cast<juce::int64> (size));
    buffer.clear();
    for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, noise.nextFloat() * 2.0f - 1.0f);

    processor.processBlock (buffer, rig->midi);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto* samples = buffer.getReadPointer (c);
        for (int i = 0; i < blockSize; ++i)
            SORVANE_FUZZ_CHECK (std::isfinite (samples[i]));
    }

    return 0;
}
