// Real-time factor of the whole audio block (input copy, clear, every renderer) on the
// default 192-loudspeaker layout at 48 kHz with 512-sample blocks: CPU time per block divided
// by the block's duration. Built once per variant, so it measures 32 and 8 sources.

#include "core/BuildVariant.h"
#include "core/PluginProcessor.h"
#include "engine/mixkernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Scene
{
    MarivoAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 192, blockSize };
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noise { sorvane::build::sourceCount, blockSize };

    Scene()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        std::cout.setstate (std::ios::failbit); // the loader's progress lines
        processor.prepareToPlay (sampleRate, blockSize);
        processor.LoadConfiguration (juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml"));
        std::cout.clear();
        processor.muteBlocks.store (0);

        juce::Random random (11);
        for (int c = 0; c < noise.getNumChannels(); ++c)
            for (int t = 0; t < blockSize; ++t)
                noise.setSample (c, t, random.nextFloat() - 0.5f);
    }

    // Sources on a ring of 7 m around the centre (outside the array) at -6 dB; `phase`
    // turns the ring.
    void place (double phase)
    {
        for (int i = 0; i < sorvane::build::sourceCount; ++i)
        {
            const auto a = phase + 6.283185307179586 * i / sorvane::build::sourceCount;
            auto& t = processor.sourceTargets[(size_t) i];
            t.x.store ((float) (7.0 * std::cos (a)), std::memory_order_relaxed);
            t.y.store ((float) (7.0 * std::sin (a)), std::memory_order_relaxed);
            t.gain.store (0.5f, std::memory_order_relaxed);
        }
    }

    void process()
    {
        // The host hands over the inputs in the first channels of the buffer it renders into.
        for (int c = 0; c < sorvane::build::sourceCount; ++c)
            buffer.copyFrom (c, 0, noise, c, 0, blockSize);
        processor.processBlock (buffer, midi);
    }
};

void reportRealTimeFactor (benchmark::State& state)
{
    const double blockSeconds = blockSize / sampleRate;
    // A rate over CPU time, inverted: (CPU seconds) / (iterations × block seconds).
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations() * blockSeconds,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Static sources: after their first ramps every renderer holds integer delays and gains.
void staticSources (benchmark::State& state)
{
    Scene scene;
    scene.place (0.0);
    for (int b = 0; b < 20; ++b)
        scene.process();

    for (auto _ : state)
        scene.process();

    reportRealTimeFactor (state);
}

// Every source moves a little every block, so every ramp is a full ramp with gliding delays.
void movingSources (benchmark::State& state)
{
    Scene scene;
    double phase = 0.0;

    for (auto _ : state)
    {
        phase += 0.002;
        scene.place (phase);
        scene.process();
    }

    reportRealTimeFactor (state);
}
} // namespace

BENCHMARK (staticSources)->Name ("static/" + std::to_string (sorvane::build::sourceCount) + "x192")->Unit (benchmark::kMicrosecond);
BENCHMARK (movingSources)->Name ("moving/" + std::to_string (sorvane::build::sourceCount) + "x192")->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::AddCustomContext ("mixing loops", sorvane::mix::instructionSet());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
