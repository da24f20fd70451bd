// A render node's period: the processor in the headless host, as `sorvane node` runs it, with 32
// sources on the 192 loudspeakers of layouts/default-192.xml, the period mixed on one thread or
// shared with the workers of a pool (node/SharePool.h). The scenes are ProcessBench's grid:
// the sources on a grid 8 across and 4 deep, standing or each circling its grid point at
// 2 rad/s on a 2 m radius.
//
// Each row reports two shares of the period's duration at 48 kHz:
//   rtf   the CPU time of the whole process per period (every thread's, the workers' included),
//         what the period costs the machine;
//   wall  the wall-clock time from the start of the period to its last share done, which is
//         what must fit in the period on the sound server's clock.
// "hot" renders period after period; "paced" one period per period duration, asleep in
// between (outside the timed region), as a sound server calls it, so the workers are asleep on
// their semaphores when each period starts. The "handoff" rows time the pool alone, with shares
// that do nothing: what waking the workers and waiting for them adds to a period.

#include "bench/GridScene.h"
#include "core/PluginProcessor.h"
#include "core/ProcessorCoreTesting.h"
#include "core/StateFormat.h"
#include "engine/Motion.h"
#include "engine/Units.h"
#include "headless/HeadlessHost.h"
#include "node/SharePool.h"
#include "plugin/PluginVariant.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int outputChannels = 192;

struct Case
{
    bool moving;
    bool paced;
    int blockSize;
    int threads;
};

struct Scene
{
    MarivoAudioProcessor processor { sorvane::plugin::variant(), sorvane::headless::services() };
    const int blockSize;
    juce::AudioBuffer<float> buffer { outputChannels, blockSize };
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> noise { sorvane::plugin::variant().sources, blockSize };

    Scene (int block, bool moving)
        : blockSize (block)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        std::cout.setstate (std::ios::failbit); // the loader's progress lines
        processor.prepareToPlay (sampleRate, blockSize);
        processor.LoadConfiguration (juce::File (SORVANE_SOURCE_DIR).getChildFile ("layouts/default-192.xml"));
        std::cout.clear();
        sorvane::ProcessorCoreTesting (processor.core()).setMuteBlocks (0);

        juce::Random random (11);
        for (int c = 0; c < noise.getNumChannels(); ++c)
            for (int t = 0; t < blockSize; ++t)
                noise.setSample (c, t, random.nextFloat() - 0.5f);

        const auto sources = sorvane::plugin::variant().sources;
        sorvane::bench::placeGrid (processor, sources, sources, moving);
    }

    void process()
    {
        for (int c = 0; c < sorvane::plugin::variant().sources; ++c)
            buffer.copyFrom (c, 0, noise, c, 0, blockSize);
        processor.processBlock (buffer, midi);
    }
};

void period (benchmark::State& state, Case c)
{
    Scene scene (c.blockSize, c.moving);
    sorvane::node::SharePool pool (c.threads);
    if (pool.shares() != c.threads)
    {
        state.SkipWithError ("the pool's workers could not be started");
        return;
    }
    scene.processor.core().setOutputShares (&pool);

    for (int b = 0; b < 20 + 8 * 512 / c.blockSize; ++b)
        scene.process();

    const auto blockDuration = std::chrono::duration<double> (c.blockSize / sampleRate);
    std::chrono::duration<double> wall { 0.0 };

    for (auto _ : state)
    {
        const auto started = std::chrono::steady_clock::now();
        scene.process();
        wall += std::chrono::steady_clock::now() - started;

        if (c.paced)
        {
            state.PauseTiming();
            std::this_thread::sleep_for (blockDuration);
            state.ResumeTiming();
        }
    }

    scene.processor.core().setOutputShares (nullptr);

    const auto periods = (double) state.iterations();
    // A rate over the process's CPU time, inverted: (CPU seconds) / (periods × period seconds).
    state.counters["rtf"] = benchmark::Counter (periods * blockDuration.count(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["wall"] = wall.count() / (periods * blockDuration.count());
}
// What handing a period to the workers and waiting for them costs by itself: shares that do
// nothing, in wall-clock time per period. "paced" lets the workers fall asleep for a millisecond
// between periods, as they do between a sound server's periods.
void handOff (benchmark::State& state, int threads, bool paced)
{
    struct Nothing final : sorvane::ShareJob
    {
        void mixShare (int share) noexcept override { benchmark::DoNotOptimize (share); }
    } job;

    sorvane::node::SharePool pool (threads);
    for (auto _ : state)
    {
        pool.run (job);
        if (paced)
        {
            state.PauseTiming();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            state.ResumeTiming();
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;

    for (const bool paced : { false, true })
        for (const bool moving : { false, true })
            for (const int block : { 512, 128 })
                for (const int threads : { 1, 2 })
                {
                    const auto name = std::string ("node/") + (paced ? "paced" : "hot") + (moving ? "/moving/" : "/static/") +
                        std::to_string (sorvane::plugin::variant().sources) + "x" + std::to_string (outputChannels) + "/" +
                        std::to_string (block) + "/threads:" + std::to_string (threads);
                    auto* b = benchmark::RegisterBenchmark (name.c_str(), period, Case { moving, paced, block, threads })
                                  ->Unit (benchmark::kMicrosecond)
                                  ->MeasureProcessCPUTime();
                    // Paced rows play about four seconds of the scene, in real time.
                    if (paced)
                        b->Iterations ((int) (4.0 * sampleRate / block));
                }

    for (const bool paced : { false, true })
        for (const int threads : { 1, 2, 3 })
        {
            const auto name = std::string ("node/handoff/") + (paced ? "paced" : "hot") + "/threads:" + std::to_string (threads);
            benchmark::RegisterBenchmark (name.c_str(), handOff, threads, paced)->Unit (benchmark::kMicrosecond)->UseRealTime();
        }

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
